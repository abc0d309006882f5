/*
 * Synthesizes the benchmark pages in a chain: the grey page is generated, the two-colour page is
 * thresholded from a copy of it, and the bilevel page is converted from a copy of that. Callers
 * share the static bitmaps, so a change made to one stays for later users.
 */
#include "bench/common/ScannedPage.h"

#include <random>

namespace vellora {

TRasterBitmap& GreyTextPage() {
  static TRasterBitmap Page;
  if (Page.HasPixels()) return Page;
  Page.Allocate(ScannedPageWidth, ScannedPageHeight, pf24bgr);
  // The fixed seed repeats the same noise in every run.
  std::mt19937 Rng(1);
  for (int Y = 0; Y < ScannedPageHeight; ++Y) {
    uint8_t* P = Page.Scanline(Y);
    const bool TextLine = (Y / 40) % 2 == 1 && Y > 200 && Y < ScannedPageHeight - 200;
    for (int X = 0; X < ScannedPageWidth; ++X, P += 3) {
      const bool Ink =
          TextLine && X > 200 && X < ScannedPageWidth - 200 && ((X / 7) * 31 + Y / 9) % 5 == 0;
      const int Base = Ink ? 30 : 235;
      for (int C = 0; C < 3; ++C) P[C] = uint8_t(Base + int(Rng() % 16));
    }
  }
  return Page;
}

TRasterBitmap& BlackWhitePage() {
  static TRasterBitmap Page;
  if (Page.HasPixels()) return Page;
  Page.Assign(GreyTextPage());
  for (int Y = 0; Y < ScannedPageHeight; ++Y) {
    uint8_t* P = Page.Scanline(Y);
    // Ink lies in 30 to 45 and paper in 235 to 250, so 128 separates them without stray pixels.
    for (int I = 0; I < 3 * ScannedPageWidth; ++I) P[I] = P[I] < 128 ? 0 : 255;
  }
  return Page;
}

TRasterBitmap& BilevelPage() {
  static TRasterBitmap Page;
  if (Page.HasPixels()) return Page;
  Page.Assign(BlackWhitePage());
  Page.ConvertPixelFormat(pf1bw);
  return Page;
}

} // namespace vellora
