/*
 * Turns a command line's files, folders and manifests into one sorted list of documents, and cuts
 * such a list into shares for separate tasks. ListBatchInputs feeds its inputs one by one to a
 * TLister, which gathers documents and failures in FOut; an input that cannot be read adds a
 * failure line and the rest go on. Sorted must come last, since it moves the result out. The order
 * rests on names, not on how the system lists a folder, so tasks that see the same files can take
 * their shares without overlap.
 */
#include "cli/BatchInputs.h"

#include "cli/Options.h"
#include "imageio/CodecRegistry.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

namespace vellora::cli {

namespace fs = std::filesystem;

namespace {

std::string Lowered(std::string Text) {
  // tolower is undefined for most negative values, which a plain char above 127 can become, hence
  // the cast.
  for (char& C : Text) C = char(std::tolower(static_cast<unsigned char>(C)));
  return Text;
}

// The extensions, with their dots, that route a load to a format this build reads.
const std::set<std::string>& ReadableExtensions() {
  // Built once, on the first call; what Codecs() gives later is not looked at.
  static const std::set<std::string> Extensions = [] {
    std::set<std::string> Found;
    for (const TCodecInfo& Row : Codecs())
      if (Row.Read && (Row.Routes & roLoad))
        for (const std::string& Extension : RoutedExtensions(Row)) Found.insert(Lowered(Extension));
    return Found;
  }();
  return Extensions;
}

bool IsReadableName(const fs::path& Name) {
  return ReadableExtensions().count(Lowered(Name.extension().string())) > 0;
}

class TLister {
public:
  explicit TLister(const std::string& OutFolder) : FOutFolder(OutFolder) {}

  // status follows links, so a link named as an input counts as what it points to. A file named
  // outright skips the extension check that Walk makes, and loses its folders: in/a/fax.tif
  // becomes fax.tif.
  void AddInput(const fs::path& Input, const std::string& Shown) {
    std::error_code Error;
    const fs::file_status Status = fs::status(Input, Error);
    if (Error) return Fail(Shown, Error);
    if (fs::is_directory(Status)) return Walk(Input, Input);
    if (!fs::is_regular_file(Status)) return Fail(Shown, "neither a file nor a folder");
    Add(Input, Input.filename());
  }

  void AddManifest(const std::string& Manifest) {
    std::ifstream Lines(Manifest);
    if (!Lines) return Fail(Manifest, std::make_error_code(std::errc::no_such_file_or_directory));
    const fs::path Folder = fs::path(Manifest).parent_path();
    for (std::string Line; std::getline(Lines, Line);) {
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      if (Line.empty()) continue;
      const fs::path Entry(Line);
      // In the manifest lists/today.txt the line fax.tif opens lists/fax.tif. A leading @ is part
      // of the name here, so manifests do not nest.
      AddInput(Entry.is_absolute() ? Entry : Folder / Entry, Line);
    }
    // The loop also stops at a normal end of file; bad() is what tells a read error from it.
    if (Lines.bad()) Fail(Manifest, "it could not be read to the end");
  }

  TBatchInputs Sorted() {
    // Equal names end up side by side, so the loop below need only look at the last one kept. Path
    // breaks ties, so the one kept does not depend on the order of the inputs.
    std::sort(FOut.Documents.begin(), FOut.Documents.end(),
              [](const TBatchDocument& A, const TBatchDocument& B) {
                return A.Relative < B.Relative || (A.Relative == B.Relative && A.Path < B.Path);
              });
    std::vector<TBatchDocument> Unique;
    for (TBatchDocument& Document : FOut.Documents) {
      if (!Unique.empty() && Unique.back().Relative == Document.Relative) {
        // The same file reached twice, say by name and through a manifest, is taken once. SameFile
        // gives false when it cannot compare, so a doubtful pair is refused, not merged.
        if (SameFile(Unique.back().Path, Document.Path)) continue;
        throw TUsageError{Unique.back().Path + " and " + Document.Path +
                          " would both be written as " + Document.Relative};
      }
      Unique.push_back(std::move(Document));
    }
    FOut.Documents = std::move(Unique);
    return std::move(FOut);
  }

private:
  static bool SameFile(const std::string& A, const std::string& B) {
    std::error_code Error;
    return fs::equivalent(A, B, Error);
  }

  void Fail(const std::string& Shown, const std::error_code& Error) {
    Fail(Shown, Error.message());
  }
  void Fail(const std::string& Shown, const std::string& Reason) {
    FOut.Failures.push_back(Shown + ": " + Reason);
  }

  void Add(const fs::path& Path, const fs::path& Relative) {
    FOut.Documents.push_back({Path.string(), Relative.generic_string()});
  }

  // Links are not entered, so a loop of links cannot hold the walk; files
  // that links name are taken like any other.
  void Walk(const fs::path& Folder, const fs::path& Root) {
    std::error_code Error;
    fs::directory_iterator Entries(Folder, Error);
    if (Error) return Fail(Folder.string(), Error);
    for (; Entries != fs::directory_iterator(); Entries.increment(Error)) {
      const fs::path& Path = Entries->path();
      if (Path.filename().string().front() == '.') continue;
      // Kept apart from Error, which after the loop must still tell whether the listing itself
      // broke off.
      std::error_code Kind;
      // is_directory follows links, so a link has to be recognised separately.
      const bool Link = Entries->is_symlink(Kind);
      if (Entries->is_directory(Kind)) {
        if (!Link && !fs::equivalent(Path, FOutFolder, Kind)) Walk(Path, Root);
      } else if (Entries->is_regular_file(Kind) && IsReadableName(Path.filename())) {
        // Worked out from the text of the paths alone: in/1999/a.tif under the root in gives
        // 1999/a.tif.
        Add(Path, Path.lexically_relative(Root));
      }
    }
    if (Error) Fail(Folder.string(), Error);
  }

  fs::path FOutFolder;
  TBatchInputs FOut;
};

} // namespace

TBatchInputs ListBatchInputs(const std::vector<std::string>& Inputs, const std::string& OutFolder) {
  TLister Lister(OutFolder);
  for (const std::string& Input : Inputs) {
    if (Input.size() > 1 && Input.front() == '@')
      Lister.AddManifest(Input.substr(1));
    else
      Lister.AddInput(Input, Input);
  }
  return Lister.Sorted();
}

TShard ParseShard(const std::string& Text) {
  const size_t Slash = Text.find('/');
  if (Slash == std::string::npos) throw TUsageError{"--shard must be K/N, as 0/4"};
  TShard Shard;
  // N is read first because it bounds K: 3/4 passes, 4/4 does not.
  Shard.Count = NumberOption("--shard", Text.substr(Slash + 1), "K/N with N 1 or more", 1);
  Shard.Index = NumberOption("--shard", Text.substr(0, Slash), "K/N with K from 0 to N - 1", 0,
                             Shard.Count - 1);
  return Shard;
}

std::vector<TBatchDocument> ShareOf(const std::vector<TBatchDocument>& Documents, TShard Shard) {
  std::vector<TBatchDocument> Share;
  // With ten documents, 1/4 takes places 1, 5 and 9. A Count of 0 would never advance;
  // ParseShard's minimum of 1 rules it out.
  for (size_t I = size_t(Shard.Index); I < Documents.size(); I += size_t(Shard.Count))
    Share.push_back(Documents[I]);
  return Share;
}

} // namespace vellora::cli
