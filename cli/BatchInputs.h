#pragma once
// What a batch reads: the documents of its inputs in one sorted list, each
// with the path its outputs take under the output folder, and the share of
// that list one of several tasks takes.

#include <string>
#include <vector>

namespace vellora::cli {

struct TBatchDocument {
  std::string Path;     // as the batch opens it
  std::string Relative; // its outputs' path under the output folder, without their extension
};

struct TBatchInputs {
  std::vector<TBatchDocument> Documents; // sorted by Relative, byte by byte
  // Inputs, folders and manifests that could not be read, each as "PATH: REASON".
  std::vector<std::string> Failures;
};

// Inputs as the command line names them: a file is a document named by its
// file name; a folder's files of a readable format, walked without entering
// links or hidden entries, are documents named by their path inside it; @FILE
// is a manifest of such inputs, one a line, relative to the manifest's
// folder. OutFolder is left out of every walk. Raises TUsageError when two
// different documents would take the same outputs.
TBatchInputs ListBatchInputs(const std::vector<std::string>& Inputs, const std::string& OutFolder);

// "K/N": task K of N, K from 0. Raises TUsageError otherwise.
struct TShard {
  int Index = 0;
  int Count = 1;
};
TShard ParseShard(const std::string& Text);

// The documents whose place in the list is Shard.Index modulo Shard.Count.
std::vector<TBatchDocument> ShareOf(const std::vector<TBatchDocument>& Documents, TShard Shard);

} // namespace vellora::cli
