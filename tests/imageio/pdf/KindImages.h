#pragma once
// Small images of each kind the PDF and PostScript writers tell apart, their
// pixels made from the position, with the parameters a reader of such an
// image leaves.

#include "imageio/ImageIO.h"

namespace vellora::pdftest {

enum class TKind { Colour, Grey, Palette, Bilevel };

inline const char* KindName(TKind Kind) {
  switch (Kind) {
  case TKind::Colour:
    return "colour";
  case TKind::Grey:
    return "grey";
  case TKind::Palette:
    return "palette";
  default:
    return "bilevel";
  }
}

inline constexpr TBgr KindPalette[] = {
    {0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}, {10, 20, 30}};

// At 72 dpi, so that a paper of its pixel size holds it one pixel to one point.
inline void MakeImage(TImageIO& IO, TKind Kind, int Width, int Height) {
  TRasterBitmap& B = *IO.Bitmap();
  B.Allocate(Width, Height, Kind == TKind::Bilevel ? pf1bw : pf24bgr);
  for (int Y = 0; Y < Height; ++Y) {
    uint8_t* Row = B.Scanline(Y);
    if (Kind == TKind::Bilevel) {
      for (int I = 0; I < B.RowLen(); ++I) Row[I] = uint8_t((Y / 3 + I) % 5 ? 0xF7 : 0x3C);
      continue;
    }
    for (int X = 0; X < Width; ++X) {
      TBgr C{uint8_t(X * 4), uint8_t(Y * 5), uint8_t(128 + X - Y)};
      if (Kind == TKind::Grey) C = {uint8_t(X * 3 + Y), uint8_t(X * 3 + Y), uint8_t(X * 3 + Y)};
      if (Kind == TKind::Palette) C = KindPalette[(X / 4 + Y / 3) % 5];
      Row[3 * X] = C.B, Row[3 * X + 1] = C.G, Row[3 * X + 2] = C.R;
    }
  }
  IO.Params.BitsPerSample = Kind == TKind::Bilevel ? 1 : 8;
  IO.Params.SamplesPerPixel = Kind == TKind::Colour ? 3 : 1;
  IO.Params.FreeColorMap();
  if (Kind == TKind::Palette) IO.Params.SetColorMap(KindPalette, 5);
  IO.Params.SetDpiX(72);
  IO.Params.SetDpiY(72);
}

} // namespace vellora::pdftest
