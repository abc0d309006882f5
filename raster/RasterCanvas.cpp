// Size changes of a buffer that keep its pixels: the width and height set
// alone, and the canvas grown or cut around an aligned image.

#include "raster/RasterBitmap.h"

#include <algorithm>

namespace vellora {

// New pixels of a grown store are undefined; the top-left part is kept.
void TRasterBitmap::Reshape(int NewWidth, int NewHeight) {
  bool Grown = NewWidth > FWidth || NewHeight > FHeight;
  TRasterBitmap Resized(FMemoryThreshold, FLocation);
  Resized.Allocate(NewWidth, NewHeight, FPixelFormat);
  Resized.CopyRowsFrom(*this, std::min(FHeight, NewHeight), std::min(FRowLen, Resized.FRowLen));
  bool Full = FAlphaFull && !Grown;
  auto Palette = FPalette;
  TakeStoreFrom(Resized);
  FPalette = Palette;
  FAlphaFull = Full;
  if (FAlphaChannel) FAlphaChannel->Reshape(NewWidth, NewHeight);
}

void TRasterBitmap::SetWidth(int Value) {
  if (!HasPixels())
    FWidth = Value;
  else if (Value != FWidth)
    Reshape(Value, FHeight);
}

void TRasterBitmap::SetHeight(int Value) {
  if (!HasPixels())
    FHeight = Value;
  else if (Value != FHeight)
    Reshape(FWidth, Value);
}

namespace {

// Where the kept part starts in the old image (Shrink) or the old image in the new one.
int AlignedOffset(int Difference, int Align) {
  return Align == 1 ? Difference / 2 : Align == 2 ? Difference : 0;
}

} // namespace

void TRasterBitmap::ResizeCanvas(int NewWidth, int NewHeight, double FillValue, int AlphaFill,
                                 int HorizontalAlign, int VerticalAlign) {
  if (!HasPixels()) {
    FWidth = NewWidth;
    FHeight = NewHeight;
    return;
  }
  bool Grown = NewWidth > FWidth || NewHeight > FHeight;
  TRasterBitmap Resized(FMemoryThreshold, FLocation);
  Resized.Allocate(NewWidth, NewHeight, FPixelFormat);
  if (Grown) Resized.Fill(FillValue);
  // Only with rows on both sides are all four sizes positive, so that their
  // differences cannot overflow.
  if (Resized.HasPixels()) {
    int SrcX = AlignedOffset(std::max(FWidth - NewWidth, 0), HorizontalAlign);
    int SrcY = AlignedOffset(std::max(FHeight - NewHeight, 0), VerticalAlign);
    int DstX = AlignedOffset(std::max(NewWidth - FWidth, 0), HorizontalAlign);
    int DstY = AlignedOffset(std::max(NewHeight - FHeight, 0), VerticalAlign);
    CopyRectTo(Resized, SrcX, SrcY, DstX, DstY, std::min(FWidth, NewWidth),
               std::min(FHeight, NewHeight));
  }
  bool Full = FAlphaFull && (!Grown || Resized.FAlphaFull);
  auto Palette = FPalette;
  TakeStoreFrom(Resized);
  FPalette = Palette;
  FAlphaFull = Full;
  if (FAlphaChannel)
    FAlphaChannel->ResizeCanvas(NewWidth, NewHeight, AlphaFill, 0, HorizontalAlign, VerticalAlign);
}

} // namespace vellora
