/*
 * Flips, turns and inverts a page bitmap in place. Flip and Rotate take 24-bit and 1-bit pages;
 * RotatePage first converts other formats to 24-bit. A half turn is two flips on the same store,
 * while a quarter turn fills a second bitmap that then hands over its store.
 */
#include "raster/Conversions.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vellora {

namespace {

bool CanTurn(const TRasterBitmap& Bitmap) {
  return (Bitmap.PixelFormat() == pf24bgr || Bitmap.PixelFormat() == pf1bw) && Bitmap.Width() > 0 &&
         Bitmap.Height() > 0 && Bitmap.HasPixels();
}

// Bit B of a byte moves to bit 7 - B: 0x01 becomes 0x80 and 0x06 becomes 0x60.
struct TBitReversal {
  uint8_t Of[256];
  constexpr TBitReversal() : Of{} {
    for (int V = 0; V < 256; ++V)
      for (int B = 0; B < 8; ++B)
        if (V & (1 << B)) Of[V] |= uint8_t(0x80 >> B);
  }
};
constexpr TBitReversal BitReversal;

// Pixel x of the row goes to Width - 1 - x.
void MirrorBitRow(uint8_t* Row, int Width) {
  const int Bytes = Width / 8 + (Width % 8 != 0); // Width + 7 may pass INT32_MAX
  // Reversing the bytes and then the bits in each also reverses the padding, which now stands
  // before pixel 0.
  std::reverse(Row, Row + Bytes);
  for (int I = 0; I < Bytes; ++I) Row[I] = BitReversal.Of[Row[I]];
  // A width of 10 has 2 bytes and 6 padding bits, so the row moves left by 6. Going forwards,
  // Row[I + 1] is still unshifted when read.
  const int Shift = (8 - Width % 8) % 8;
  if (!Shift) return;
  for (int I = 0; I < Bytes; ++I)
    Row[I] = uint8_t(Row[I] << Shift | (I + 1 < Bytes ? Row[I + 1] >> (8 - Shift) : 0));
}

void MirrorBgrRow(uint8_t* Row, int Width) {
  for (int L = 0, R = Width - 1; L < R; ++L, --R)
    for (int C = 0; C < 3; ++C) std::swap(Row[3 * L + C], Row[3 * R + C]);
}

void MirrorRows(TRasterBitmap& Bitmap) {
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    uint8_t* Row = Bitmap.Scanline(Y);
    if (Bitmap.PixelFormat() == pf1bw)
      MirrorBitRow(Row, Bitmap.Width());
    else
      MirrorBgrRow(Row, Bitmap.Width());
  }
}

// Two rows of one buffer are never held at once: a file-backed row lives
// only until the next Scanline call.
void ReverseRowOrder(TRasterBitmap& Bitmap) {
  const size_t Len = size_t(Bitmap.RowLen());
  std::vector<uint8_t> Top(Len), Bottom(Len);
  for (int Y = 0, Z = Bitmap.Height() - 1; Y < Z; ++Y, --Z) {
    std::memcpy(Top.data(), Bitmap.Scanline(Y), Len);
    std::memcpy(Bottom.data(), Bitmap.Scanline(Z), Len);
    std::memcpy(Bitmap.Scanline(Y), Bottom.data(), Len);
    std::memcpy(Bitmap.Scanline(Z), Top.data(), Len);
  }
}

// Quarter turn into Dest, a band of destination rows at a time so that a
// file-backed source is read row by row, never pixel by pixel.
void TurnInto(TRasterBitmap& Source, TRasterBitmap& Dest, bool Clockwise) {
  const int W = Source.Width(), H = Source.Height();
  const size_t DestLen = size_t(Dest.RowLen());
  const bool Bits = Source.PixelFormat() == pf1bw;
  constexpr size_t BandBytes = size_t(16) << 20;
  // Rows that fit in 16 MiB, from 1 to W. With a DestLen of 10524 that is 1594, so a source 2480
  // wide takes bands of 1594 and 886 rows.
  const int BandRows = int(std::clamp<size_t>(BandBytes / DestLen, 1, size_t(W)));
  std::vector<uint8_t> Band(size_t(BandRows) * DestLen);
  for (int First = 0; First < W; First += BandRows) {
    const int Rows = std::min(BandRows, W - First);
    // The 1-bit branch sets ones but writes no zeros, so the previous band's bits must go first.
    std::fill(Band.begin(), Band.end(), 0);
    for (int SY = 0; SY < H; ++SY) {
      const uint8_t* S = Source.Scanline(SY);
      // Destination row DY takes source column SX at destination column DX.
      const int DX = Clockwise ? H - 1 - SY : SY;
      for (int I = 0; I < Rows; ++I) {
        const int DY = First + I;
        // Source pixel (0, 0) lands at the top right (DX = H - 1, DY = 0) when turning clockwise,
        // otherwise at the bottom left (DX = 0, DY = W - 1).
        const int SX = Clockwise ? DY : W - 1 - DY;
        uint8_t* D = Band.data() + size_t(I) * DestLen;
        if (Bits) {
          if (S[SX >> 3] & (0x80 >> (SX & 7))) D[DX >> 3] |= uint8_t(0x80 >> (DX & 7));
        } else {
          std::memcpy(D + 3 * size_t(DX), S + 3 * size_t(SX), 3);
        }
      }
    }
    for (int I = 0; I < Rows; ++I)
      std::memcpy(Dest.Scanline(First + I), Band.data() + size_t(I) * DestLen, DestLen);
  }
}

} // namespace

// Direction 0 swaps left and right, 1 swaps top and bottom. The alpha channel is dropped, not
// flipped along.
void Flip(TRasterBitmap& Bitmap, int Direction) {
  if (!CanTurn(Bitmap) || (Direction != 0 && Direction != 1)) return;
  Bitmap.RemoveAlphaChannel();
  if (Direction == 0)
    MirrorRows(Bitmap);
  else
    ReverseRowOrder(Bitmap);
  Bitmap.ReleaseFileRows();
}

// 90 turns counterclockwise, -90 and 270 clockwise; angles not named here change nothing.
void Rotate(TRasterBitmap& Bitmap, int Angle) {
  if (!CanTurn(Bitmap)) return;
  if (Angle == 180) {
    Flip(Bitmap, 0);
    Flip(Bitmap, 1);
    return;
  }
  const bool Clockwise = Angle == -90 || Angle == 270;
  if (!Clockwise && Angle != 90) return;
  TRasterBitmap Turned;
  Turned.SetMemoryThreshold(Bitmap.MemoryThreshold());
  Turned.SetLocation(Bitmap.Location());
  Turned.Allocate(Bitmap.Height(), Bitmap.Width(), Bitmap.PixelFormat());
  {
    const TAccessScope ReadOnly(Bitmap, amRead);
    TurnInto(Bitmap, Turned, Clockwise);
  }
  Turned.ReleaseFileRows();
  Bitmap.RemoveAlphaChannel();
  Bitmap.TakeStoreFrom(Turned);
}

void RotatePage(TRasterBitmap& Bitmap, int Angle) {
  // Tested before the conversion, so that a whole turn such as 360 keeps the pixel format.
  if (Angle % 360 == 0 || !Bitmap.HasPixels()) return;
  if (Bitmap.PixelFormat() != pf1bw && Bitmap.PixelFormat() != pf24bgr)
    Bitmap.ConvertPixelFormat(pf24bgr);
  Rotate(Bitmap, Angle);
}

// Complements bytes whatever the format: a 24-bit sample of 10 becomes 245.
void InvertBits(TRasterBitmap& Bitmap) {
  if (!Bitmap.HasPixels()) return;
  const int Len = Bitmap.RowLen();
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    uint8_t* Row = Bitmap.Scanline(Y);
    for (int I = 0; I < Len; ++I) Row[I] = uint8_t(~Row[I]);
  }
  Bitmap.ReleaseFileRows();
}

} // namespace vellora
