#pragma once
// The page of a transfer: a device-independent bitmap of our own, rows stored
// bottom-up and 4-byte aligned, so that it is a packed DIB's pixel block as it
// stands and a BMP reader takes it back unchanged.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace vellora {

// Leaves new bytes uninitialised: a transfer writes every row of its page or
// clears what the source left out, so zero-filling first would only cost.
template <typename T> struct TUninitialisedAllocator : std::allocator<T> {
  template <typename U> struct rebind { using other = TUninitialisedAllocator<U>; };
  TUninitialisedAllocator() = default;
  template <typename U> TUninitialisedAllocator(const TUninitialisedAllocator<U>&) noexcept {}
  template <typename U> void construct(U* Place) noexcept { ::new (static_cast<void*>(Place)) U; }
  template <typename U, typename... TArgs> void construct(U* Place, TArgs&&... Args) {
    ::new (static_cast<void*>(Place)) U(std::forward<TArgs>(Args)...);
  }
};

struct TDibColour {
  uint8_t Blue = 0, Green = 0, Red = 0, Reserved = 0;
};

class TTwainBitmap {
public:
  // A source names any size; these bound what we allocate for it. A4 at
  // 1200 dpi in 24 bits is under 450 MB.
  static constexpr int32_t MaxSide = 65535;
  static constexpr int64_t MaxPixelBytes = int64_t(1) << 30;

  // None when the geometry is not one a DIB holds (sides 1..MaxSide, 1, 4, 8
  // or 24 bits per pixel) or its pixels exceed MaxPixelBytes. The pixels are
  // undefined until written.
  static std::unique_ptr<TTwainBitmap> Create(int32_t Width, int32_t Height, int BitCount);
  // Reads a packed DIB (header, colour table, rows) found in Block; none when
  // the header asks for more bytes than Block holds or for a layout we do not
  // take (only uncompressed 1, 4, 8 and 24 bits).
  static std::unique_ptr<TTwainBitmap> FromPackedDib(std::span<const uint8_t> Block);
  // BITMAPFILEHEADER followed by the packed DIB: what a ".bmp" file holds.
  std::vector<uint8_t> BmpFile() const;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  int BitCount() const { return FBitCount; }
  int32_t Stride() const { return FStride; }
  // Image row Row counted from the top (the last row in memory).
  uint8_t* TopDownRow(int32_t Row) { return FBits.data() + size_t(FHeight - 1 - Row) * FStride; }
  std::span<uint8_t> Bits() { return FBits; }
  // Zeroes the image from byte Offset of top-down row Row to its end.
  void ClearFrom(int32_t Row, size_t Offset);
  std::span<const uint8_t> Bits() const { return FBits; }

  std::vector<TDibColour> Palette;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;

private:
  TTwainBitmap(int32_t Width, int32_t Height, int BitCount, int32_t Stride);

  int32_t FWidth, FHeight;
  int FBitCount;
  int32_t FStride;
  std::vector<uint8_t, TUninitialisedAllocator<uint8_t>> FBits;
};

} // namespace vellora
