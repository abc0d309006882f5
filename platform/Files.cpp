#include "platform/Files.h"

#include "platform/FileError.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vellora {

namespace {

// Closes its descriptor however the function leaves.
class TFd {
public:
  explicit TFd(int Fd) : FFd(Fd) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }

private:
  int FFd;
};

bool WriteAll(int Fd, const char* Data, size_t Count) {
  while (Count > 0) {
    const ssize_t Done = write(Fd, Data, Count);
    if (Done < 0 && errno == EINTR) continue;
    if (Done <= 0) return false;
    Data += Done;
    Count -= size_t(Done);
  }
  return true;
}

bool CopyContent(int From, int To) {
  while (true) {
    const ssize_t Done = copy_file_range(From, nullptr, To, nullptr, 1 << 30, 0);
    if (Done == 0) return true;
    if (Done > 0) continue;
    if (errno == EINTR) continue;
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

} // namespace

std::string ProgramFolder() {
  char Path[PATH_MAX];
  const ssize_t Length = readlink("/proc/self/exe", Path, sizeof Path - 1);
  if (Length <= 0) return ".";
  return FolderOf(std::string(Path, size_t(Length)));
}

std::string CurrentFolder() {
  char Path[PATH_MAX];
  return getcwd(Path, sizeof Path) ? std::string(Path) : std::string(".");
}

std::string FolderOf(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

bool MakePrivateFolder(const std::string& Path) {
  return mkdir(Path.c_str(), 0700) == 0;
}

bool IsPrivateFolder(const std::string& Path) {
  struct stat Info;
  if (lstat(Path.c_str(), &Info) != 0) return false;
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
  const mode_t Mode = Info.st_mode & 0700;
  TFd Dest(open(To.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, Mode));
  if (!Dest.Valid() || fchmod(Dest.Get(), Mode) != 0) return false;
  return CopyContent(Source.Get(), Dest.Get());
}

std::vector<std::string> FolderEntries(const std::string& Path) {
  std::vector<std::string> Names;
  DIR* Folder = opendir(Path.c_str());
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
    if (int64_t(Bytes.size()) + Got > Limit) return std::nullopt;
    Bytes.append(Buffer, size_t(Got));
  }
}

void WriteWholeFile(const std::string& Path, const std::string& Bytes, TLinkRule Links) {
  const int NoFollow = Links == TLinkRule::NoFollow ? O_NOFOLLOW : 0;
  TFd File(open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | NoFollow | O_CLOEXEC, 0644));
  if (!File.Valid()) throw EFileError(Path, errno);
  if (!WriteAll(File.Get(), Bytes.data(), Bytes.size())) throw EFileError(Path, errno);
}

} // namespace vellora
