/*
 * Changes a bitmap's pixel format in place and expands single rows into blue-green-red bytes.
 * ConvertPixelFormat moves the old pixels into a temporary bitmap, allocates the new store, then
 * fills it by one of three routes picked by the target: 1-bit, palette, or plain row by row. Grey
 * sources, 1-bit and float included, share the GreyRowTo template, while palette rows are first
 * looked up as colours and then follow the path of colour rows. The row helpers write pixel bytes
 * only, so the routines that fill a bitmap clear the padding after each row.
 */
#include "raster/Conversions.h"

#include "raster/ConversionsInternal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vellora {

using namespace conversion;

namespace {

inline uint8_t L8Of(const uint8_t* Bgr) {
  return uint8_t(LumSum(Bgr) / 100);
}
// The weights sum to 1000 and the scale is 256, so white gives 255 * 256 = 65280, not 65535. The
// largest sum before the division, 65,280,000, fits an int.
inline uint16_t L16Of(const uint8_t* Bgr) {
  return uint16_t((212 * 256 * Bgr[2] + 713 * 256 * Bgr[1] + 75 * 256 * Bgr[0]) / 1000);
}
// The weights sum to 1, so the result runs from 0 for black to 1 for white.
inline float LfOf(const uint8_t* Bgr) {
  return float((0.2126 * Bgr[2] + 0.7152 * Bgr[1] + 0.0722 * Bgr[0]) / 255.0);
}

// Writes W pixels of a grey row of format F. A target without a case, such as pf1bw, leaves D
// untouched.
template <TPixelFormat F> void GreyRowTo(TPixelFormat To, const uint8_t* S, uint8_t* D, int W) {
  using G = TGrey<F>;
  switch (To) {
  case pf8idx:
    // A 1-bit source stores the bit itself as the index, 0 or 1, which relies on ConvertToIndexed
    // putting white in entry 1. Other greys store their 8-bit level, which needs the full grey
    // ramp.
    if constexpr (F == pf1bw) {
      for (int X = 0; X < W; ++X) D[X] = G::Bit(S, X);
    } else {
      for (int X = 0; X < W; ++X) D[X] = G::Byte(S, X);
    }
    break;
  case pf8gray:
    for (int X = 0; X < W; ++X) D[X] = G::Byte(S, X);
    break;
  case pf16gray:
    for (int X = 0; X < W; ++X) StoreWord(D + 2 * X, G::Word(S, X));
    break;
  case pf24bgr:
    for (int X = 0; X < W; ++X, D += 3) D[0] = D[1] = D[2] = G::Byte(S, X);
    break;
  case pf32f:
    for (int X = 0; X < W; ++X) StoreFloat(D + 4 * X, G::Float(S, X));
    break;
  default:
    break;
  }
}

void ColourRowTo(TPixelFormat To, const uint8_t* Bgr, uint8_t* D, int W) {
  switch (To) {
  case pf8gray:
    for (int X = 0; X < W; ++X, Bgr += 3) D[X] = L8Of(Bgr);
    break;
  case pf16gray:
    for (int X = 0; X < W; ++X, Bgr += 3) StoreWord(D + 2 * X, L16Of(Bgr));
    break;
  case pf24bgr:
    std::memcpy(D, Bgr, size_t(W) * 3);
    break;
  case pf32f:
    for (int X = 0; X < W; ++X, Bgr += 3) StoreFloat(D + 4 * X, LfOf(Bgr));
    break;
  default:
    break;
  }
}

// Eight pixels of a 1-bit byte as 24 bytes of black or white.
struct TBitExpansion {
  // Indexed by the 1-bit byte, leftmost pixel in the top bit: 0x80 gives three bytes of 255, then
  // 21 zeros.
  uint8_t Bytes[256][24];
  constexpr TBitExpansion() : Bytes{} {
    for (int V = 0; V < 256; ++V)
      for (int I = 0; I < 24; ++I) Bytes[V][I] = (V & (0x80 >> (I / 3))) ? 255 : 0;
  }
};
constexpr TBitExpansion BitExpansion;

void BitRowToBgr(const uint8_t* S, uint8_t* D, int W) {
  const int Whole = W / 8;
  for (int I = 0; I < Whole; ++I, D += 24) std::memcpy(D, BitExpansion.Bytes[S[I]], 24);
  // Copies only the pixels left over, so D needs no more than 3 * W bytes: for W = 10, 24 bytes
  // and then 6. The test also keeps S[Whole] from being read when the row ends on a full byte.
  if (W % 8) std::memcpy(D, BitExpansion.Bytes[S[Whole]], size_t(W % 8) * 3);
}

// Used must not exceed RowLen, or the difference would wrap to a huge size.
void ClearPadding(uint8_t* Row, int Used, int RowLen) {
  std::memset(Row + Used, 0, size_t(RowLen - Used));
}

void SetGreyRamp(TBgr* Palette) {
  for (int I = 0; I < 256; ++I) Palette[I] = TBgr{uint8_t(I), uint8_t(I), uint8_t(I)};
}

void ConvertToIndexed(TRasterBitmap& Old, TRasterBitmap& New) {
  const int W = New.Width(), H = New.Height();
  TBgr* Pal = New.Palette();
  // The quantizer leaves entries it does not build as they are, and a 1-bit source sets only entry
  // 1, so the rest need a defined colour first.
  std::fill(Pal, Pal + 256, TBgr{});
  if (Old.PixelFormat() == pf24bgr) {
    const TColorQuantizer Quantizer(Old, Pal, 256, -1);
    for (int Y = 0; Y < H; ++Y) {
      const uint8_t* S = Old.Scanline(Y);
      uint8_t* D = New.Scanline(Y);
      for (int X = 0; X < W; ++X, S += 3)
        D[X] = uint8_t(Quantizer.ColorIndex(TBgr{S[0], S[1], S[2]}));
      ClearPadding(D, W, New.RowLen());
    }
    return;
  }
  if (Old.PixelFormat() == pf1bw)
    Pal[1] = TBgr{255, 255, 255};
  else
    SetGreyRamp(Pal);
  for (int Y = 0; Y < H; ++Y) {
    uint8_t* D = New.Scanline(Y);
    switch (Old.PixelFormat()) {
    case pf1bw:
      GreyRowTo<pf1bw>(pf8idx, Old.Scanline(Y), D, W);
      break;
    case pf8gray:
      GreyRowTo<pf8gray>(pf8idx, Old.Scanline(Y), D, W);
      break;
    case pf16gray:
      GreyRowTo<pf16gray>(pf8idx, Old.Scanline(Y), D, W);
      break;
    case pf32f:
      GreyRowTo<pf32f>(pf8idx, Old.Scanline(Y), D, W);
      break;
    default:
      break;
    }
    ClearPadding(D, W, New.RowLen());
  }
}

// Every other pair: one row at a time, grey sources directly, palette
// sources through their colours.
void ConvertRows(TRasterBitmap& Old, TRasterBitmap& New) {
  const int W = New.Width(), H = New.Height(), RowLen = New.RowLen();
  const TPixelFormat From = Old.PixelFormat(), To = New.PixelFormat();
  // 64 bits: the bits of a row pass 2^31 well before its bytes do.
  const int Used = int((int64_t(W) * New.BitCount() + 7) / 8);
  // Only a palette source needs this intermediate row; for the others it stays empty.
  std::vector<uint8_t> Bgr(From == pf8idx ? size_t(W) * 3 : 0);
  for (int Y = 0; Y < H; ++Y) {
    const uint8_t* S = Old.Scanline(Y);
    uint8_t* D = New.Scanline(Y);
    if (From == To) {
      std::memcpy(D, S, size_t(RowLen));
      continue;
    }
    switch (From) {
    case pf1bw:
      if (To == pf24bgr)
        BitRowToBgr(S, D, W);
      else
        GreyRowTo<pf1bw>(To, S, D, W);
      break;
    case pf8idx:
      RowToBgr(Old, S, Bgr.data());
      ColourRowTo(To, Bgr.data(), D, W);
      break;
    case pf8gray:
      GreyRowTo<pf8gray>(To, S, D, W);
      break;
    case pf16gray:
      GreyRowTo<pf16gray>(To, S, D, W);
      break;
    case pf24bgr:
      ColourRowTo(To, S, D, W);
      break;
    case pf32f:
      GreyRowTo<pf32f>(To, S, D, W);
      break;
    default:
      break;
    }
    // Ten pixels of pf24bgr use (240 + 7) / 8 = 30 bytes; in a 32-byte row the last two are
    // zeroed.
    ClearPadding(D, Used, RowLen);
  }
}

} // namespace

void RowToBgr(const TRasterBitmap& Source, const uint8_t* Row, uint8_t* Bgr) {
  const int W = Source.Width();
  switch (Source.PixelFormat()) {
  case pf1bw:
    BitRowToBgr(Row, Bgr, W);
    break;
  case pf8idx: {
    const TBgr* Pal = Source.Palette();
    for (int X = 0; X < W; ++X, Bgr += 3) {
      const TBgr& C = Pal[Row[X]];
      Bgr[0] = C.B;
      Bgr[1] = C.G;
      Bgr[2] = C.R;
    }
    break;
  }
  case pf8gray:
    GreyRowTo<pf8gray>(pf24bgr, Row, Bgr, W);
    break;
  case pf16gray:
    GreyRowTo<pf16gray>(pf24bgr, Row, Bgr, W);
    break;
  case pf24bgr:
    std::memcpy(Bgr, Row, size_t(W) * 3);
    break;
  case pf32f:
    GreyRowTo<pf32f>(pf24bgr, Row, Bgr, W);
    break;
  // Other formats come out as zeros, so the caller never reads an unset buffer.
  default:
    std::memset(Bgr, 0, size_t(W) * 3);
    break;
  }
}

void TRasterBitmap::ConvertPixelFormat(TPixelFormat NewFormat) {
  if (NewFormat == FPixelFormat || FPixelFormat > pf32f || NewFormat > pf32f) return;
  const TStoreLocation Where = FLocation;
  TRasterBitmap Old(FMemoryThreshold, Where);
  Old.TakeStoreFrom(*this);
  // The alpha channel is kept aside while the store is replaced and is put back whether Allocate
  // succeeds or throws.
  std::unique_ptr<TRasterBitmap> Alpha = std::move(FAlphaChannel);
  FLocation = Where;
  try {
    Allocate(Old.Width(), Old.Height(), NewFormat);
  } catch (...) {
    // A store that cannot exist in the new format must not cost the old pixels.
    TakeStoreFrom(Old);
    FAlphaChannel = std::move(Alpha);
    throw;
  }
  FAlphaChannel = std::move(Alpha);
  // Without pixels the change of format is all there is to do.
  if (!Old.HasPixels() || !HasPixels()) return;
  {
    const TAccessScope ReadOld(Old, amRead);
    const TAccessScope WriteNew(*this, amWrite);
    if (FPixelFormat == pf1bw)
      ConvertToMono(Old, *this, FMonoConversion, Where == slPlatformBitmap);
    else if (FPixelFormat == pf8idx)
      ConvertToIndexed(Old, *this);
    else
      ConvertRows(Old, *this);
    ReleaseFileRows();
  }
}

// The result refers to Bitmap or to the object in Copy, so both must outlive its use. Copy is left
// alone when the format already matches.
const TRasterBitmap& InPixelFormat(const TRasterBitmap& Bitmap, TPixelFormat Format,
                                   std::unique_ptr<TRasterBitmap>& Copy) {
  if (Bitmap.PixelFormat() == Format) return Bitmap;
  Copy = std::make_unique<TRasterBitmap>();
  Copy->Assign(Bitmap);
  Copy->ConvertPixelFormat(Format);
  return *Copy;
}

} // namespace vellora
