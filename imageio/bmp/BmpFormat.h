#pragma once
// Layout facts shared by the BMP reader and writer.

#include "raster/RasterBitmap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>

namespace vellora {

inline constexpr uint16_t BmpSignature = 0x4D42; // "BM"
inline constexpr uint32_t BmpFileHeaderSize = 14;
inline constexpr uint32_t BmpCoreHeaderSize = 12;
inline constexpr uint32_t BmpInfoHeaderSize = 40;
inline constexpr uint32_t BmpOs2HeaderSize = 64;

enum TBmpCompression : uint32_t {
  biRgb = 0,
  biRle8 = 1,
  biRle4 = 2,
  biBitFields = 3,
  biAlphaBitFields = 6,
};

// Stored rows are padded to 4 bytes; 64-bit so absurd widths stay countable.
inline int64_t BmpStride(int64_t Width, int Bits) {
  return (Width * Bits + 31) / 32 * 4;
}

// 0 when the file gives no usable resolution.
inline int DpiFromPixelsPerMetre(int32_t PixelsPerMetre) {
  const long Dpi = std::lround(PixelsPerMetre / 100.0 * 2.54);
  return Dpi > 0 ? int(Dpi) : 0;
}

inline int32_t PixelsPerMetreFromDpi(int Dpi) {
  return int32_t(std::lround(Dpi / 2.54 * 100.0));
}

// Every index 0..255 resolves to a colour: those the table lacks are black.
inline std::array<TBgr, 256> PaletteLut(std::span<const TBgr> ColorMap) {
  std::array<TBgr, 256> Lut{};
  std::copy_n(ColorMap.begin(), std::min<size_t>(ColorMap.size(), Lut.size()), Lut.begin());
  return Lut;
}

// Pixel I of a 4-bit byte pair sequence: even pixels in the high nibble.
inline uint8_t Nibble(uint8_t Byte, size_t I) {
  return I % 2 ? Byte & 0x0F : Byte >> 4;
}

inline void PutBgr(uint8_t* Out, const TBgr& C) {
  Out[0] = C.B;
  Out[1] = C.G;
  Out[2] = C.R;
}

// Red, green and blue of 16-bit pixels whose file gives no masks: 5-5-5.
inline constexpr std::array<uint32_t, 3> Bmp16BitMasks{0x7C00, 0x03E0, 0x001F};

// One colour channel of a bit-field pixel, scaled by rounding to the full
// 0..255 range: 5-bit 31 is white, not 248. Narrow channels use a table.
class TBmpMaskChannel {
public:
  explicit TBmpMaskChannel(uint32_t Mask) {
    if (!Mask) return;
    FShift = std::countr_zero(Mask);
    const int Bits = std::countr_one(Mask >> FShift);
    FMax = Bits >= 32 ? ~0u : (1u << Bits) - 1;
    FWide = Bits > 8;
    for (uint32_t V = 0; V <= FMax && V < FScale.size(); ++V) FScale[V] = Scaled(V);
  }
  uint8_t operator()(uint32_t Pixel) const {
    const uint32_t V = (Pixel >> FShift) & FMax;
    return FWide ? Scaled(V) : FScale[V];
  }

private:
  uint8_t Scaled(uint32_t V) const { return uint8_t((uint64_t(V) * 255 + FMax / 2) / FMax); }

  int FShift = 0;
  uint32_t FMax = 0;
  bool FWide = false;
  std::array<uint8_t, 256> FScale{};
};

// A bit-field pixel (16 or 32 bits) as blue, green and red bytes.
struct TBmpBitFields {
  explicit TBmpBitFields(const std::array<uint32_t, 3>& Masks)
      : Red(Masks[0]), Green(Masks[1]), Blue(Masks[2]) {}
  void Put(uint32_t Pixel, uint8_t* Out) const {
    Out[0] = Blue(Pixel);
    Out[1] = Green(Pixel);
    Out[2] = Red(Pixel);
  }
  TBmpMaskChannel Red, Green, Blue;
};

} // namespace vellora
