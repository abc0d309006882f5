/*
 * Fills a bilevel page with random shapes that resemble lines of print. The page starts white, and
 * the painter clears bits to lay down ink. One generator, seeded from the resolution, decides line
 * lengths, indents, word lengths and glyphs in turn, so an added or reordered draw changes
 * everything after it. All sizes derive from one unit that grows with the resolution.
 */
#include "bench/common/TextPage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vellora {

namespace {

// Our own generator, so the page is the same with every standard library.
class TRandom {
public:
  explicit TRandom(uint64_t Seed) : FState(Seed) {}
  // The state moves on by a fixed step and the output is a scrambled copy of it, of which the
  // upper 32 bits are returned. Unsigned overflow wraps by definition, so the results match on
  // every platform.
  uint32_t Next() {
    uint64_t Z = (FState += 0x9E3779B97F4A7C15ull);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((Z ^ (Z >> 31)) >> 32);
  }
  // Both ends are included, and Low must not exceed High.
  int Range(int Low, int High) { return Low + int(Next() % uint32_t(High - Low + 1)); }
  bool Chance(int Percent) { return int(Next() % 100) < Percent; }

private:
  uint64_t FState;
};

class TPainter {
public:
  explicit TPainter(TRasterBitmap& Page) : FPage(Page) {}

  // X1 and Y1 are exclusive. Clipping to the page lets glyphs run over an edge, and an empty or
  // inverted box draws nothing.
  void Rect(int X0, int Y0, int X1, int Y1) {
    X0 = std::max(X0, 0), Y0 = std::max(Y0, 0);
    X1 = std::min(X1, FPage.Width()), Y1 = std::min(Y1, FPage.Height());
    for (int Y = Y0; Y < Y1; ++Y) {
      uint8_t* Row = FPage.Scanline(Y);
      for (int X = X0; X < X1; ++X) Row[X >> 3] &= uint8_t(~(0x80 >> (X & 7)));
    }
  }

  // An elliptic ring in the box; Open* leave out the right or the top or bottom half.
  enum TOpen { opNone, opRight, opBottom, opTop };
  void Ring(int X0, int Y0, int X1, int Y1, int StrokeX, int StrokeY, TOpen Open) {
    const double Cx = (X0 + X1) / 2.0, Cy = (Y0 + Y1) / 2.0;
    const double Rx = (X1 - X0) / 2.0, Ry = (Y1 - Y0) / 2.0;
    // The floor of half a pixel prevents a division by zero when the stroke is as thick as the
    // radius.
    const double Ix = std::max(Rx - StrokeX, 0.5), Iy = std::max(Ry - StrokeY, 0.5);
    for (int Y = std::max(Y0, 0); Y < std::min(Y1, FPage.Height()); ++Y) {
      const double Dy = Y + 0.5 - Cy;
      if ((Open == opBottom && Dy > 0) || (Open == opTop && Dy < 0)) continue;
      uint8_t* Row = FPage.Scanline(Y);
      for (int X = std::max(X0, 0); X < std::min(X1, FPage.Width()); ++X) {
        const double Dx = X + 0.5 - Cx;
        // The gap covers only the middle of the right side, leaving the curve's upper and lower
        // ends in place as in "c" and "e".
        if (Open == opRight && Dx > Rx * 0.3 && Dy > -Ry * 0.4 && Dy < Ry * 0.4) continue;
        const double Outer = Dx * Dx / (Rx * Rx) + Dy * Dy / (Ry * Ry);
        const double Inner = Dx * Dx / (Ix * Ix) + Dy * Dy / (Iy * Iy);
        // Inked are the pixels inside the outer ellipse but not inside the inner one, tested at
        // their centres.
        if (Outer <= 1.0 && Inner > 1.0) Row[X >> 3] &= uint8_t(~(0x80 >> (X & 7)));
      }
    }
  }

private:
  TRasterBitmap& FPage;
};

struct TMetrics {
  int XHeight, Ascent, Descent, Stem, Hair, Pitch, LetterGap, WordGap;
};

// Draws one glyph-like shape with its left edge at X on Baseline; returns its width.
int DrawGlyph(TPainter& P, TRandom& R, const TMetrics& M, int X, int Baseline) {
  const int Xh = M.XHeight, S = M.Stem, H = M.Hair;
  const int Top = Baseline - Xh;
  // 45 to 85 percent of the x-height: 9 to 17 pixels when that is 21.
  const int W = Xh * R.Range(45, 85) / 100;
  switch (R.Range(0, 11)) {
  case 0: // o
    P.Ring(X, Top, X + W, Baseline, S, H, TPainter::opNone);
    return W;
  case 1: // n
    P.Rect(X, Top, X + S, Baseline);
    // The ring gets the full x-height but only its upper half is drawn; the right stem takes over
    // where it stops.
    P.Ring(X, Top, X + W, Top + Xh, S, H, TPainter::opBottom);
    P.Rect(X + W - S, Top + Xh / 2, X + W, Baseline);
    return W;
  case 2: // l
    P.Rect(X, Baseline - M.Ascent, X + S, Baseline);
    return S;
  case 3: // d
    P.Ring(X, Top, X + W, Baseline, S, H, TPainter::opNone);
    P.Rect(X + W - S, Baseline - M.Ascent, X + W, Baseline);
    return W;
  case 4: // e
    P.Ring(X, Top, X + W, Baseline, S, H, TPainter::opRight);
    P.Rect(X, Top + Xh / 2 - H / 2, X + W, Top + Xh / 2 + H / 2 + 1);
    return W;
  case 5: // p
    P.Ring(X, Top, X + W, Baseline, S, H, TPainter::opNone);
    P.Rect(X, Top, X + S, Baseline + M.Descent);
    return W;
  case 6: // i
    P.Rect(X, Top, X + S, Baseline);
    P.Rect(X, Top - Xh / 3 - S, X + S, Top - Xh / 3);
    return S;
  case 7: { // m
    const int Half = W * 3 / 4;
    P.Rect(X, Top, X + S, Baseline);
    P.Ring(X, Top, X + Half, Top + Xh, S, H, TPainter::opBottom);
    // The second arch begins one stem to the left of the first one's end, so both share the middle
    // stem. That is why the width is 2 * Half - S.
    P.Ring(X + Half - S, Top, X + 2 * Half - S, Top + Xh, S, H, TPainter::opBottom);
    P.Rect(X + Half - S, Top + Xh / 2, X + Half, Baseline);
    P.Rect(X + 2 * Half - 2 * S, Top + Xh / 2, X + 2 * Half - S, Baseline);
    return 2 * Half - S;
  }
  case 8: // t
    P.Rect(X + W / 3, Baseline - M.Ascent * 4 / 5, X + W / 3 + S, Baseline);
    P.Rect(X, Top, X + W * 3 / 4, Top + H);
    return W * 3 / 4;
  case 9: // c
    P.Ring(X, Top, X + W, Baseline, S, H, TPainter::opRight);
    return W;
  case 10: // H
    P.Rect(X, Baseline - M.Ascent, X + S, Baseline);
    P.Rect(X + W + S, Baseline - M.Ascent, X + W + 2 * S, Baseline);
    P.Rect(X, Baseline - M.Ascent / 2 - H / 2, X + W + 2 * S, Baseline - M.Ascent / 2 + H);
    return W + 2 * S;
  default: // ,
    P.Rect(X, Baseline - S, X + S, Baseline + S);
    return S;
  }
}

} // namespace

void MakeTextPage(TRasterBitmap& Page, int Dpi) {
  Page.SetMemoryThreshold(INT64_MAX);
  Page.Allocate(2480 * Dpi / 300, 3508 * Dpi / 300, pf1bw);
  for (int Y = 0; Y < Page.Height(); ++Y) std::memset(Page.Scanline(Y), 0xFF, Page.RowLen());

  // 10-point type on 14-point lines, one-inch margins.
  const int K = Dpi / 100;
  // At 300 dpi K is 3, giving an x-height of 21, an ascent of 30, stems of 4 and a word gap of 12
  // pixels. Dpi must be at least 100, as K would otherwise be 0.
  const TMetrics M{7 * K, 10 * K, 3 * K, K + K / 3, K, 17 * K, K, 4 * K};
  TPainter P(Page);
  TRandom R(0x5EED0000u + uint64_t(Dpi));
  const int Left = Dpi, Right = Page.Width() - Dpi;
  for (int Baseline = Dpi + M.Ascent; Baseline + M.Descent < Page.Height() - Dpi;
       Baseline += M.Pitch) {
    const bool ParagraphEnd = R.Chance(12);
    const int LineEnd = ParagraphEnd ? Left + (Right - Left) * R.Range(20, 90) / 100 : Right;
    int X = Left + (R.Chance(15) ? 6 * M.WordGap : 0);
    while (true) {
      const int Letters = R.Range(1, 9);
      // The word's width is only estimated, at two thirds of the x-height per letter: 9 letters
      // need 126 pixels at 300 dpi. Wide glyphs may therefore pass LineEnd a little.
      if (X + Letters * M.XHeight * 2 / 3 > LineEnd) break;
      for (int I = 0; I < Letters; ++I) X += DrawGlyph(P, R, M, X, Baseline) + M.LetterGap;
      // The last letter already added its gap, so it is taken off to leave exactly one word gap.
      X += M.WordGap - M.LetterGap;
    }
    if (ParagraphEnd) Baseline += M.Pitch / 2;
  }
}

} // namespace vellora
