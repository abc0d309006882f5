#include "raster/RasterBitmap.h"

#include "platform/SystemInfo.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vellora {

namespace {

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
  if (Width > (INT64_MAX - 31) / 32) return INT64_MAX;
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

void TRasterBitmap::DropBlock() {
  if (!FBlockNotOwned) std::free(FBlock);
  FBlock = nullptr;
  FBlockNotOwned = false;
  FBlockCapacity = 0;
}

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
  case slTempFile:
    return FFileBuffer.Map(int64_t(Row) * FRowLen, FRowLen, FAccessMode);
  case slPlatformBitmap:
    return FRowTable.empty() ? nullptr : FRowTable[size_t(Row)];
  }
  return nullptr;
}

void TRasterBitmap::Allocate(int Width, int Height, TPixelFormat Format) {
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
  if (RowLen > INT32_MAX || RowLen * Height > MaxStoreBytes)
    throw ERasterError("Image too large: " + std::to_string(Width) + " x " +
                       std::to_string(Height) + " pixels");
  FRowLen = int(RowLen);
  if (FPixelFormat == pf8idx) FPaletteUsed = 256;
  BuildStore();
}

void TRasterBitmap::BuildStore() {
  int64_t Size = StoreSize();
  if (FLocation == slTempFile && Size < FMemoryThreshold) FLocation = slInMemory;
  if (FLocation == slInMemory && Size > FMemoryThreshold) FLocation = slTempFile;
  if (FLocation == slTempFile) {
    DropBlock();
    if (FFileBuffer.Create(RasterTempFolder(), Size)) return;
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
  bool WholeRows = Bytes == FRowLen && Bytes == Source.FRowLen;
  if (FLocation == slTempFile && Source.FLocation == slTempFile && WholeRows &&
      FFileBuffer.CopyFrom(Source.FFileBuffer, 0, int64_t(Rows) * FRowLen))
    return;
  CopyRowsByScanline(Source, Rows, Bytes);
  Source.ReleaseFileRows();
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
  Moved.Allocate(FWidth, FHeight, FPixelFormat);
  Moved.CopyRowsFrom(*this, FHeight, std::min(FRowLen, Moved.FRowLen));
  bool Full = FAlphaFull;
  auto Palette = FPalette;
  TakeStoreFrom(Moved);
  FPalette = Palette;
  FAlphaFull = Full;
}

// New pixels of a grown store are undefined; the top-left part is kept.
void TRasterBitmap::Reshape(int NewWidth, int NewHeight) {
  bool Grown = NewWidth > FWidth || NewHeight > FHeight;
  TRasterBitmap Resized(FMemoryThreshold, FLocation);
  Resized.Allocate(NewWidth, NewHeight, FPixelFormat);
  Resized.CopyRowsFrom(*this, std::min(FHeight, NewHeight), std::min(FRowLen, Resized.FRowLen));
  bool Full = FAlphaFull && !Grown;
  auto Palette = FPalette;
  TakeStoreFrom(Resized);
  FPalette = Palette;
  FAlphaFull = Full;
  if (FAlphaChannel) FAlphaChannel->Reshape(NewWidth, NewHeight);
}

void TRasterBitmap::SetWidth(int Value) {
  if (!HasPixels())
    FWidth = Value;
  else if (Value != FWidth)
    Reshape(Value, FHeight);
}

void TRasterBitmap::SetHeight(int Value) {
  if (!HasPixels())
    FHeight = Value;
  else if (Value != FHeight)
    Reshape(FWidth, Value);
}

namespace {

// Where the kept part starts in the old image (Shrink) or the old image in the new one.
int AlignedOffset(int Difference, int Align) {
  return Align == 1 ? Difference / 2 : Align == 2 ? Difference : 0;
}

} // namespace

void TRasterBitmap::ResizeCanvas(int NewWidth, int NewHeight, double FillValue, int AlphaFill,
                                 int HorizontalAlign, int VerticalAlign) {
  if (!HasPixels()) {
    FWidth = NewWidth;
    FHeight = NewHeight;
    return;
  }
  bool Grown = NewWidth > FWidth || NewHeight > FHeight;
  TRasterBitmap Resized(FMemoryThreshold, FLocation);
  Resized.Allocate(NewWidth, NewHeight, FPixelFormat);
  if (Grown) Resized.Fill(FillValue);
  // Only with rows on both sides are all four sizes positive, so that their
  // differences cannot overflow.
  if (Resized.HasPixels()) {
    int SrcX = AlignedOffset(std::max(FWidth - NewWidth, 0), HorizontalAlign);
    int SrcY = AlignedOffset(std::max(FHeight - NewHeight, 0), VerticalAlign);
    int DstX = AlignedOffset(std::max(NewWidth - FWidth, 0), HorizontalAlign);
    int DstY = AlignedOffset(std::max(NewHeight - FHeight, 0), VerticalAlign);
    CopyRectTo(Resized, SrcX, SrcY, DstX, DstY, std::min(FWidth, NewWidth),
               std::min(FHeight, NewHeight));
  }
  bool Full = FAlphaFull && (!Grown || Resized.FAlphaFull);
  auto Palette = FPalette;
  TakeStoreFrom(Resized);
  FPalette = Palette;
  FAlphaFull = Full;
  if (FAlphaChannel)
    FAlphaChannel->ResizeCanvas(NewWidth, NewHeight, AlphaFill, 0, HorizontalAlign, VerticalAlign);
}

TBgr TRasterBitmap::GetPixelRGB(int X, int Y) const {
  const uint8_t* Row = HasPixels() ? Scanline(Y) : nullptr;
  if (!Row) return {};
  auto Grey = [](uint8_t V) { return TBgr{V, V, V}; };
  switch (FPixelFormat) {
  case pf1bw:
    return Grey(Row[X >> 3] & (0x80 >> (X & 7)) ? 255 : 0);
  case pf8idx:
    return FPalette[Row[X]];
  case pf8gray:
    return Grey(Row[X]);
  case pf16gray:
    return Grey(Row[2 * X + 1]);
  case pf24bgr:
    return TBgr{Row[3 * X], Row[3 * X + 1], Row[3 * X + 2]};
  case pf32f: {
    float V;
    std::memcpy(&V, Row + 4 * X, 4);
    // Clamped: a float outside 0..1 (or NaN) has no byte form.
    return Grey(V > 0 ? uint8_t(std::min(V, 1.0f) * 255) : 0);
  }
  case pfNoFormat:
    break;
  }
  return {};
}

namespace {

// The integer a fill value stands for; values beyond 64 bits become 0.
int64_t FillInteger(double Value) {
  return std::isfinite(Value) && std::fabs(Value) < 9.2e18 ? int64_t(Value) : 0;
}

// The bytes of one pixel of Format filled with Value.
int FillPixel(TPixelFormat Format, double Value, uint8_t* Pixel) {
  int64_t Integer = FillInteger(Value);
  switch (Format) {
  case pf1bw:
    Pixel[0] = Integer > 0 ? 255 : 0;
    return 1;
  case pf8idx:
  case pf8gray:
    Pixel[0] = uint8_t(Integer);
    return 1;
  case pf16gray:
    Pixel[0] = uint8_t(Integer);
    Pixel[1] = uint8_t(Integer >> 8);
    return 2;
  case pf24bgr:
    // A colour number holds red in its low byte.
    Pixel[0] = uint8_t(Integer >> 16);
    Pixel[1] = uint8_t(Integer >> 8);
    Pixel[2] = uint8_t(Integer);
    return 3;
  case pf32f: {
    float V = float(Value);
    std::memcpy(Pixel, &V, 4);
    return 4;
  }
  case pfNoFormat:
    break;
  }
  return 0;
}

bool IsWhite(TPixelFormat Format, double Value) {
  if (Format == pf32f) return Value == 1.0;
  uint8_t Pixel[4];
  int Bytes = FillPixel(Format, Value, Pixel);
  return Bytes > 0 && std::all_of(Pixel, Pixel + Bytes, [](uint8_t B) { return B == 255; });
}

void SetBits(uint8_t* Row, int First, int Last, bool White) {
  for (int X = First; X <= Last; ++X) {
    uint8_t Bit = uint8_t(0x80 >> (X & 7));
    Row[X >> 3] = White ? Row[X >> 3] | Bit : Row[X >> 3] & ~Bit;
  }
}

// Repeats one pixel of Size bytes Count times.
void FillPixels(uint8_t* To, const uint8_t* Pixel, int Size, int Count) {
  if (Size == 1) {
    std::memset(To, Pixel[0], size_t(Count));
    return;
  }
  for (int I = 0; I < Count; ++I, To += Size) std::memcpy(To, Pixel, size_t(Size));
}

} // namespace

void TRasterBitmap::Fill(double Value) {
  if (!HasPixels()) return;
  uint8_t Pixel[4];
  int Size = FillPixel(FPixelFormat, Value, Pixel);
  std::vector<uint8_t> Pattern(size_t(FRowLen), 0);
  FillPixels(Pattern.data(), Pixel, Size, Size == 1 ? FRowLen : FWidth);
  {
    TAccessScope WriteOnly(*this, amWrite);
    for (int Row = 0; Row < FHeight; ++Row)
      std::memcpy(Scanline(Row), Pattern.data(), Pattern.size());
  }
  FAlphaFull = IsWhite(FPixelFormat, Value);
}

void TRasterBitmap::FillRect(int Left, int Top, int Right, int Bottom, double Value) {
  if (!HasPixels()) return;
  Left = std::max(Left, 0);
  Top = std::max(Top, 0);
  Right = std::min(Right, FWidth - 1);
  Bottom = std::min(Bottom, FHeight - 1);
  if (Left > Right || Top > Bottom) return;
  uint8_t Pixel[4];
  int Size = FillPixel(FPixelFormat, Value, Pixel);
  for (int Row = Top; Row <= Bottom; ++Row) {
    uint8_t* Line = Scanline(Row);
    if (FPixelFormat == pf1bw)
      SetBits(Line, Left, Right, Pixel[0] != 0);
    else
      FillPixels(Line + int64_t(Left) * Size, Pixel, Size, Right - Left + 1);
  }
}

namespace {

// Copies Count bits from bit SrcBit of Src to bit DstBit of Dst, most
// significant bit first, touching no destination bit outside the range.
void CopyBits(const uint8_t* Src, int64_t SrcBit, uint8_t* Dst, int64_t DstBit, int64_t Count) {
  auto Bit = [&](int64_t I) { return (Src[I >> 3] >> (7 - (I & 7))) & 1; };
  auto Put = [&](int64_t I, int V) {
    uint8_t Mask = uint8_t(0x80 >> (I & 7));
    Dst[I >> 3] = V ? Dst[I >> 3] | Mask : Dst[I >> 3] & ~Mask;
  };
  for (; Count > 0 && (DstBit & 7); --Count) Put(DstBit++, Bit(SrcBit++));
  int Shift = int(SrcBit & 7);
  for (; Count >= 8; Count -= 8, SrcBit += 8, DstBit += 8) {
    const uint8_t* From = Src + (SrcBit >> 3);
    Dst[DstBit >> 3] = Shift ? uint8_t(From[0] << Shift | From[1] >> (8 - Shift)) : From[0];
  }
  for (; Count > 0; --Count) Put(DstBit++, Bit(SrcBit++));
}

void ExpandBits(const uint8_t* Src, int64_t SrcBit, uint8_t* Dst, int Count) {
  for (int I = 0; I < Count; ++I, ++SrcBit, Dst += 3) {
    uint8_t V = (Src[SrcBit >> 3] >> (7 - (SrcBit & 7))) & 1 ? 255 : 0;
    Dst[0] = Dst[1] = Dst[2] = V;
  }
}

// Narrows one axis of a copy to what both buffers hold.
void ClipAxis(int& Src, int& Dst, int& Count, int SrcSize, int DstSize) {
  if (Dst < 0) {
    Src -= Dst;
    Count += Dst;
    Dst = 0;
  }
  Src = std::clamp(Src, 0, std::max(SrcSize, 0));
  Dst = std::clamp(Dst, 0, std::max(DstSize, 0));
  Count = std::min({Count, SrcSize - Src, DstSize - Dst});
}

} // namespace

void TRasterBitmap::CopyRectTo(TRasterBitmap& Dest, int SrcX, int SrcY, int DstX, int DstY,
                               int Width, int Height) const {
  TPixelFormat To = Dest.FPixelFormat;
  bool Bits = FPixelFormat == pf1bw && (To == pf1bw || To == pf24bgr);
  bool Bytes = FPixelFormat == To && FPixelFormat >= pf8idx && FPixelFormat <= pf32f;
  if ((!Bits && !Bytes) || !HasPixels() || !Dest.HasPixels()) return;
  ClipAxis(SrcX, DstX, Width, FWidth, Dest.FWidth);
  ClipAxis(SrcY, DstY, Height, FHeight, Dest.FHeight);
  if (Width <= 0 || Height <= 0) return;
  // Staging the source row lets a buffer copy onto itself and keeps one
  // file row of each buffer mapped at a time.
  std::vector<uint8_t> Staged(static_cast<size_t>(FRowLen));
  bool Upward = &Dest == this && DstY > SrcY;
  int PixelBytes = FBitCount / 8;
  for (int I = 0; I < Height; ++I) {
    int Row = Upward ? Height - 1 - I : I;
    std::memcpy(Staged.data(), Scanline(SrcY + Row), Staged.size());
    uint8_t* Line = Dest.Scanline(DstY + Row);
    if (Bytes)
      std::memcpy(Line + int64_t(DstX) * PixelBytes, Staged.data() + int64_t(SrcX) * PixelBytes,
                  size_t(Width) * PixelBytes);
    else if (To == pf1bw)
      CopyBits(Staged.data(), SrcX, Line, DstX, Width);
    else
      ExpandBits(Staged.data(), SrcX, Line + int64_t(DstX) * 3, Width);
  }
}

TRasterBitmap& TRasterBitmap::AlphaChannel() {
  if (FIsAlpha) throw ERasterError("An alpha channel has no alpha channel");
  if (FAlphaChannel) return *FAlphaChannel;
  std::unique_ptr<TRasterBitmap> Alpha(
      new TRasterBitmap(FMemoryThreshold, FLocation == slPlatformBitmap ? slInMemory : FLocation));
  Alpha->FIsAlpha = true;
  Alpha->Allocate(FWidth, FHeight, pf8gray);
  Alpha->Fill(255);
  FAlphaChannel = std::move(Alpha);
  return *FAlphaChannel;
}

void TRasterBitmap::RemoveAlphaChannel() {
  if (!FIsAlpha) FAlphaChannel.reset();
}

TRasterBitmap& TRasterBitmap::AlphaTarget() {
  return FIsAlpha ? *this : AlphaChannel();
}

namespace {

bool AllBitsSet(const TAlphaMask& Mask) {
  for (int Y = 0; Y < Mask.Height(); ++Y) {
    const uint8_t* Row = Mask.Row(Y);
    int Whole = Mask.Width() / 8, Rest = Mask.Width() % 8;
    if (std::any_of(Row, Row + Whole, [](uint8_t B) { return B != 255; })) return false;
    uint8_t Tail = uint8_t(0xFF00 >> Rest);
    if (Rest && (Row[Whole] & Tail) != Tail) return false;
  }
  return true;
}

} // namespace

void TRasterBitmap::AlphaFromMask(const TAlphaMask* Mask) {
  TRasterBitmap& Alpha = AlphaTarget();
  if (!Mask) {
    Alpha.Fill(255);
    return;
  }
  if (Mask->Bits() != 1 && Mask->Bits() != 8) return;
  Alpha.Allocate(Mask->Width(), Mask->Height(), Mask->Bits() == 1 ? pf1bw : pf8gray);
  if (!Alpha.HasPixels()) return;
  {
    TAccessScope WriteOnly(Alpha, amWrite);
    for (int Y = 0; Y < Alpha.FHeight; ++Y)
      std::memcpy(Alpha.Scanline(Y), Mask->Row(Y), size_t(Alpha.FRowLen));
  }
  Alpha.ReleaseFileRows();
  // A 1-bit mask calls itself full whatever its bits; opacity is what counts here.
  Alpha.FAlphaFull = Mask->Bits() == 8 ? Mask->Full() : AllBitsSet(*Mask);
}

void TRasterBitmap::MaskFromAlpha(TAlphaMask& Mask) const {
  const TRasterBitmap& Alpha = FIsAlpha || !FAlphaChannel ? *this : *FAlphaChannel;
  if (Alpha.FPixelFormat != pf1bw && Alpha.FPixelFormat != pf8gray) return;
  Mask.Allocate(Alpha.FWidth, Alpha.FHeight, Alpha.FBitCount);
  if (!Alpha.HasPixels() || Mask.Width() == 0) return;
  for (int Y = 0; Y < Alpha.FHeight; ++Y)
    std::memcpy(Mask.Row(Y), Alpha.Scanline(Y), size_t(Mask.RowLen()));
  Mask.Measure();
}

bool TRasterBitmap::TryAllocate(int Width, int Height, TPixelFormat Format) {
  try {
    Allocate(Width, Height, Format);
  } catch (const ERasterError&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return HasPixels() && FWidth == Width && FHeight == Height;
}

} // namespace vellora
