/*
 * Scales a bitmap by working out once per axis which source positions feed each destination
 * position, then building the result row by row in a second bitmap. The format and the filter
 * choice decide whether a row is sampled bit by bit, blended or copied pixel by pixel. The source
 * keeps its pixels until the finished store replaces them, so a failed allocation leaves it as it
 * was.
 */
#include "raster/Resample.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vellora {

namespace {

// Whole bytes of one pixel, or 0 for the 1-bit format.
int PixelBytes(TPixelFormat Format) {
  return BitsPerPixel(Format) / 8;
}

// Source index and weight (0..256 towards the next one) of each destination position.
struct TSample {
  int Index, Next, Weight;
};

std::vector<TSample> SampleTable(int Source, int Dest, bool Filtered) {
  std::vector<TSample> Table(static_cast<size_t>(Dest));
  for (int I = 0; I < Dest; ++I) {
    if (!Filtered) {
      // Rounds down, so the index stays below Source: 10 positions onto 4 take 0, 2, 5 and 7. The
      // product is 64-bit to avoid overflow.
      int Index = int(int64_t(I) * Source / Dest);
      Table[size_t(I)] = {Index, Index, 0};
      continue;
    }
    // Lines up pixel centres: for 4 positions onto 2, the first lands at 0.5, halfway between 0
    // and 1, with weight 128. When enlarging, the outer positions fall outside the source (2 onto
    // 4 starts at -0.25), hence the clamp.
    double At = std::clamp((I + 0.5) * Source / Dest - 0.5, 0.0, double(Source - 1));
    int Index = int(At);
    Table[size_t(I)] = {Index, std::min(Index + 1, Source - 1), int((At - Index) * 256)};
  }
  return Table;
}

void ResampleRow1Bit(const uint8_t* In, uint8_t* Out, const std::vector<TSample>& Columns) {
  for (size_t X = 0; X < Columns.size(); ++X) {
    int From = Columns[X].Index;
    uint8_t Bit = uint8_t(0x80 >> (X & 7));
    // Bits are cleared as well as set, so Out need not be zeroed first.
    if (In[From >> 3] & (0x80 >> (From & 7)))
      Out[X >> 3] |= Bit;
    else
      Out[X >> 3] &= uint8_t(~Bit);
  }
}

void ResampleRowBytes(const uint8_t* Top, const uint8_t* Bottom, int RowWeight, uint8_t* Out,
                      const std::vector<TSample>& Columns, int Bytes) {
  for (size_t X = 0; X < Columns.size(); ++X) {
    const TSample& C = Columns[X];
    for (int B = 0; B < Bytes; ++B) {
      // The weights add up to 256 along each axis, 65536 together, so the shift by 16 brings the
      // result back to 0..255.
      int Upper = Top[C.Index * Bytes + B] * (256 - C.Weight) + Top[C.Next * Bytes + B] * C.Weight;
      int Lower =
          Bottom[C.Index * Bytes + B] * (256 - C.Weight) + Bottom[C.Next * Bytes + B] * C.Weight;
      Out[X * size_t(Bytes) + B] =
          uint8_t((int64_t(Upper) * (256 - RowWeight) + int64_t(Lower) * RowWeight) >> 16);
    }
  }
}

} // namespace

// Only whole-byte 8-bit formats are filtered: sample sizes above a byte would
// need their own arithmetic.
void Resample(TRasterBitmap& Bitmap, int Width, int Height, bool Filtered) {
  TPixelFormat Format = Bitmap.PixelFormat();
  int Bytes = PixelBytes(Format);
  bool Blend = Filtered && (Format == pf24bgr || Format == pf8gray);
  TRasterBitmap Out;
  Out.Allocate(Width, Height, Format);
  // TakeStoreFrom brings the palette along with the pixels, so Out needs the entries before the
  // swap.
  std::copy(Bitmap.Palette(), Bitmap.Palette() + 256, Out.Palette());
  auto Columns = SampleTable(Bitmap.Width(), Width, Blend);
  auto Rows = SampleTable(Bitmap.Height(), Height, Blend);
  // Rows of a file-backed store are valid only until the next Scanline call: keep copies.
  size_t RowLen = size_t(Bitmap.RowLen());
  std::vector<uint8_t> Top(RowLen), Bottom(RowLen);
  for (int Y = 0; Y < Height; ++Y) {
    const TSample& R = Rows[size_t(Y)];
    std::memcpy(Top.data(), Bitmap.Scanline(R.Index), RowLen);
    std::memcpy(Bottom.data(), Bitmap.Scanline(R.Next), RowLen);
    uint8_t* Dest = Out.Scanline(Y);
    if (Format == pf1bw)
      ResampleRow1Bit(Top.data(), Dest, Columns);
    else if (Blend)
      ResampleRowBytes(Top.data(), Bottom.data(), R.Weight, Dest, Columns, Bytes);
    else
      for (size_t X = 0; X < Columns.size(); ++X)
        std::memcpy(Dest + X * size_t(Bytes), Top.data() + Columns[X].Index * Bytes, size_t(Bytes));
  }
  Bitmap.TakeStoreFrom(Out);
}

} // namespace vellora
