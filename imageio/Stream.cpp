/*
 * Implements a file stream and a memory stream, each with its own position, and a helper that
 * hands out an image's bytes from a stream. The file stream reads and writes straight through a
 * descriptor, and beside that keeps an in-memory copy of the file: ReserveContents maps the room,
 * Need fills missing blocks through ReadBlocks, and Contents fills them all. Write, Commit and the
 * destructor drop that copy, so spans taken from it end there. In the replacing modes the
 * descriptor belongs to FReplacing, and Commit passes the finish on to it.
 */
#include "imageio/Stream.h"

#include "platform/FileError.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vellora {

namespace {

int OpenFlags(TFileMode Mode) {
  switch (Mode) {
  case TFileMode::Create:
    return O_RDWR | O_CREAT | O_TRUNC;
  case TFileMode::ReadWrite:
    return O_RDWR | O_NONBLOCK;
  // O_NOFOLLOW fails the open when the last part of the path is a symbolic link; links among its
  // directories are still followed.
  case TFileMode::ReadNoFollow:
    return O_RDONLY | O_NONBLOCK | O_NOFOLLOW;
  default:
    return O_RDONLY | O_NONBLOCK;
  }
}

// Why the file just opened is no file to read, or empty when it is one.
std::string Refusal(int Fd) {
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0) return std::strerror(errno);
  if (S_ISDIR(Info.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(Info.st_mode)) return "Not a regular file";
  return {};
}

} // namespace

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : FFileName(FileName) {
  if (Mode == TFileMode::Replace || Mode == TFileMode::ReplaceNoFollow) {
    FReplacing = std::make_unique<TReplacingFile>(
        FileName, Mode == TFileMode::Replace ? TLinkRule::Follow : TLinkRule::NoFollow);
    FFd = FReplacing->Fd();
  } else {
    OpenExisting(Mode);
  }
}

void TFileStream::OpenExisting(TFileMode Mode) {
  // 0666 before the umask: new files get the user's usual permissions. Opening
  // without blocking lets a pipe be refused instead of waiting for its writer.
  FFd = ::open(FFileName.c_str(), OpenFlags(Mode) | O_CLOEXEC, 0666);
  if (FFd < 0) throw EFileError(FFileName, errno);
  const std::string Reason = Refusal(FFd);
  // The constructor is about to throw, so the destructor will not run and the descriptor has to be
  // closed here.
  if (!Reason.empty()) {
    ::close(std::exchange(FFd, -1));
    throw EFileError(FFileName, Reason);
  }
  ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) & ~O_NONBLOCK);
}

TFileStream::~TFileStream() {
  DropContents();
  if (!FReplacing && FFd >= 0) ::close(FFd);
}

// Reads at FPosition with pread, so the descriptor's own offset plays no part and block reads
// cannot disturb it. A count below the one asked for means end of file or an error alike.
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
  // The copy in memory would no longer match the file, so spans handed out earlier are invalid
  // from here on.
  DropContents();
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

// Small enough that the page directories of a long document cost little
// beyond their own bytes.
constexpr size_t ContentBlock = 512;

void TFileStream::ReserveContents() {
  if (FContents) return;
  const int64_t Bytes = Size();
  if (Bytes <= 0) return;
  if (uint64_t(Bytes) > SIZE_MAX / 2) throw std::bad_alloc();
  void* Room = ::mmap(nullptr, size_t(Bytes), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (Room == MAP_FAILED) throw std::bad_alloc();
  FContents = static_cast<uint8_t*>(Room);
  // Each read asks for what it needs; read-ahead around the directories of a
  // long document would bring in most of the file.
  ::posix_fadvise(FFd, 0, 0, POSIX_FADV_RANDOM);
  FContentsSize = FContentsEnd = size_t(Bytes);
  // Rounded up, so a partial last block counts: 1300 bytes make 3 blocks, the last holding 276.
  FBlocksLeft = (FContentsSize + ContentBlock - 1) / ContentBlock;
  FBlockRead.assign(FBlocksLeft, false);
}

// One read for the blocks First to End (exclusive), none of them read yet.
void TFileStream::ReadBlocks(size_t First, size_t End) {
  const size_t From = First * ContentBlock;
  const size_t To = std::min(End * ContentBlock, FContentsSize);
  size_t Done = 0;
  while (From + Done < To) {
    const ssize_t Got = ::pread(FFd, FContents + From + Done, To - From - Done, off_t(From + Done));
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) break;
    Done += size_t(Got);
  }
  // The file gave less than its size promised. Contents will stop at the first such gap, while the
  // blocks still count as read, so they are not tried again and the missing bytes stay zero.
  if (From + Done < To) FContentsEnd = std::min(FContentsEnd, From + Done);
  for (size_t Block = First; Block < End; ++Block) FBlockRead[Block] = true;
  FBlocksLeft -= End - First;
}

void TFileStream::Need(int64_t Offset, int64_t Count) {
  ReserveContents();
  if (!FContents || FBlocksLeft == 0 || Offset < 0 || Count <= 0 ||
      uint64_t(Offset) >= FContentsSize)
    return;
  // The sum is unsigned, so even a Count of INT64_MAX cannot wrap before the clamp. In a large
  // file, Offset 1000 and Count 100 give End 1100 and LastBlock 3, so blocks 1 and 2 are fetched.
  const size_t End = size_t(std::min(uint64_t(Offset) + uint64_t(Count), uint64_t(FContentsSize)));
  const size_t LastBlock = (End + ContentBlock - 1) / ContentBlock;
  size_t Block = size_t(Offset) / ContentBlock;
  while (Block < LastBlock) {
    if (FBlockRead[Block]) {
      ++Block;
      continue;
    }
    size_t RunEnd = Block;
    while (RunEnd < LastBlock && !FBlockRead[RunEnd]) ++RunEnd;
    ReadBlocks(Block, RunEnd);
    Block = RunEnd;
  }
}

// The span covers the whole file, but bytes read as zero until Need has been called for their
// range.
std::span<const uint8_t> TFileStream::ContentsOnDemand() {
  ReserveContents();
  return {FContents, FContentsSize};
}

std::span<const uint8_t> TFileStream::Contents() {
  Need(0, INT64_MAX);
  return {FContents, FContentsEnd};
}

bool TFileStream::Commit() {
  if (!FReplacing) return true;
  // The descriptor belongs to the replacement, which closes it here.
  FFd = -1;
  DropContents();
  try {
    FReplacing->Commit();
  } catch (const EFileError&) {
    return false;
  }
  return true;
}

void TFileStream::DropContents() {
  // Unmapping needs the old size, so it comes before the reset.
  if (FContents) ::munmap(FContents, FContentsSize);
  FContents = nullptr;
  FContentsSize = FContentsEnd = FBlocksLeft = 0;
  FBlockRead.clear();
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
    // With a limit of 100, 40 bytes held and the position at 90, a write of 20 stores 10; the
    // resize below fills the gap from 40 to 89 with zeros.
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

// The result points either into the stream's own contents, leaving the position alone, or into
// Copy, which then must outlive it and whose filling advances the position. A Budget of 0 or less
// sets no bound.
std::span<const uint8_t> ImageBytes(TStream& Stream, int64_t Budget, std::vector<uint8_t>& Copy) {
  const int64_t Start = Stream.Position();
  if (Start < 0) return {};
  const int64_t Limit = Budget > 0 ? Budget : INT64_MAX;
  std::span<const uint8_t> All = Stream.Contents();
  if (!All.empty()) {
    if (uint64_t(Start) >= All.size()) return {};
    auto Bytes = All.subspan(size_t(Start));
    return uint64_t(Limit) < Bytes.size() ? Bytes.first(size_t(Limit)) : Bytes;
  }
  const int64_t Left = std::min(Stream.Size() - Start, Limit);
  if (Left <= 0) return {};
  Copy.resize(size_t(Left));
  Copy.resize(Stream.Read(Copy.data(), Copy.size()));
  return Copy;
}

} // namespace vellora
