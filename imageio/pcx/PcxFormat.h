#pragma once
// Layout facts shared by the PCX reader and writer.

#include "raster/RasterBitmap.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vellora {

inline constexpr uint8_t PcxManufacturer = 10;
inline constexpr size_t PcxHeaderSize = 128;
inline constexpr size_t PcxPaletteSize = 768;
inline constexpr uint8_t PcxPaletteMarker = 12;
// A byte with both top bits set counts the copies of the byte after it.
inline constexpr uint8_t PcxRunFlag = 0xC0;
inline constexpr uint8_t PcxMaxRun = 63;

// Header fields; both palettes are held blue, green, red, as ColorMap is.
struct TPcxHeader {
  uint8_t Manufacturer = PcxManufacturer;
  uint8_t Version = 5;
  uint8_t Encoding = 1;
  uint8_t Bits = 0;
  uint16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  uint16_t DpiX = 0, DpiY = 0;
  std::array<TBgr, 16> Palette{};
  uint8_t Planes = 0;
  uint16_t BytesPerLine = 0;
  uint16_t PaletteInfo = 0;
};

TPcxHeader DecodePcxHeader(const uint8_t* Bytes);
std::array<uint8_t, PcxHeaderSize> EncodePcxHeader(const TPcxHeader& Header);

} // namespace vellora
