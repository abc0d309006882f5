// The raster buffer's store: in memory, in a temporary file or as a
// platform bitmap, and the moves of pixels between stores.

#include "raster/RasterBitmap.h"

#include "platform/SystemInfo.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vellora {

namespace {

// Indexed by the TPixelFormat value, so its order has to follow the enumeration.
constexpr int FormatBits[] = {0, 1, 8, 8, 16, 24, 32};

} // namespace

TAccessScope::TAccessScope(TRasterBitmap& Bitmap, uint8_t Mode)
    : FBitmap(Bitmap), FSaved(Bitmap.AccessMode()) {
  Bitmap.FAccessMode = Mode;
}

TAccessScope::~TAccessScope() {
  FBitmap.FAccessMode = FSaved;
}

int BitsPerPixel(TPixelFormat Format) {
  return Format <= pf32f ? FormatBits[Format] : 0;
}

int64_t RowLenFor(int64_t Width, TPixelFormat Format) {
  if (Width <= 0) return 0;
  // The deepest format has 32 bits, so a larger width could overflow the product below. The result
  // INT64_MAX makes SetSizeAndBuildStore and AttachMemory refuse the size.
  if (Width > (INT64_MAX - 31) / 32) return INT64_MAX;
  // Ten pixels of pf24bgr are 240 bits: 271 / 32 = 8 words, so 32 bytes with two of padding.
  return (Width * BitsPerPixel(Format) + 31) / 32 * 4;
}

std::string& RasterTempFolder() {
  static std::string Folder;
  return Folder;
}

int& FreshStoreByte() {
  static int Byte = -1;
  return Byte;
}

int64_t DefaultMemoryThreshold() {
  int64_t Available = AvailablePhysicalMemory();
  return Available > 0 ? Available / 2 : 33554432;
}

TRasterBitmap::TRasterBitmap() : FMemoryThreshold(DefaultMemoryThreshold()) {}

TRasterBitmap::TRasterBitmap(int64_t MemoryThreshold, TStoreLocation Location)
    : FLocation(Location), FMemoryThreshold(MemoryThreshold) {}

TRasterBitmap::~TRasterBitmap() {
  FreeStore();
}

// Memory given to AttachMemory belongs to the caller and is only forgotten here.
void TRasterBitmap::DropBlock() {
  if (!FBlockNotOwned) std::free(FBlock);
  FBlock = nullptr;
  FBlockNotOwned = false;
  FBlockCapacity = 0;
}

// Leaves size and format as they were, so unless the buffer is being destroyed the caller must
// clear or overwrite them at once.
void TRasterBitmap::FreeStore() {
  FFileBuffer.Release();
  DropBlock();
  FPlatformStore = {};
  FRowTable = {};
}

void TRasterBitmap::ClearSize() {
  FWidth = FHeight = FBitCount = FRowLen = 0;
  FPixelFormat = pfNoFormat;
  FPaletteUsed = 0;
}

bool TRasterBitmap::HasPixels() const {
  switch (FLocation) {
  case slInMemory:
    return FBlock != nullptr;
  case slTempFile:
    return FFileBuffer.IsOpen();
  case slPlatformBitmap:
    return !FRowTable.empty();
  }
  return false;
}

uint8_t* TRasterBitmap::Scanline(int Row) {
  switch (FLocation) {
  case slInMemory:
    // Rows are bottom-up so that the block can be handed to DIB routines unchanged.
    return FBlock ? FBlock + int64_t(FHeight - 1 - Row) * FRowLen : nullptr;
  // File rows are stored top-down, unlike the memory block, where row 0 of three starts at 2 x
  // FRowLen.
  case slTempFile:
    return FFileBuffer.Map(int64_t(Row) * FRowLen, FRowLen, FAccessMode);
  case slPlatformBitmap:
    return FRowTable.empty() ? nullptr : FRowTable[size_t(Row)];
  }
  return nullptr;
}

void TRasterBitmap::Allocate(int Width, int Height, TPixelFormat Format) {
  // BuildStore may change FLocation before the heap refuses, so the location asked for is kept for
  // the failure path.
  const TStoreLocation Asked = FLocation;
  try {
    SetSizeAndBuildStore(Width, Height, Format);
  } catch (...) {
    FAlphaChannel.reset();
    FreeStore();
    ClearSize();
    FLocation = Asked;
    throw;
  }
}

void TRasterBitmap::SetSizeAndBuildStore(int Width, int Height, TPixelFormat Format) {
  FAlphaChannel.reset();
  FFileBuffer.Release();
  FPlatformStore = {};
  FRowTable = {};
  // An owned block stays, because BuildStore may reuse it; an attached one must go, or the new
  // image could be written into the caller's memory.
  if (FBlockNotOwned) DropBlock();
  FWidth = Width;
  FHeight = Height;
  FPixelFormat = Format <= pf32f ? Format : pfNoFormat;
  FBitCount = BitsPerPixel(FPixelFormat);
  FRowLen = 0;
  FPaletteUsed = 0;
  FAlphaFull = false;
  if (Width <= 0 || Height <= 0 || FPixelFormat == pfNoFormat) {
    DropBlock();
    return;
  }
  int64_t RowLen = RowLenFor(Width, FPixelFormat);
  // The row length is tested first so that the product stays within 64 bits: two factors below
  // 2^31 give less than 2^62.
  if (RowLen > INT32_MAX || RowLen * Height > MaxStoreBytes)
    throw ERasterError("Image too large: " + std::to_string(Width) + " x " +
                       std::to_string(Height) + " pixels");
  FRowLen = int(RowLen);
  if (FPixelFormat == pf8idx) FPaletteUsed = 256;
  BuildStore();
}

void TRasterBitmap::BuildStore() {
  int64_t Size = StoreSize();
  // The size decides between file and memory. A size equal to the threshold meets neither test and
  // keeps the location it has; platform stores are left out.
  if (FLocation == slTempFile && Size < FMemoryThreshold) FLocation = slInMemory;
  if (FLocation == slInMemory && Size > FMemoryThreshold) FLocation = slTempFile;
  if (FLocation == slTempFile) {
    DropBlock();
    if (FFileBuffer.Create(RasterTempFolder(), Size)) return;
    // Without a temporary file the store falls back to memory, even above the threshold.
    FLocation = slInMemory;
  }
  if (FLocation == slPlatformBitmap) {
    DropBlock();
    BuildPlatformStore();
    return;
  }
  // A new store's content is undefined, so a block that holds it already is
  // kept: first use of fresh pages costs far more than the copy it avoids.
  if (!FBlock || Size > FBlockCapacity || Size < FBlockCapacity / 2) {
    DropBlock();
    FBlock = static_cast<uint8_t*>(std::malloc(size_t(Size)));
    if (!FBlock) throw std::bad_alloc();
    FBlockCapacity = Size;
  }
  if (FreshStoreByte() >= 0) std::memset(FBlock, FreshStoreByte(), size_t(Size));
}

void TRasterBitmap::BuildPlatformStore() {
  if (FPixelFormat == pf32f)
    throw ERasterError("pf32f pixel format not allowed when Location=slPlatformBitmap");
  // Changes the format the caller asked for, so callers have to read PixelFormat and RowLen back.
  // It must precede the sizing below, which uses FRowLen.
  if (FPixelFormat == pf16gray) {
    FPixelFormat = pf8gray;
    FBitCount = 8;
    FRowLen = int(RowLenFor(FWidth, pf8gray));
  }
  FPlatformStore.resize(size_t(StoreSize()));
  FRowTable.resize(size_t(FHeight));
  for (int Row = 0; Row < FHeight; ++Row)
    FRowTable[size_t(Row)] = FPlatformStore.data() + int64_t(FHeight - 1 - Row) * FRowLen;
}

void TRasterBitmap::TakeStoreFrom(TRasterBitmap& Source) {
  if (&Source == this) return;
  // This buffer's stores are emptied first, so the swaps leave Source with no pixels. On the
  // buffer itself this would destroy the image, hence the test above.
  FreeStore();
  FWidth = Source.FWidth;
  FHeight = Source.FHeight;
  FBitCount = Source.FBitCount;
  FRowLen = Source.FRowLen;
  FPixelFormat = Source.FPixelFormat;
  FPalette = Source.FPalette;
  FPaletteUsed = Source.FPaletteUsed;
  FLocation = Source.FLocation;
  FAlphaFull = Source.FAlphaFull;
  FFileBuffer.Swap(Source.FFileBuffer);
  std::swap(FBlock, Source.FBlock);
  std::swap(FBlockNotOwned, Source.FBlockNotOwned);
  std::swap(FBlockCapacity, Source.FBlockCapacity);
  FPlatformStore.swap(Source.FPlatformStore);
  FRowTable.swap(Source.FRowTable);
  Source.ClearSize();
  Source.FAlphaFull = false;
}

void TRasterBitmap::ReleaseFileRows() {
  FFileBuffer.ReleaseRows();
}

void TRasterBitmap::AttachMemory(uint8_t* Block, int Width, int Height, TPixelFormat Format) {
  // Drops the old store and alpha channel first, so refused arguments leave an empty buffer,
  // whether by return or by exception.
  Allocate(0, 0, pfNoFormat);
  int64_t RowLen = RowLenFor(Width, Format);
  if (!Block || Width <= 0 || Height <= 0 || Format == pfNoFormat || Format > pf32f) return;
  if (RowLen > INT32_MAX || RowLen * Height > MaxStoreBytes)
    throw ERasterError("Image too large: " + std::to_string(Width) + " x " +
                       std::to_string(Height) + " pixels");
  FWidth = Width;
  FHeight = Height;
  FPixelFormat = Format;
  FBitCount = BitsPerPixel(Format);
  FRowLen = int(RowLen);
  FPaletteUsed = Format == pf8idx ? 256 : 0;
  FLocation = slInMemory;
  FBlock = Block;
  FBlockNotOwned = true;
  FBlockCapacity = RowLen * Height;
}

void TRasterBitmap::CopyRowsFrom(TRasterBitmap& Source, int Rows, int Bytes) {
  if (!Source.HasPixels() || !HasPixels()) return;
  TAccessScope ReadSource(Source, amRead);
  TAccessScope WriteTarget(*this, amWrite);
  // A file-to-file copy moves bytes without looking at rows, so it is right only when both files
  // have the same row length.
  bool WholeRows = Bytes == FRowLen && Bytes == Source.FRowLen;
  if (FLocation == slTempFile && Source.FLocation == slTempFile && WholeRows &&
      FFileBuffer.CopyFrom(Source.FFileBuffer, 0, int64_t(Rows) * FRowLen))
    return;
  CopyRowsByScanline(Source, Rows, Bytes);
  Source.ReleaseFileRows();
  // Target rows still held are written back here, so a full disk is reported by the copy itself
  // and not by a later access.
  ReleaseFileRows();
}

// A pf16gray row meets a pf8gray one only where the platform store narrowed
// the format; the high byte is the grey value there.
void TRasterBitmap::CopyRowsByScanline(TBaseRasterBitmap& Source, int Rows, int Bytes) {
  bool Narrow = Source.PixelFormat() == pf16gray && FPixelFormat == pf8gray;
  for (int Row = 0; Row < Rows; ++Row) {
    const uint8_t* From = Source.Scanline(Row);
    uint8_t* To = Scanline(Row);
    if (!From || !To) return;
    if (!Narrow) {
      std::memcpy(To, From, size_t(Bytes));
      continue;
    }
    // The word 0x1234 is stored as 0x34, 0x12, so the odd byte 0x12 is the grey.
    for (int X = 0; X < FWidth; ++X) To[X] = From[2 * X + 1];
  }
}

void TRasterBitmap::Assign(const TBaseRasterBitmap& Source) {
  if (&Source == this) return;
  auto* Raster = dynamic_cast<const TRasterBitmap*>(&Source);
  auto& Mutable = const_cast<TBaseRasterBitmap&>(Source);
  // Allocate drops the alpha channel, which may be the source itself.
  std::unique_ptr<TRasterBitmap> KeptSource;
  if (Raster && Raster == FAlphaChannel.get()) KeptSource = std::move(FAlphaChannel);
  // On a platform store this may narrow pf16gray, so the copies below take their length from the
  // new FRowLen.
  Allocate(Source.Width(), Source.Height(), Source.PixelFormat());
  if (Raster) {
    CopyRowsFrom(const_cast<TRasterBitmap&>(*Raster), FHeight, FRowLen);
  } else if (HasPixels()) {
    TAccessScope WriteOnly(*this, amWrite);
    CopyRowsByScanline(Mutable, FHeight, std::min(FRowLen, Source.RowLen()));
    ReleaseFileRows();
  }
  if (!Raster) return;
  if (Raster->FAlphaChannel && !FIsAlpha) {
    // The channel is created first so that Assign has a target; the recursion ends there because
    // an alpha channel has none of its own.
    AlphaChannel();
    FAlphaChannel->Assign(*Raster->FAlphaChannel);
  }
  std::copy_n(Raster->FPalette.begin(), std::clamp(Raster->FPaletteUsed, 0, 256), FPalette.begin());
  if (FLocation == slPlatformBitmap) FAlphaFull = Raster->FAlphaFull;
  FMonoConversion = Raster->FMonoConversion;
}

void TRasterBitmap::SetLocation(TStoreLocation Value) {
  if (Value == FLocation || Value > slPlatformBitmap) return;
  if (!HasPixels()) {
    FLocation = Value;
    return;
  }
  if (Value == slPlatformBitmap && FPixelFormat == pf32f)
    throw ERasterError("pf32f pixel format not allowed when Location=slPlatformBitmap");
  // The request is explicit: the size threshold must not send the store back.
  TRasterBitmap Moved(Value == slTempFile ? 0 : INT64_MAX, Value);
  // Built apart from this buffer, so a failed allocation or copy throws while the old store is
  // still in place.
  Moved.Allocate(FWidth, FHeight, FPixelFormat);
  Moved.CopyRowsFrom(*this, FHeight, std::min(FRowLen, Moved.FRowLen));
  // TakeStoreFrom overwrites the flag and the palette with those of Moved, which received only the
  // pixels.
  bool Full = FAlphaFull;
  auto Palette = FPalette;
  TakeStoreFrom(Moved);
  FPalette = Palette;
  FAlphaFull = Full;
}

bool TRasterBitmap::TryAllocate(int Width, int Height, TPixelFormat Format) {
  try {
    Allocate(Width, Height, Format);
  } catch (const ERasterError&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Allocate accepts a zero or negative size and an unknown format without throwing, so success is
  // read from the result. The format is not compared: a platform store may have narrowed it.
  return HasPixels() && FWidth == Width && FHeight == Height;
}

} // namespace vellora
