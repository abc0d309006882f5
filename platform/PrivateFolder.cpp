/*
 * Checks a folder's owner and mode on the opened descriptor, not on its path, then works on the
 * entries relative to that descriptor. A failed open or check yields an invalid object that
 * carries an errno, and operations on it fail without touching the disk. OwnFolderInTemp builds on
 * this: it tries two fixed folder names, then a random one that goes on a process-wide list and is
 * removed at exit.
 */
#include "platform/PrivateFolder.h"

#include "platform/FileDescriptor.h"
#include "platform/FileError.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vellora {

namespace {

// A FIFO or device planted at a name must not stop the program in open().
constexpr int OpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
// Folders the engine may leave behind are shallow; a deeper tree is not ours.
constexpr int MaxRemoveDepth = 16;
constexpr int NameAttempts = 100;

// 022 covers the write bits of group and others: 0755 passes, while 0775 leaves 020 and fails.
// Read permission for others does not matter here.
bool IsOwnPrivateFolder(const struct stat& Info) {
  return S_ISDIR(Info.st_mode) && Info.st_uid == geteuid() && (Info.st_mode & 022) == 0;
}

bool IsRegularFile(int Fd, struct stat& Info) {
  return fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode);
}

// Six characters from 62 for each call; getrandom never blocks once the
// system has started.
std::string UnguessableName(const std::string& Prefix) {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char Random[6] = {};
  if (getrandom(Random, sizeof Random, 0) != ssize_t(sizeof Random)) return {};
  std::string Name = Prefix;
  // sizeof counts the closing NUL, so the divisor is 63 - 1 = 62: byte 200 gives index 14, the
  // letter O.
  for (unsigned char Byte : Random) Name += Alphabet[Byte % (sizeof Alphabet - 1)];
  return Name;
}

// Lists through a second descriptor, as closedir closes the one it works on and Folder must stay
// open for the removals. The names are gathered before the caller deletes anything, so deletion
// cannot disturb readdir.
std::vector<std::string> EntryNames(int Folder) {
  std::vector<std::string> Names;
  const int Listing = openat(Folder, ".", FolderFlags);
  if (Listing < 0) return Names;
  DIR* Entries = fdopendir(Listing);
  if (!Entries) {
    close(Listing);
    return Names;
  }
  while (const dirent* Entry = readdir(Entries)) {
    const std::string Name = Entry->d_name;
    if (Name != "." && Name != "..") Names.push_back(Name);
  }
  closedir(Entries);
  return Names;
}

// Each entry is unlinked first, which removes a link and not its target; EISDIR, Linux's answer
// for a folder, leads one level down. Whatever cannot be removed keeps its folder non-empty, so
// AT_REMOVEDIR fails at each level above it and the top call returns false. At Depth 0 a folder
// goes only if it is empty.
bool RemoveTree(int Parent, const std::string& Name, int Depth) {
  if (Depth > 0) {
    TFd Folder(openat(Parent, Name.c_str(), FolderFlags));
    if (Folder.Valid())
      for (const std::string& Entry : EntryNames(Folder.Get()))
        if (unlinkat(Folder.Get(), Entry.c_str(), 0) != 0 && errno == EISDIR)
          RemoveTree(Folder.Get(), Entry, Depth - 1);
  }
  return unlinkat(Parent, Name.c_str(), AT_REMOVEDIR) == 0;
}

// Folders made for this process alone, removed when it ends.
class TFoldersOfThisProcess {
public:
  ~TFoldersOfThisProcess() {
    for (const std::string& Root : FRoots) Remove(Root);
  }
  void Add(const std::string& Root) {
    const std::lock_guard Hold(FLock);
    FRoots.push_back(Root);
  }

private:
  // Through the checked folder, so that nothing another user put in its
  // place is removed.
  static void Remove(const std::string& Root) {
    const TPrivateFolder Folder(Root);
    if (!Folder.Valid()) return;
    for (const std::string& Name : FolderEntries(Root)) Folder.RemoveSubfolder(Name);
    rmdir(Root.c_str());
  }

  std::mutex FLock;
  std::vector<std::string> FRoots;
};

// The static is made on the first call, so its destructor runs only in a process that needed such
// a folder, at a normal exit and not after a killing signal.
void RemoveAtExit(const std::string& Root) {
  static TFoldersOfThisProcess Folders;
  Folders.Add(Root);
}

// Root/Name made and checked; empty when that fails.
std::string OwnFolderUnder(const std::string& Root, const std::string& Name) {
  const std::string Folder = Root + "/" + Name;
  // The result is not looked at, since false may just mean that the folder exists; the check below
  // decides.
  MakePrivateFolder(Folder);
  return OpenOwnFolder(Folder).Valid() ? Folder : std::string();
}

} // namespace

// Without a '/', npos + 1 wraps to 0 and the whole of Path is the entry name. A trailing '/'
// leaves an empty name, which openat refuses.
TPrivateFolder OpenOwnFolder(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  return TPrivateFolder(FolderOf(Path)).Subfolder(Path.substr(Slash + 1));
}

// The fallback is the same at every start, so that starts do not pile up
// copies of what is kept there.
std::string OwnFolderInTemp(const std::string& Temp, const std::string& Name) {
  // For user 1000 and Temp /tmp these are /tmp/Orvik and /tmp/Orvik-1000. OwnFolderUnder checks
  // Root as well as Name, so another user's Root moves the loop on.
  for (const std::string& Root : {Temp + "/Orvik", Temp + "/Orvik-" + std::to_string(geteuid())}) {
    MakePrivateFolder(Root);
    if (std::string Folder = OwnFolderUnder(Root, Name); !Folder.empty()) return Folder;
  }
  std::string Root = Temp + "/Orvik-XXXXXX";
  if (!mkdtemp(Root.data())) return {};
  // Recorded before the sub-folder is made, so Root is removed at exit even when that step fails.
  RemoveAtExit(Root);
  return OwnFolderUnder(Root, Name);
}

TPrivateFolder::TPrivateFolder(const std::string& Path)
    : TPrivateFolder(Checked(open(Path.c_str(), FolderFlags), Path)) {}

TPrivateFolder::TPrivateFolder(int Fd, int Error, std::string Path)
    : FFd(Fd), FError(Error), FPath(std::move(Path)) {}

TPrivateFolder::~TPrivateFolder() {
  if (FFd >= 0) close(FFd);
}

// Ownership of the descriptor moves: with -1 left behind, Other is invalid and its destructor
// closes nothing.
TPrivateFolder::TPrivateFolder(TPrivateFolder&& Other) noexcept
    : FFd(Other.FFd), FError(Other.FError), FPath(std::move(Other.FPath)) {
  Other.FFd = -1;
}

TPrivateFolder& TPrivateFolder::operator=(TPrivateFolder&& Other) noexcept {
  if (this != &Other) {
    if (FFd >= 0) close(FFd);
    FFd = Other.FFd;
    FError = Other.FError;
    FPath = std::move(Other.FPath);
    Other.FFd = -1;
  }
  return *this;
}

// Takes over Fd and closes it when the check fails. For a negative Fd it reads errno, so nothing
// that may change errno should come between the open and this call.
TPrivateFolder TPrivateFolder::Checked(int Fd, std::string Path) {
  if (Fd < 0) return TPrivateFolder(-1, errno, std::move(Path));
  struct stat Info;
  if (fstat(Fd, &Info) != 0 || !IsOwnPrivateFolder(Info)) {
    close(Fd);
    return TPrivateFolder(-1, EPERM, std::move(Path));
  }
  return TPrivateFolder(Fd, 0, std::move(Path));
}

TPrivateFolder TPrivateFolder::Subfolder(const std::string& Name) const {
  const std::string Path = FPath + "/" + Name;
  if (!Valid()) return TPrivateFolder(-1, FError, Path);
  return Checked(openat(FFd, Name.c_str(), FolderFlags), Path);
}

TPrivateFolder TPrivateFolder::MakeUniqueSubfolder(const std::string& Prefix) const {
  if (!Valid()) return TPrivateFolder(-1, FError, FPath + "/" + Prefix);
  for (int Attempt = 0; Attempt < NameAttempts; ++Attempt) {
    const std::string Name = UnguessableName(Prefix);
    if (Name.empty()) break;
    if (mkdirat(FFd, Name.c_str(), 0700) == 0) return Subfolder(Name);
    // Only a taken name is worth another attempt; other errors are returned at once.
    if (errno != EEXIST) return TPrivateFolder(-1, errno, FPath + "/" + Name);
  }
  return TPrivateFolder(-1, EEXIST, FPath + "/" + Prefix);
}

bool TPrivateFolder::RemoveSubfolder(const std::string& Name) const {
  return Valid() && RemoveTree(FFd, Name, MaxRemoveDepth);
}

bool TPrivateFolder::RemoveFile(const std::string& Name) const {
  return Valid() && unlinkat(FFd, Name.c_str(), 0) == 0;
}

void TPrivateFolder::WriteFile(const std::string& Name, std::string_view Bytes, mode_t Mode) const {
  const std::string Path = FPath + "/" + Name;
  if (!Valid()) throw EFileError(Path, FError);
  // A fresh file: whatever had the name (a link, a FIFO, another user's
  // file) is neither written through nor read by the next reader.
  if (unlinkat(FFd, Name.c_str(), 0) != 0 && errno != ENOENT) throw EFileError(Path, errno);
  // With O_EXCL, a name that reappears after the unlink makes the open fail instead of being
  // reused.
  TFd File(openat(FFd, Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | OpenFlags, Mode));
  if (!File.Valid()) throw EFileError(Path, errno);
  if (!WriteAll(File.Get(), Bytes.data(), Bytes.size()))
    throw EFileError(Path, errno, TFileStep::Write);
}

std::optional<std::string> TPrivateFolder::ReadFile(const std::string& Name, int64_t Limit) const {
  if (!Valid()) return std::nullopt;
  TFd File(openat(FFd, Name.c_str(), O_RDONLY | OpenFlags));
  struct stat Info;
  if (!File.Valid() || !IsRegularFile(File.Get(), Info) || Info.st_size > Limit)
    return std::nullopt;
  std::string Bytes;
  Bytes.reserve(size_t(Info.st_size));
  char Buffer[1 << 16];
  while (true) {
    const ssize_t Got = read(File.Get(), Buffer, sizeof Buffer);
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) return std::nullopt;
    if (Got == 0) return Bytes;
    // The file may have grown since fstat, so the bytes read are counted too: with Limit 100, 90
    // held and 20 more give nothing.
    if (int64_t(Bytes.size()) + Got > Limit) return std::nullopt;
    Bytes.append(Buffer, size_t(Got));
  }
}

bool TPrivateFolder::CopyIn(const std::string& Source, const std::string& Name) const {
  if (!Valid()) return false;
  TFd From(open(Source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat Info;
  if (!From.Valid() || !IsRegularFile(From.Get(), Info)) return false;
  const mode_t Mode = Info.st_mode & 0700;
  const std::string Temporary = UnguessableName("." + Name + ".");
  if (Temporary.empty()) return false;
  // The umask can take bits from Mode at creation; the fchmod below puts them back. The temporary
  // name lies in the same folder, so the rename can swap the entry in one step.
  TFd To(openat(FFd, Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | OpenFlags, Mode));
  if (!To.Valid()) return false;
  // Closed before it takes the name: a program still open for writing
  // cannot be started (ETXTBSY), and another process may start it the
  // moment the name is its.
  const bool Copied = fchmod(To.Get(), Mode) == 0 && CopyContent(From.Get(), To.Get()) &&
                      To.Close() && renameat(FFd, Temporary.c_str(), FFd, Name.c_str()) == 0;
  if (!Copied) unlinkat(FFd, Temporary.c_str(), 0);
  return Copied;
}

} // namespace vellora
