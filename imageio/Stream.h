#pragma once
// The byte streams the codecs read and write: a file or a block of memory.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vellora {

class TStream {
public:
  virtual ~TStream() = default;
  // Both return the bytes actually moved; a short write is the caller's to report.
  virtual size_t Read(void* Buffer, size_t Count) = 0;
  virtual size_t Write(const void* Buffer, size_t Count) = 0;
  // False when Position is negative or the stream cannot move there.
  virtual bool Seek(int64_t Position) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;
  // The whole content, for decoders that read through a TByteReader; empty
  // when the stream cannot offer it. Valid until the stream is written or destroyed.
  virtual std::span<const uint8_t> Contents() = 0;
  // The same place, for a decoder that reads only what it needs (one page of
  // a long document): only the bytes it has asked for through Need hold the
  // stream's bytes, the rest read as zeros. Same lifetime as Contents.
  virtual std::span<const uint8_t> ContentsOnDemand() { return Contents(); }
  // Makes the bytes from Offset on, Count of them, hold the stream's bytes in
  // ContentsOnDemand's span (as far as the stream has them).
  virtual void Need(int64_t /*Offset*/, int64_t /*Count*/) {}

  bool WriteAll(const void* Buffer, size_t Count) { return Write(Buffer, Count) == Count; }
};

class TReplacingFile;

// Read and ReadWrite open regular files only (a device or a pipe could feed a
// reader forever or block its open). Create truncates the file in place, for
// tools that build a file in steps. Replace writes a new version beside the
// file that only Commit puts in its place, so a failed save destroys nothing;
// ReplaceNoFollow also refuses a symbolic link at the name.
// ReadNoFollow refuses a symbolic link, for files the program names itself
// in folders others may share.
enum class TFileMode { Read, ReadNoFollow, Create, Replace, ReplaceNoFollow, ReadWrite };

// A file opened through the file layer: open and create failures raise EFileError.
class TFileStream : public TStream {
public:
  TFileStream(const std::string& FileName, TFileMode Mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  size_t Read(void* Buffer, size_t Count) override;
  size_t Write(const void* Buffer, size_t Count) override;
  bool Seek(int64_t Position) override;
  int64_t Position() const override { return FPosition; }
  int64_t Size() const override;
  // Read into memory, as far as asked, never mapped from the file: a file
  // that another program truncates meanwhile gives fewer bytes (zeros on
  // demand) instead of a fault, one that grows is read up to its size at the
  // first call. Raises std::bad_alloc when there is no room for its size.
  std::span<const uint8_t> Contents() override;
  std::span<const uint8_t> ContentsOnDemand() override;
  void Need(int64_t Offset, int64_t Count) override;

  const std::string& FileName() const { return FFileName; }
  // The open file, owned by the stream, for handing it to a child process.
  int Descriptor() const { return FFd; }
  // Replace modes: puts the new version in place of the old file; false (the
  // old file kept) when it cannot. Other modes have nothing to commit.
  bool Commit();

private:
  void OpenExisting(TFileMode Mode);
  void ReserveContents();
  void ReadBlocks(size_t First, size_t End);
  void DropContents();

  std::string FFileName;
  std::unique_ptr<TReplacingFile> FReplacing;
  int FFd = -1;
  int64_t FPosition = 0;
  // Room for the file's size, in pages the system hands out only once
  // written, and which blocks of it hold the file's bytes.
  uint8_t* FContents = nullptr;
  size_t FContentsSize = 0;
  std::vector<bool> FBlockRead;
  size_t FBlocksLeft = 0;
  // Where a read found the file ending, if before its size.
  size_t FContentsEnd = 0;
};

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> Data) : FData(std::move(Data)) {}
  TMemoryStream(const uint8_t* Data, size_t Size) : FData(Data, Data + Size) {}

  size_t Read(void* Buffer, size_t Count) override;
  size_t Write(const void* Buffer, size_t Count) override;
  bool Seek(int64_t Position) override;
  int64_t Position() const override { return FPosition; }
  int64_t Size() const override { return int64_t(FData.size()); }
  std::span<const uint8_t> Contents() override { return FData; }

  const std::vector<uint8_t>& Data() const { return FData; }
  // Empties the stream and keeps its capacity, for reuse across runs.
  void Clear() {
    FData.clear();
    FPosition = 0;
  }
  // Stops accepting bytes once the stream holds Limit bytes (for fault tests).
  void SetWriteLimit(int64_t Limit) { FWriteLimit = Limit; }

private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
  int64_t FWriteLimit = -1;
};

// An image's bytes from the stream's position, cut to Budget (0 or less: the
// rest of the stream): the stream's own content when it lends it, else a copy
// of what the stream holds, kept in Copy.
std::span<const uint8_t> ImageBytes(TStream& Stream, int64_t Budget, std::vector<uint8_t>& Copy);

} // namespace vellora
