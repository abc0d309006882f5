#include "imageio/Stream.h"

#include "platform/FileError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellora {

namespace {

int OpenFlags(TFileMode Mode) {
  switch (Mode) {
  case TFileMode::Read:
    return O_RDONLY;
  case TFileMode::Create:
    return O_RDWR | O_CREAT | O_TRUNC;
  case TFileMode::CreateNoFollow:
    return O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW;
  case TFileMode::ReadWrite:
    return O_RDWR;
  }
  return O_RDONLY;
}

} // namespace

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : FFileName(FileName) {
  // 0666 before the umask: new files get the user's usual permissions.
  FFd = ::open(FileName.c_str(), OpenFlags(Mode) | O_CLOEXEC, 0666);
  if (FFd < 0) throw EFileError(FileName, errno);
  struct stat Info {};
  if (::fstat(FFd, &Info) == 0 && S_ISDIR(Info.st_mode)) {
    ::close(FFd);
    FFd = -1;
    throw EFileError(FileName, EISDIR);
  }
}

TFileStream::~TFileStream() {
  Unmap();
  if (FFd >= 0) ::close(FFd);
}

size_t TFileStream::Read(void* Buffer, size_t Count) {
  auto* Out = static_cast<uint8_t*>(Buffer);
  size_t Done = 0;
  while (Done < Count) {
    ssize_t Got = ::pread(FFd, Out + Done, Count - Done, FPosition);
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) break;
    Done += size_t(Got);
    FPosition += Got;
  }
  return Done;
}

size_t TFileStream::Write(const void* Buffer, size_t Count) {
  Unmap();
  auto* In = static_cast<const uint8_t*>(Buffer);
  size_t Done = 0;
  while (Done < Count) {
    ssize_t Put = ::pwrite(FFd, In + Done, Count - Done, FPosition);
    if (Put < 0 && errno == EINTR) continue;
    if (Put <= 0) break;
    Done += size_t(Put);
    FPosition += Put;
  }
  return Done;
}

bool TFileStream::Seek(int64_t Position) {
  if (Position < 0) return false;
  FPosition = Position;
  return true;
}

int64_t TFileStream::Size() const {
  struct stat Info {};
  return ::fstat(FFd, &Info) == 0 ? int64_t(Info.st_size) : 0;
}

std::span<const uint8_t> TFileStream::Contents() {
  if (FMap) return {static_cast<const uint8_t*>(FMap), FMapSize};
  int64_t Bytes = Size();
  if (Bytes <= 0 || uint64_t(Bytes) > SIZE_MAX) return {};
  void* Map = ::mmap(nullptr, size_t(Bytes), PROT_READ, MAP_PRIVATE, FFd, 0);
  if (Map == MAP_FAILED) return {};
  FMap = Map;
  FMapSize = size_t(Bytes);
  return {static_cast<const uint8_t*>(FMap), FMapSize};
}

void TFileStream::Unmap() {
  if (!FMap) return;
  ::munmap(FMap, FMapSize);
  FMap = nullptr;
  FMapSize = 0;
}

size_t TMemoryStream::Read(void* Buffer, size_t Count) {
  if (FPosition >= int64_t(FData.size())) return 0;
  size_t N = std::min(Count, FData.size() - size_t(FPosition));
  if (N) std::memcpy(Buffer, FData.data() + FPosition, N);
  FPosition += int64_t(N);
  return N;
}

size_t TMemoryStream::Write(const void* Buffer, size_t Count) {
  size_t N = Count;
  if (FWriteLimit >= 0) {
    // Overwriting what the stream already holds is always allowed; growth stops at the limit.
    int64_t Ceiling = std::max(FWriteLimit, int64_t(FData.size()));
    N = FPosition >= Ceiling ? 0 : std::min(Count, size_t(Ceiling - FPosition));
  }
  if (N == 0) return 0;
  if (size_t(FPosition) + N > FData.size()) FData.resize(size_t(FPosition) + N);
  std::memcpy(FData.data() + FPosition, Buffer, N);
  FPosition += int64_t(N);
  return N;
}

bool TMemoryStream::Seek(int64_t Position) {
  if (Position < 0) return false;
  FPosition = Position;
  return true;
}

} // namespace vellora
