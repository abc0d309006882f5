#pragma once
// Layout facts shared by the BMP reader and writer.

#include "raster/RasterBitmap.h"

#include <algorithm>
#include <array>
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

} // namespace vellora
