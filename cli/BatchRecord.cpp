/*
 * Tells whether a document's earlier outputs can be kept, and locks a document against a second
 * batch. StampOf condenses an input into size, time and hash; RecordText writes that stamp with
 * the language, page count and output sizes, and StandingRecord later reads it back through
 * ParseRecord and holds it against a fresh stamp and the files on disk. A record that is damaged
 * or does not match gives nothing, just as a missing one would. TDocumentLock stands apart: the
 * other functions neither take nor check it, so holding it around them is up to their caller.
 */
#include "cli/BatchRecord.h"

#include "platform/FileDescriptor.h"
#include "platform/FileError.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellora::cli {

namespace {

// A different value changes the hash of larger files, so their existing records would no longer
// match.
constexpr int64_t EndBytes = int64_t(1) << 20;
// Compared whole by ParseRecord, so any change here makes it refuse the records already written.
constexpr const char* RecordHeading = "vellora batch record 1";
// A record is a few lines; anything larger is not one.
constexpr int64_t MaxRecordBytes = 4096;

// FNV-1a: a change detector, not a defence; whoever can rewrite the archive
// need not fool a hash to have it read again.
class TEndsHash {
public:
  // The value carries over between calls, so the size of the pieces a file is read in does not
  // affect the hash.
  void Add(const char* Data, size_t Count) {
    for (size_t I = 0; I < Count; ++I) FValue = (FValue ^ uint8_t(Data[I])) * 0x100000001b3ull;
  }
  uint64_t Value() const { return FValue; }

private:
  uint64_t FValue = 0xcbf29ce484222325ull;
};

// Hashes the bytes from From up to, not including, To; an empty range adds nothing. Short reads
// are normal, so At moves by what was really read.
void HashRange(int Fd, const std::string& Path, int64_t From, int64_t To, TEndsHash& Hash) {
  std::string Buffer(size_t(64) << 10, '\0');
  for (int64_t At = From; At < To;) {
    const ssize_t Got =
        pread(Fd, Buffer.data(), size_t(std::min<int64_t>(To - At, int64_t(Buffer.size()))), At);
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) throw EFileError(Path, errno);
    if (Got == 0) throw EFileError(Path, "it grew shorter while it was read");
    Hash.Add(Buffer.data(), size_t(Got));
    At += Got;
  }
}

// Gives -1 for anything but a regular file, a size no written output has. lstat keeps a link from
// passing for the output.
int64_t FileSize(const std::string& Path) {
  struct stat Info {};
  if (lstat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode)) return -1;
  return Info.st_size;
}

} // namespace

TInputStamp StampOf(const std::string& Path) {
  // Without waiting: a pipe put in a document's place would hold the open.
  const TFd File(open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!File.Valid()) throw EFileError(Path, errno);
  struct stat Info {};
  // Asked of the open descriptor, not the path, so that size, time and hash belong to one file
  // even if the path is given another meanwhile.
  if (fstat(File.Get(), &Info) != 0) throw EFileError(Path, errno);
  if (!S_ISREG(Info.st_mode)) throw EFileError(Path, "it is no longer a file");
  TInputStamp Stamp;
  Stamp.Size = Info.st_size;
  Stamp.ModifiedNs = int64_t(Info.st_mtim.tv_sec) * 1000000000 + Info.st_mtim.tv_nsec;
  TEndsHash Hash;
  const int64_t HeadEnd = std::min(Stamp.Size, EndBytes);
  HashRange(File.Get(), Path, 0, HeadEnd, Hash);
  // Starting no earlier than HeadEnd keeps bytes from being hashed twice: a file of 1.5 MiB adds
  // its last 0.5 MiB here, one of 3 MiB its third, and one of up to 1 MiB nothing.
  HashRange(File.Get(), Path, std::max(HeadEnd, Stamp.Size - EndBytes), Stamp.Size, Hash);
  Stamp.EndsHash = Hash.Value();
  return Stamp;
}

// ParseRecord splits at white space, so Language and each Kind must be a single word that is not
// empty. The stream stays in hex until told otherwise, so without std::dec the page count and
// output sizes would be written in hex too.
std::string RecordText(const TBatchRecord& Record) {
  std::ostringstream Text;
  Text << RecordHeading << "\n"
       << "size " << Record.Input.Size << "\n"
       << "modified-ns " << Record.Input.ModifiedNs << "\n"
       << "ends-hash " << std::hex << Record.Input.EndsHash << std::dec << "\n"
       << "language " << Record.Language << "\n"
       << "pages " << Record.Pages << "\n";
  for (const TBatchOutput& Output : Record.Outputs)
    Text << "output " << Output.Kind << " " << Output.Size << "\n";
  Text << "end\n";
  return Text.str();
}

std::optional<TBatchRecord> ParseRecord(const std::string& Text) {
  std::istringstream Lines(Text);
  std::string Line;
  if (!std::getline(Lines, Line) || Line != RecordHeading) return std::nullopt;
  TBatchRecord Record;
  // Only the end line makes a record whole. Text cut off inside "size 12345" may still yield the
  // number 123, but the loop then runs out of keys and the result is nothing.
  for (std::string Key; Lines >> Key;) {
    if (Key == "end") return Record;
    if (Key == "size")
      Lines >> Record.Input.Size;
    else if (Key == "modified-ns")
      Lines >> Record.Input.ModifiedNs;
    else if (Key == "ends-hash")
      Lines >> std::hex >> Record.Input.EndsHash >> std::dec;
    else if (Key == "language")
      Lines >> Record.Language;
    else if (Key == "pages")
      Lines >> Record.Pages;
    else if (Key == "output") {
      TBatchOutput Output;
      Lines >> Output.Kind >> Output.Size;
      Record.Outputs.push_back(Output);
    } else
      return std::nullopt;
    if (!Lines) return std::nullopt;
  }
  // Cut short: the last line never came.
  return std::nullopt;
}

std::optional<TBatchRecord> StandingRecord(const std::string& RecordPath, const std::string& Base,
                                           const TInputStamp& Input, const std::string& Language,
                                           const std::vector<std::string>& Wanted) {
  const std::optional<std::string> Text = ReadWholeFile(RecordPath, MaxRecordBytes);
  std::optional<TBatchRecord> Record = Text ? ParseRecord(*Text) : std::nullopt;
  if (!Record || !(Record->Input == Input) || Record->Language != Language) return std::nullopt;
  // The record may hold more kinds than are wanted. For Base out/fax and kind pdf, a recorded size
  // of 5000 needs out/fax.pdf to be 5000 bytes now.
  const bool AllThere = std::all_of(Wanted.begin(), Wanted.end(), [&](const std::string& Kind) {
    return std::any_of(Record->Outputs.begin(), Record->Outputs.end(),
                       [&](const TBatchOutput& Output) {
                         return Output.Kind == Kind && FileSize(Base + "." + Kind) == Output.Size;
                       });
  });
  if (!AllThere) return std::nullopt;
  return Record;
}

TDocumentLock::TDocumentLock(const std::string& Path) : FPath(Path) {
  // A file removed by its last holder between our open and our lock is
  // locked in vain: open the one at the path again.
  for (int Try = 0; Try < 8; ++Try) {
    const int Fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (Fd < 0) throw EFileError(Path, errno);
    if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
      // Saved first, because close may change errno.
      const int Error = errno;
      close(Fd);
      // FFd is still -1, so Held() tells the caller that another holds the lock. Running out of
      // tries ends the same way.
      if (Error == EWOULDBLOCK) return;
      throw EFileError(Path, Error);
    }
    struct stat Locked {
    }, AtPath{};
    // Device and inode together identify a file. If they differ, or the path is gone, the lock is
    // on a file no newcomer would open.
    if (fstat(Fd, &Locked) == 0 && lstat(Path.c_str(), &AtPath) == 0 &&
        Locked.st_dev == AtPath.st_dev && Locked.st_ino == AtPath.st_ino) {
      FFd = Fd;
      return;
    }
    close(Fd);
  }
}

TDocumentLock::~TDocumentLock() {
  if (FFd < 0) return;
  // Removed while still locked. Closing first would let another batch lock this file, and the
  // unlink would then take its name away, so that a third could create and lock a new one.
  unlink(FPath.c_str());
  close(FFd);
}

} // namespace vellora::cli
