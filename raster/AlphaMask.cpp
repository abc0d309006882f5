/*
 * Holds a 1-bit or 8-bit mask in one zeroed buffer, with a box around its nonzero pixels and a
 * flag for an 8-bit mask that is 255 throughout. Allocate must come first; it leaves the box
 * empty, with left and top above right and bottom. SetPixel widens the box and can drop the flag
 * but does neither in reverse, so Measure rescans the pixels when exact values are needed.
 */
#include "raster/RasterBitmap.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vellora {

void TAlphaMask::Allocate(int Width, int Height, int Bits) {
  FWidth = FHeight = FBits = FRowLen = 0;
  FData = {};
  FLeft = FTop = INT32_MAX;
  FRight = FBottom = 0;
  FFull = false;
  if (Width <= 0 || Height <= 0 || (Bits != 1 && Bits != 8)) return;
  // Rows are padded to four bytes: 33 one-bit pixels give (33 + 31) / 32 * 4 = 8 bytes.
  int64_t RowLen = (int64_t(Width) * Bits + 31) / 32 * 4;
  if (RowLen > INT32_MAX || RowLen * Height > TRasterBitmap::MaxStoreBytes)
    throw ERasterError("Mask too large: " + std::to_string(Width) + " x " + std::to_string(Height) +
                       " pixels");
  FData.assign(size_t(RowLen * Height), 0);
  FWidth = Width;
  FHeight = Height;
  FBits = Bits;
  FRowLen = int(RowLen);
}

void TAlphaMask::Fill(uint8_t Value) {
  std::fill(FData.begin(), FData.end(), Value);
  FFull = FBits == 8 && Value == 255;
  if (Value != 0 && FWidth > 0) {
    FLeft = FTop = 0;
    FRight = FWidth - 1;
    FBottom = FHeight - 1;
  } else {
    FLeft = FTop = INT32_MAX;
    FRight = FBottom = 0;
  }
}

uint8_t* TAlphaMask::Row(int Y) {
  // Rows are stored bottom-up, so Y = 0 is the last one in the buffer.
  return FData.data() + int64_t(FHeight - 1 - Y) * FRowLen;
}

const uint8_t* TAlphaMask::Row(int Y) const {
  return FData.data() + int64_t(FHeight - 1 - Y) * FRowLen;
}

void TAlphaMask::SetPixel(int X, int Y, uint8_t Value) {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return;
  uint8_t* Line = Row(Y);
  if (FBits == 1) {
    uint8_t Bit = uint8_t(0x80 >> (X & 7));
    Line[X >> 3] = Value ? Line[X >> 3] | Bit : Line[X >> 3] & ~Bit;
  } else {
    Line[X] = Value;
    if (Value != 255) FFull = false;
  }
  // Clearing a pixel leaves the box as it was, so it may be larger than needed until Measure runs.
  if (Value == 0) return;
  FLeft = std::min(FLeft, X);
  FTop = std::min(FTop, Y);
  FRight = std::max(FRight, X);
  FBottom = std::max(FBottom, Y);
}

uint8_t TAlphaMask::GetPixel(int X, int Y) const {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return 0;
  const uint8_t* Line = Row(Y);
  return FBits == 1 ? (Line[X >> 3] >> (7 - (X & 7))) & 1 : Line[X];
}

void TAlphaMask::Measure() {
  FLeft = FTop = INT32_MAX;
  FRight = FBottom = 0;
  bool AllOpaque = FWidth > 0;
  for (int Y = 0; Y < FHeight; ++Y)
    for (int X = 0; X < FWidth; ++X) {
      uint8_t Value = GetPixel(X, Y);
      if (Value != 255) AllOpaque = false;
      if (Value == 0) continue;
      FLeft = std::min(FLeft, X);
      FTop = std::min(FTop, Y);
      FRight = std::max(FRight, X);
      FBottom = std::max(FBottom, Y);
    }
  // One-bit pixels read as 0 or 1, so only an 8-bit mask can be full.
  FFull = FBits == 8 && AllOpaque;
}

} // namespace vellora
