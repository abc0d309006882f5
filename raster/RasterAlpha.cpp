// The alpha channel of an image, and its exchange with the masks readers
// deliver.

#include "raster/RasterBitmap.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vellora {

TRasterBitmap& TRasterBitmap::AlphaChannel() {
  if (FIsAlpha) throw ERasterError("An alpha channel has no alpha channel");
  if (FAlphaChannel) return *FAlphaChannel;
  // Held in a local pointer until it is allocated and filled, so a failure leaves the image
  // without a half-made channel. The channel of a platform bitmap lives in memory.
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
    // Keeps the top Rest bits: for a width of 11, Rest is 3 and 0xFF00 >> 3 leaves 0xE0 in the low
    // byte. Rest is tested first below because Row[Whole] may lie past the row when it is 0.
    uint8_t Tail = uint8_t(0xFF00 >> Rest);
    if (Rest && (Row[Whole] & Tail) != Tail) return false;
  }
  return true;
}

} // namespace

void TRasterBitmap::AlphaFromMask(const TAlphaMask* Mask) {
  // Creates a missing channel at the image's size first, so a mask of a depth other than 1 or 8
  // bits leaves a new one opaque. Otherwise Allocate gives the channel the mask's own size.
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
  // The rows were copied without going through SetPixel, so the bounding box and Full have to be
  // computed afterwards.
  Mask.Measure();
}

} // namespace vellora
