/*
 * Reads, copies and replaces files through POSIX calls. A save never writes into the target:
 * constructing TReplacingFile settles the real target and its mode and creates a temporary beside
 * it, the caller writes to that descriptor, and Commit renames it into place. Until that rename
 * succeeds the old file stands, and destruction removes the temporary. WriteWholeFile runs this
 * whole sequence. The save path throws EFileError, while the other functions report failure
 * through their return value.
 */
#include "platform/Files.h"

#include "platform/FileDescriptor.h"
#include "platform/FileError.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace vellora {

bool WriteAll(int Fd, const char* Data, size_t Count) {
  while (Count > 0) {
    const ssize_t Done = write(Fd, Data, Count);
    if (Done < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno, so callers that report errno get EIO instead of a
    // stale value.
    if (Done == 0) errno = EIO;
    if (Done <= 0) return false;
    Data += Done;
    Count -= size_t(Done);
  }
  return true;
}

bool CopyContent(int From, int To) {
  while (true) {
    // Null offsets make the kernel advance both descriptors' own positions, so the read loop below
    // can carry on from wherever this one stops.
    const ssize_t Done = copy_file_range(From, nullptr, To, nullptr, 1 << 30, 0);
    if (Done == 0) return true;
    if (Done > 0) continue;
    if (errno == EINTR) continue;
    // These errors mean the kernel or the file systems cannot copy this way, as with EXDEV between
    // two file systems. Others, such as a full disk, would also stop the plain loop.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    break;
  }
  char Buffer[1 << 16];
  while (true) {
    const ssize_t Got = read(From, Buffer, sizeof Buffer);
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) return false;
    if (Got == 0) return true;
    if (!WriteAll(To, Buffer, size_t(Got))) return false;
  }
}

namespace {

// Read without setting it: threads may be creating files meanwhile. When
// the kernel does not tell, the strictest mask stands.
mode_t CurrentUmask() {
  constexpr mode_t Strictest = 077;
  const std::optional<std::string> Status = ReadWholeFile("/proc/self/status", 1 << 16);
  const size_t Field = Status ? Status->find("\nUmask:") : std::string::npos;
  if (Field == std::string::npos) return Strictest;
  char* End = nullptr;
  // The 7 skips "\nUmask:", and strtoul passes over the blank after it. The digits are octal:
  // "0022" gives 022. End left at the start means there were no digits.
  const unsigned long Mask = std::strtoul(Status->c_str() + Field + 7, &End, 8);
  return End != Status->c_str() + Field + 7 && Mask <= 0777 ? mode_t(Mask) : Strictest;
}

// The file a save at Path replaces: with Follow, the end of a link chain.
std::string ReplacedFile(const std::string& Path, TLinkRule Links) {
  struct stat Info;
  // A path that does not exist yet is its own target.
  if (lstat(Path.c_str(), &Info) != 0 || !S_ISLNK(Info.st_mode)) return Path;
  if (Links == TLinkRule::NoFollow) throw EFileError(Path, ELOOP);
  char Resolved[PATH_MAX];
  // realpath fails on a link whose end is missing, so a save through a dangling link throws.
  if (!realpath(Path.c_str(), Resolved)) throw EFileError(Path, errno);
  return Resolved;
}

struct TReplacement {
  mode_t Mode;
  bool ReplacesFile;
};

// The permission the new version gets: the old file's, else a new file's usual one.
TReplacement DescribeReplacement(const std::string& Path, const std::string& Target) {
  struct stat Info;
  // With a umask of 022 a new file gets 0644; with the strictest mask it gets 0600.
  if (stat(Target.c_str(), &Info) != 0) return {mode_t(0666 & ~CurrentUmask()), false};
  if (S_ISDIR(Info.st_mode)) throw EFileError(Path, EISDIR);
  // A rename would remove a device or a pipe, which no save means to do.
  if (!S_ISREG(Info.st_mode)) throw EFileError(Path, "Not a regular file");
  return {mode_t(Info.st_mode & 07777), true};
}

// A hidden name beside Target, cut so that the suffix always fits NAME_MAX.
std::string TemporaryPattern(const std::string& Target) {
  // The longest name is 1 + 200 + 7 = 208 bytes, under the 255 of NAME_MAX. The temporary shares
  // the target's folder because rename cannot cross file systems.
  constexpr size_t KeptName = 200;
  const size_t Slash = Target.rfind('/');
  const std::string Folder = Slash == std::string::npos ? "." : Target.substr(0, Slash);
  const std::string Name = Slash == std::string::npos ? Target : Target.substr(Slash + 1);
  return Folder + "/." + Name.substr(0, KeptName) + ".XXXXXX";
}

} // namespace

bool IsReplacementName(const std::string& Target, const std::string& Entry) {
  const std::string Pattern = TemporaryPattern(Target);
  const std::string Name = Pattern.substr(Pattern.rfind('/') + 1);
  // For "/d/a.txt" the name is ".a.txt.XXXXXX", so Kept is 7, and less the two dots it equals the
  // 5 of "a.txt". A 250-byte name keeps only 200, so the check below refuses it.
  const size_t Kept = Name.size() - std::strlen("XXXXXX");
  // A name cut to fit is shared with every target of the same beginning.
  if (Kept - std::strlen("..") != Target.size() - (Target.rfind('/') + 1)) return false;
  if (Entry.size() != Name.size() || Entry.compare(0, Kept, Name, 0, Kept) != 0) return false;
  return std::all_of(Entry.begin() + long(Kept), Entry.end(),
                     [](char C) { return std::isalnum(static_cast<unsigned char>(C)); });
}

TReplacingFile::TReplacingFile(const std::string& Path, TLinkRule Links)
    : FPath(Path), FTarget(ReplacedFile(Path, Links)) {
  const TReplacement Replacement = DescribeReplacement(Path, FTarget);
  FFlushBeforeRename = Replacement.ReplacesFile;
  // mkostemp writes the chosen name into this string, which is why it is kept only afterwards.
  std::string Pattern = TemporaryPattern(FTarget);
  // mkostemp creates with O_EXCL, so the name never follows a planted link.
  FFd = mkostemp(Pattern.data(), O_CLOEXEC);
  if (FFd < 0) throw EFileError(Path, errno);
  FTemporary = Pattern;
  // mkostemp creates the file with owner-only access; fchmod then sets the exact mode, unfiltered
  // by the umask.
  if (fchmod(FFd, Replacement.Mode) != 0) {
    // close and unlink may overwrite errno. The cleanup is done by hand because a constructor that
    // throws never reaches its destructor.
    const int Error = errno;
    close(std::exchange(FFd, -1));
    unlink(FTemporary.c_str());
    throw EFileError(Path, Error);
  }
}

TReplacingFile::~TReplacingFile() {
  if (FFd >= 0) close(FFd);
  if (!FTemporary.empty()) unlink(FTemporary.c_str());
}

void TReplacingFile::Commit() {
  if (FFd < 0) return;
  // A crash right after the rename must not leave an empty file where a good
  // one stood; a new file has nothing to lose, so it is not worth the wait.
  if (FFlushBeforeRename && fsync(FFd) != 0) throw EFileError(FPath, errno, TFileStep::Write);
  // The descriptor is given up before the result is checked, so the destructor cannot close it
  // twice. A second Commit then returns at once.
  if (close(std::exchange(FFd, -1)) != 0) throw EFileError(FPath, errno, TFileStep::Write);
  if (rename(FTemporary.c_str(), FTarget.c_str()) != 0)
    throw EFileError(FPath, errno, TFileStep::Replace);
  // An empty name tells the destructor that nothing is left to unlink.
  FTemporary.clear();
}

std::string ProgramFolder() {
  char Path[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t Length = readlink("/proc/self/exe", Path, sizeof Path - 1);
  if (Length <= 0) return ".";
  return FolderOf(std::string(Path, size_t(Length)));
}

std::string CurrentFolder() {
  char Path[PATH_MAX];
  return getcwd(Path, sizeof Path) ? std::string(Path) : std::string(".");
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string FolderOf(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

bool MakePrivateFolder(const std::string& Path) {
  // mkdir fails on an existing entry, so true means this call created the folder.
  return mkdir(Path.c_str(), 0700) == 0;
}

bool IsPrivateFolder(const std::string& Path) {
  struct stat Info;
  if (lstat(Path.c_str(), &Info) != 0) return false;
  // Others may read but not write: 0755 passes, 0775 does not. Because of lstat, a link to a
  // folder fails too.
  return S_ISDIR(Info.st_mode) && Info.st_uid == geteuid() && (Info.st_mode & 022) == 0;
}

bool IsNoExecFolder(const std::string& Path) {
  struct statvfs Info;
  return statvfs(Path.c_str(), &Info) == 0 && (Info.f_flag & ST_NOEXEC) != 0;
}

bool CopyFileReplacing(const std::string& From, const std::string& To) {
  TFd Source(open(From.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat Info;
  if (!Source.Valid() || fstat(Source.Get(), &Info) != 0 || !S_ISREG(Info.st_mode)) return false;
  // Only the owner's bits carry over: 0755 becomes 0700.
  const mode_t Mode = Info.st_mode & 0700;
  TFd Dest(open(To.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, Mode));
  // The mode given to open applies only to a file it creates, so an existing one needs fchmod.
  if (!Dest.Valid() || fchmod(Dest.Get(), Mode) != 0) return false;
  return CopyContent(Source.Get(), Dest.Get());
}

std::vector<std::string> FolderEntries(const std::string& Path) {
  std::vector<std::string> Names;
  DIR* Folder = opendir(Path.c_str());
  // A folder that cannot be opened looks the same as an empty one.
  if (!Folder) return Names;
  while (const dirent* Entry = readdir(Folder)) {
    const std::string Name = Entry->d_name;
    if (Name != "." && Name != "..") Names.push_back(Name);
  }
  closedir(Folder);
  return Names;
}

bool RemoveFile(const std::string& Path) {
  return unlink(Path.c_str()) == 0;
}

bool IsOwnRegularFile(const std::string& Path) {
  struct stat Info;
  return lstat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) && Info.st_uid == geteuid();
}

std::optional<std::string> ReadWholeFile(const std::string& Path, int64_t Limit) {
  TFd File(open(Path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat Info;
  if (!File.Valid() || fstat(File.Get(), &Info) != 0 || !S_ISREG(Info.st_mode) ||
      Info.st_size > Limit)
    return std::nullopt;
  std::string Bytes;
  char Buffer[1 << 16];
  while (true) {
    const ssize_t Got = read(File.Get(), Buffer, sizeof Buffer);
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) return std::nullopt;
    if (Got == 0) return Bytes;
    // Counted again while reading, since a file may grow and /proc files report size 0.
    if (int64_t(Bytes.size()) + Got > Limit) return std::nullopt;
    Bytes.append(Buffer, size_t(Got));
  }
}

void WriteWholeFile(const std::string& Path, const std::string& Bytes, TLinkRule Links) {
  TReplacingFile File(Path, Links);
  // Throwing here destroys File uncommitted, which leaves the old content in place.
  if (!WriteAll(File.Fd(), Bytes.data(), Bytes.size()))
    throw EFileError(Path, errno, TFileStep::Write);
  File.Commit();
}

} // namespace vellora
