#pragma once
// The one in-memory image of the system: every reader fills one, every writer
// reads one, scanner transfers land in one.

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellora {

enum TPixelFormat : uint8_t {
  pfNoFormat = 0,
  pf1bw = 1,    // 8 pixels per byte, leftmost in the MSB, 1 = white
  pf8idx = 2,   // palette index
  pf8gray = 3,  // 0 = black, 255 = white; also every alpha channel
  pf16gray = 4, // little-endian word
  pf24bgr = 5,  // blue, green, red
  pf32f = 6,    // IEEE float, 0.0 = black, 1.0 = white
};

enum TStoreLocation : uint8_t { slInMemory = 0, slTempFile = 1, slPlatformBitmap = 2 };

enum TMonoConversion : uint8_t { mcOrderedDither = 0, mcThreshold = 1 };

// AccessMode bits: only rows of a file-backed store care about them.
inline constexpr uint8_t amRead = 1;
inline constexpr uint8_t amWrite = 2;

struct TBgr {
  uint8_t B = 0, G = 0, R = 0;
  friend bool operator==(const TBgr&, const TBgr&) = default;
};

// Raised for a store that cannot exist (size beyond 64-bit sanity, pf32f on
// the platform store, no temporary folder). Heap exhaustion stays std::bad_alloc.
class ERasterError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

int BitsPerPixel(TPixelFormat Format);

// Bytes of one row, aligned to 4 bytes. Computed in 64 bits so that absurd
// widths can be refused before anything is allocated.
int64_t RowLenFor(int64_t Width, TPixelFormat Format);

// Where slTempFile stores go; empty = the system temporary folder.
std::string& RasterTempFolder();

// The byte a new in-memory store is set to before anyone writes it, or -1
// (the default) to leave it as the heap gives it. Loading a file twice with
// two different bytes here shows every pixel its reader leaves unwritten.
int& FreshStoreByte();

// Available physical memory / 2, or 32 MiB when the system reports none.
int64_t DefaultMemoryThreshold();

// Rows of one temporary file; owns (and deletes) the file.
class TRasterFileBuffer {
public:
  TRasterFileBuffer() = default;
  ~TRasterFileBuffer();
  TRasterFileBuffer(const TRasterFileBuffer&) = delete;
  TRasterFileBuffer& operator=(const TRasterFileBuffer&) = delete;

  // Creates a file of Size bytes in Folder (system temp when empty). False on failure.
  bool Create(const std::string& Folder, int64_t Size);
  // Address of Length bytes at Offset, valid until the next Map or Release.
  // Releases the rows held first; throws ERasterError when that write-back
  // or the read of the new row fails.
  uint8_t* Map(int64_t Offset, int Length, uint8_t Access);
  // Writes back rows taken with write access, newest first, and frees them.
  // Throws ERasterError when a row cannot be written (a full disk): its
  // pixels are lost.
  void ReleaseRows();
  // Drops the rows unwritten, closes and deletes the file.
  void Release() noexcept;
  // Copies Length bytes at Offset from Source's file; whole-file copies use the
  // system's file copy, others go in 1 MiB chunks.
  bool CopyFrom(TRasterFileBuffer& Source, int64_t Offset, int64_t Length);
  // Exchanges files and rows with Other.
  void Swap(TRasterFileBuffer& Other) noexcept;

  const std::string& FileName() const { return FFileName; }
  bool IsOpen() const { return FFd >= 0; }

private:
  struct TRow {
    int64_t Offset;
    int Length;
    std::unique_ptr<uint8_t[]> Copy;
    uint8_t Access;
  };
  std::string FFileName;
  int FFd = -1;
  int64_t FFileSize = 0;
  std::vector<TRow> FRows;
  // The last released row copy, reused by the next Map of the same length.
  std::unique_ptr<uint8_t[]> FSpare;
  int FSpareLength = 0;

  bool CopyWholeFile(TRasterFileBuffer& Source);
  bool CopyInChunks(TRasterFileBuffer& Source, int64_t Offset, int64_t Length);
};

class TBaseRasterBitmap {
public:
  virtual ~TBaseRasterBitmap() = default;
  virtual uint8_t* Scanline(int Row) = 0;
  virtual int BitCount() const = 0;
  virtual int Height() const = 0;
  virtual int Width() const = 0;
  virtual TPixelFormat PixelFormat() const = 0;
  virtual int RowLen() const = 0;
  virtual void Allocate(int Width, int Height, TPixelFormat Format) = 0;
  virtual void Assign(const TBaseRasterBitmap& Source) = 0;
};

class TAlphaMask;

class TRasterBitmap : public TBaseRasterBitmap {
public:
  TRasterBitmap();
  ~TRasterBitmap() override;
  TRasterBitmap(const TRasterBitmap&) = delete;
  TRasterBitmap& operator=(const TRasterBitmap&) = delete;

  // Row 0 is the top for every location. For slTempFile the address is valid
  // only until the next Scanline call on this buffer. Rows are not checked.
  uint8_t* Scanline(int Row) override;
  const uint8_t* Scanline(int Row) const { return const_cast<TRasterBitmap*>(this)->Scanline(Row); }
  int BitCount() const override { return FBitCount; }
  int Height() const override { return FHeight; }
  int Width() const override { return FWidth; }
  TPixelFormat PixelFormat() const override { return FPixelFormat; }
  int RowLen() const override { return FRowLen; }
  // Throws ERasterError when RowLen x Height cannot be a store (beyond
  // MaxStoreBytes, pf32f on the platform store) and std::bad_alloc when the
  // heap refuses it. Whatever fails, the buffer is left empty (0 x 0,
  // pfNoFormat, no alpha channel) in the location it had before the call, so
  // that no caller meets a size without rows behind it.
  void Allocate(int Width, int Height, TPixelFormat Format) override;
  // Allocate for readers that report failure themselves: false, and the buffer
  // empty, when the store cannot be had or the size gives no pixels.
  bool TryAllocate(int Width, int Height, TPixelFormat Format);
  void Assign(const TBaseRasterBitmap& Source) override;

  bool HasPixels() const;
  int64_t StoreSize() const { return int64_t(FRowLen) * (FHeight > 0 ? FHeight : 0); }

  void SetWidth(int Value);
  void SetHeight(int Value);
  void ResizeCanvas(int NewWidth, int NewHeight, double FillValue, int AlphaFill,
                    int HorizontalAlign, int VerticalAlign);

  TBgr GetPixelRGB(int X, int Y) const;
  void Fill(double Value);
  void FillRect(int Left, int Top, int Right, int Bottom, double Value);
  void CopyRectTo(TRasterBitmap& Dest, int SrcX, int SrcY, int DstX, int DstY, int Width,
                  int Height) const;
  void ConvertPixelFormat(TPixelFormat NewFormat);

  // Palette: 256 entries, meaningful for pf8idx only.
  TBgr* Palette() { return FPalette.data(); }
  const TBgr* Palette() const { return FPalette.data(); }
  int PaletteUsed() const { return FPaletteUsed; }

  TRasterBitmap& AlphaChannel();
  bool HasAlphaChannel() const { return FAlphaChannel != nullptr; }
  void RemoveAlphaChannel();
  bool IsAlpha() const { return FIsAlpha; }
  bool AlphaFull() const { return FAlphaFull; }
  // Alpha channel from a mask (nullptr fills it opaque) and back. On an image
  // both work on its alpha channel; on an alpha channel, or on a buffer
  // without one, on the buffer itself.
  void AlphaFromMask(const TAlphaMask* Mask);
  void MaskFromAlpha(TAlphaMask& Mask) const;

  TStoreLocation Location() const { return FLocation; }
  void SetLocation(TStoreLocation Value);
  // Changed only through a TAccessScope, so that no exit leaves it changed.
  uint8_t AccessMode() const { return FAccessMode; }
  TMonoConversion MonoConversion() const { return FMonoConversion; }
  void SetMonoConversion(TMonoConversion Value) { FMonoConversion = Value; }
  int64_t MemoryThreshold() const { return FMemoryThreshold; }
  void SetMemoryThreshold(int64_t Value) { FMemoryThreshold = Value; }
  TRasterFileBuffer& FileBuffer() { return FFileBuffer; }
  // Makes the buffer a view on Block (rows bottom-up, RowLen-aligned), not owned.
  void AttachMemory(uint8_t* Block, int Width, int Height, TPixelFormat Format);
  // Writes back and frees the rows of a file-backed store.
  void ReleaseFileRows();
  // Moves Source's pixels, size, format, palette and location into this
  // buffer and leaves Source empty; both alpha channels stay where they are.
  void TakeStoreFrom(TRasterBitmap& Source);

  // Largest store any buffer will take (a sanity ceiling, not a memory estimate).
  static constexpr int64_t MaxStoreBytes = int64_t(1) << 34;

private:
  friend class TAccessScope;
  // A scratch buffer that inherits the threshold and location of its owner.
  TRasterBitmap(int64_t MemoryThreshold, TStoreLocation Location);
  void SetSizeAndBuildStore(int Width, int Height, TPixelFormat Format);
  void FreeStore();
  void DropBlock();
  void BuildStore();
  void BuildPlatformStore();
  void ClearSize();
  void CopyRowsFrom(TRasterBitmap& Source, int Rows, int Bytes);
  void CopyRowsByScanline(TBaseRasterBitmap& Source, int Rows, int Bytes);
  void Reshape(int NewWidth, int NewHeight);
  TRasterBitmap& AlphaTarget();

  uint8_t FAccessMode = amRead | amWrite;
  TRasterFileBuffer FFileBuffer;
  int FWidth = 0;
  int FHeight = 0;
  int FBitCount = 0;
  int FRowLen = 0;
  TPixelFormat FPixelFormat = pfNoFormat;
  std::array<TBgr, 256> FPalette{};
  int FPaletteUsed = 0;
  std::unique_ptr<TRasterBitmap> FAlphaChannel;
  bool FIsAlpha = false;
  uint8_t* FBlock = nullptr;           // slInMemory store
  std::vector<uint8_t> FPlatformStore; // slPlatformBitmap store
  std::vector<uint8_t*> FRowTable;     // slPlatformBitmap row addresses
  TStoreLocation FLocation = slTempFile;
  bool FAlphaFull = false;
  bool FBlockNotOwned = false;
  int64_t FBlockCapacity = 0;
  int64_t FMemoryThreshold;
  TMonoConversion FMonoConversion = mcThreshold;
};

// Sets Bitmap's access mode for the scope's life and restores the previous one.
class TAccessScope {
public:
  TAccessScope(TRasterBitmap& Bitmap, uint8_t Mode);
  ~TAccessScope();
  TAccessScope(const TAccessScope&) = delete;
  TAccessScope& operator=(const TAccessScope&) = delete;

private:
  TRasterBitmap& FBitmap;
  uint8_t FSaved;
};

// How readers deliver transparency: 1 or 8 bits per pixel, rows bottom-up.
class TAlphaMask {
public:
  void Allocate(int Width, int Height, int Bits);
  void Fill(uint8_t Value);
  uint8_t* Row(int Y); // 0 = top
  const uint8_t* Row(int Y) const;
  void SetPixel(int X, int Y, uint8_t Value);
  uint8_t GetPixel(int X, int Y) const;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int Bits() const { return FBits; }
  int RowLen() const { return FRowLen; }
  bool Full() const { return FBits == 1 || FFull; }
  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Right() const { return FRight; }
  int Bottom() const { return FBottom; }
  // For readers that write rows directly: they clear Full when a pixel may not be opaque.
  void SetFull(bool Value) { FFull = Value; }
  // Recomputes the bounding box and Full from rows written directly.
  void Measure();

private:
  int FWidth = 0, FHeight = 0, FBits = 0, FRowLen = 0;
  std::vector<uint8_t> FData;
  int FLeft = INT32_MAX, FTop = INT32_MAX, FRight = 0, FBottom = 0;
  bool FFull = false;
};

} // namespace vellora
