// Pixel access on a buffer of any format: one pixel read, fills, and
// rectangles copied between buffers.

#include "raster/RasterBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vellora {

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

} // namespace vellora
