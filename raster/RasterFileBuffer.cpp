/*
 * Keeps the rows of a bitmap in a temporary file and hands out heap copies of them, one at a time.
 * Map reads a row into such a copy and records it; ReleaseRows writes it back if it was taken with
 * write access. Map and CopyFrom run ReleaseRows first, so a change made through a mapped address
 * reaches the file only then. Release and the destructor drop pending changes together with the
 * file.
 */
#include "platform/SystemInfo.h"
#include "raster/RasterBitmap.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellora {

namespace {

constexpr int64_t ChunkBytes = 1048576;

// Folders made here are private: the system temporary folder is shared by all users.
bool MakeFolders(const std::string& Folder) {
  // Creates each parent in turn: "/tmp/a/b" gives "/tmp", "/tmp/a", then the whole path once no
  // slash is left. The search starts at 1 so that a leading slash does not yield an empty part.
  for (size_t Slash = Folder.find('/', 1);; Slash = Folder.find('/', Slash + 1)) {
    std::string Part = Folder.substr(0, Slash);
    if (!Part.empty() && mkdir(Part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (Slash == std::string::npos) break;
  }
  // EEXIST is also what mkdir reports for an ordinary file of that name, so the final path is
  // checked to be a directory.
  struct stat Info;
  return stat(Folder.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

// Both return 0 or the errno of the failed call; a call that moves no bytes
// (end of file, a device that takes nothing) counts as EIO.
int ReadFully(int Fd, uint8_t* Data, int64_t Length, int64_t Offset) {
  while (Length > 0) {
    ssize_t Done = pread(Fd, Data, size_t(Length), Offset);
    if (Done < 0 && errno == EINTR) continue;
    if (Done < 0) return errno;
    if (Done == 0) return EIO;
    // One call may move fewer bytes than asked; the loop goes on from where it stopped.
    Data += Done, Length -= Done, Offset += Done;
  }
  return 0;
}

int WriteFully(int Fd, const uint8_t* Data, int64_t Length, int64_t Offset) {
  while (Length > 0) {
    ssize_t Done = pwrite(Fd, Data, size_t(Length), Offset);
    if (Done < 0 && errno == EINTR) continue;
    if (Done < 0) return errno;
    if (Done == 0) return EIO;
    Data += Done, Length -= Done, Offset += Done;
  }
  return 0;
}

[[noreturn]] void FailRow(const char* Verb, const std::string& FileName, int64_t Offset,
                          int Error) {
  throw ERasterError(std::string("Cannot ") + Verb + " the row at offset " +
                     std::to_string(Offset) + " of the temporary file " + FileName + ": " +
                     std::strerror(Error));
}

} // namespace

TRasterFileBuffer::~TRasterFileBuffer() {
  Release();
}

bool TRasterFileBuffer::Create(const std::string& Folder, int64_t Size) {
  Release();
  std::string Dir = Folder.empty() ? TempFolder() : Folder;
  if (Dir.empty()) throw ERasterError("Cannot Create Directory");
  if (!MakeFolders(Dir)) return false;
  // mkostemp replaces the six X in place, so Name holds the real path afterwards.
  std::string Name = Dir + (Dir.back() == '/' ? "" : "/") + "vlrXXXXXX";
  int Fd = mkostemp(Name.data(), O_CLOEXEC);
  if (Fd < 0) return false;
  // Gives the file its full length at once: a row read before it was ever written comes back as
  // zeros instead of hitting end of file, which ReadFully reports as EIO.
  if (ftruncate(Fd, Size) != 0) {
    // The members are not set yet, so Release would not find this file; it is closed and deleted
    // here.
    close(Fd);
    unlink(Name.c_str());
    return false;
  }
  FFd = Fd;
  FFileName = Name;
  FFileSize = Size;
  return true;
}

uint8_t* TRasterFileBuffer::Map(int64_t Offset, int Length, uint8_t Access) {
  ReleaseRows();
  // Length is subtracted on the right so that a huge Offset cannot overflow a sum. With 1000 bytes
  // in the file and a Length of 100, Offset 900 is the last one accepted.
  if (FFd < 0 || Length <= 0 || Offset < 0 || Offset > FFileSize - Length) return nullptr;
  std::unique_ptr<uint8_t[]> Copy;
  if (FSpare && FSpareLength == Length)
    Copy = std::move(FSpare);
  else
    Copy.reset(new uint8_t[size_t(Length)]);
  // Without amRead the copy holds leftover or uninitialised bytes. A caller with write access
  // alone must fill all Length bytes, because the whole row is written back.
  if (Access & amRead) {
    int Error = ReadFully(FFd, Copy.get(), Length, Offset);
    if (Error) FailRow("read", FFileName, Offset, Error);
  }
  uint8_t* Address = Copy.get();
  FRows.push_back(TRow{Offset, Length, std::move(Copy), Access});
  return Address;
}

// Every row is written and freed even after a failure, so that the buffer
// stays usable; the first failure is the one reported.
void TRasterFileBuffer::ReleaseRows() {
  int Error = 0;
  int64_t FailedOffset = 0;
  for (auto Row = FRows.rbegin(); Row != FRows.rend(); ++Row) {
    int RowError =
        Row->Access & amWrite ? WriteFully(FFd, Row->Copy.get(), Row->Length, Row->Offset) : 0;
    if (RowError && !Error) Error = RowError, FailedOffset = Row->Offset;
    FSpare = std::move(Row->Copy);
    FSpareLength = Row->Length;
  }
  // Cleared before the throw: the copies have been moved out, and another pass would write from
  // null pointers.
  FRows.clear();
  if (Error) FailRow("write", FFileName, FailedOffset, Error);
}

// The file goes away with the rows, so writing them back would be wasted.
void TRasterFileBuffer::Release() noexcept {
  FRows.clear();
  FSpare.reset();
  FSpareLength = 0;
  if (FFd >= 0) {
    close(FFd);
    unlink(FFileName.c_str());
  }
  FFd = -1;
  FFileName.clear();
  FFileSize = 0;
}

bool TRasterFileBuffer::CopyFrom(TRasterFileBuffer& Source, int64_t Offset, int64_t Length) {
  // Source's pending row must be in its file before the copy, and a row still held here would
  // later overwrite copied bytes.
  ReleaseRows();
  Source.ReleaseRows();
  if (FFd < 0 || Source.FFd < 0 || Offset < 0 || Length < 0 ||
      Offset > std::min(FFileSize, Source.FFileSize) - Length)
    return false;
  // A whole-file copy that fails halfway does no harm, as the chunked copy starts again from
  // Offset.
  if (Offset == 0 && Length == Source.FFileSize && CopyWholeFile(Source)) return true;
  return CopyInChunks(Source, Offset, Length);
}

// The kernel copies without passing the bytes through this process; where it
// cannot (old kernels, some file systems) the chunked copy takes over.
bool TRasterFileBuffer::CopyWholeFile(TRasterFileBuffer& Source) {
  loff_t In = 0, Out = 0;
  while (In < Source.FFileSize) {
    ssize_t Done = copy_file_range(Source.FFd, &In, FFd, &Out, size_t(Source.FFileSize - In), 0);
    if (Done < 0 && errno == EINTR) continue;
    if (Done <= 0) break;
  }
  if (In == Source.FFileSize) return true;
  // sendfile writes at the descriptor's own position, which copy_file_range left alone because it
  // was given Out. In carries on from the bytes already copied.
  if (lseek(FFd, Out, SEEK_SET) != Out) return false;
  while (In < Source.FFileSize) {
    ssize_t Done = sendfile(FFd, Source.FFd, &In, size_t(Source.FFileSize - In));
    if (Done < 0 && errno == EINTR) continue;
    if (Done <= 0) return false;
  }
  return true;
}

bool TRasterFileBuffer::CopyInChunks(TRasterFileBuffer& Source, int64_t Offset, int64_t Length) {
  std::unique_ptr<uint8_t[]> Chunk(new uint8_t[size_t(std::min(Length, ChunkBytes))]);
  for (int64_t Done = 0; Done < Length;) {
    int64_t Count = std::min(Length - Done, ChunkBytes);
    if (ReadFully(Source.FFd, Chunk.get(), Count, Offset + Done) ||
        WriteFully(FFd, Chunk.get(), Count, Offset + Done))
      return false;
    Done += Count;
  }
  return true;
}

// Rows travel with their descriptor, so a pending write still reaches the right file. Addresses
// from Map stay valid, since the heap copies themselves do not move.
void TRasterFileBuffer::Swap(TRasterFileBuffer& Other) noexcept {
  std::swap(FFileName, Other.FFileName);
  std::swap(FFd, Other.FFd);
  std::swap(FFileSize, Other.FFileSize);
  std::swap(FRows, Other.FRows);
  std::swap(FSpare, Other.FSpare);
  std::swap(FSpareLength, Other.FSpareLength);
}

} // namespace vellora
