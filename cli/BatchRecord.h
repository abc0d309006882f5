#pragma once
// How a batch knows a document is finished, and keeps two batches off the
// same document: beside its outputs a record of the input they were made
// from, written after them, and a lock held while they are made.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellora::cli {

// An input as it stood when it was read: its size, its modification time
// and a hash of its first and last mebibyte. Enough to tell a file replaced
// by another of the same size and time (a copy that keeps times) without
// reading a whole archive again on every resume.
struct TInputStamp {
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
  uint64_t EndsHash = 0;
  bool operator==(const TInputStamp&) const = default;
};

// Raises EFileError when Path cannot be opened or read.
TInputStamp StampOf(const std::string& Path);

struct TBatchOutput {
  std::string Kind; // the output's extension: "pdf", "hocr", "txt"
  int64_t Size = 0;
};

struct TBatchRecord {
  TInputStamp Input;
  std::string Language;
  int Pages = 0;
  std::vector<TBatchOutput> Outputs;
};

std::string RecordText(const TBatchRecord& Record);
// Nothing for text that is not a whole record.
std::optional<TBatchRecord> ParseRecord(const std::string& Text);

// The record at RecordPath when it shows the outputs Base.KIND for every
// kind of Wanted as made from Input in Language, and each is still there at
// the size it was written with; nothing otherwise.
std::optional<TBatchRecord> StandingRecord(const std::string& RecordPath, const std::string& Base,
                                           const TInputStamp& Input, const std::string& Language,
                                           const std::vector<std::string>& Wanted);

// An exclusive lock on one document's outputs through a lock file, taken
// without waiting. The file is removed when the lock goes, and a lock
// counts only when the file locked is still the one at the path, so that
// removing it never lets two batches in.
class TDocumentLock {
public:
  // Held() false when another holds it. Raises EFileError when the lock
  // file cannot be made.
  explicit TDocumentLock(const std::string& Path);
  ~TDocumentLock();
  TDocumentLock(const TDocumentLock&) = delete;
  TDocumentLock& operator=(const TDocumentLock&) = delete;
  bool Held() const { return FFd >= 0; }

private:
  std::string FPath;
  int FFd = -1;
};

} // namespace vellora::cli
