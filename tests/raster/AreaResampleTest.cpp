/*
 * Checks the averaging of page pixels against answers reached without the code under test:
 * hand-worked means for tiny pages, and a slow pixel-by-pixel count for the quarter-size bilevel
 * path. FillPage writes stored bytes straight into a bitmap, the resampler runs, and RowsOf turns
 * the output back into plain rows that can be compared whole. The tests share no state, as each
 * builds its own pages and outputs.
 */
#include "raster/AreaResample.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace vellora {
namespace {

struct TSize {
  int Width, Height;
};

// Page becomes Rows, each row's bytes as stored.
void FillPage(TRasterBitmap& Page, TPixelFormat Format, int Width,
              const std::vector<std::vector<uint8_t>>& Rows) {
  // The height is the number of rows given. Only the listed bytes are written, and a row must not
  // be longer than its scanline.
  Page.Allocate(Width, int(Rows.size()), Format);
  for (int Y = 0; Y < Page.Height(); ++Y)
    std::copy(Rows[size_t(Y)].begin(), Rows[size_t(Y)].end(), Page.Scanline(Y));
}

std::vector<std::vector<uint8_t>> RowsOf(const TRasterBitmap& Out) {
  std::vector<std::vector<uint8_t>> Rows;
  // Counting bytes from the width leaves row padding out of the comparison. This fits 24-bit and
  // one-byte formats only; bilevel or sixteen-bit rows would get the wrong length.
  const int Bytes = Out.Width() * (Out.PixelFormat() == pf24bgr ? 3 : 1);
  for (int Y = 0; Y < Out.Height(); ++Y)
    Rows.emplace_back(Out.Scanline(Y), Out.Scanline(Y) + Bytes);
  return Rows;
}

// Each case has one right answer: the mean of the page pixels each output pixel covers.
TEST(AreaResample, EachOutputPixelIsTheMeanOfTheAreaItCovers) {
  struct {
    const char* Name;
    TPixelFormat Format;
    int Width;
    std::vector<std::vector<uint8_t>> Page;
    // Left, top, width, height. {1, 0, 2, 1} on a page two wide reaches one column too far: the
    // scale stays one to one, so one pixel (80) comes out instead of two.
    TPageArea Area;
    int OutW, OutH;
    TPixelFormat OutFormat;
    // Worked example, three pixels to two: each output covers 1.5 page pixels, so 0, 90, 180 give
    // (0 + 45) / 1.5 = 30 and (45 + 180) / 1.5 = 150. With 16 bits to three, each covers 5.33; the
    // first holds 4 white ones, and 255 * 4 / 5.33 is 191.
    std::vector<std::vector<uint8_t>> Expected;
  } Cases[] = {
      {"a bilevel checkerboard halved is even grey",
       pf1bw,
       8,
       {{0b10101010}, {0b01010101}},
       {0, 0, 8, 2},
       4,
       1,
       pf8gray,
       {{128, 128, 128, 128}}},
      {"bilevel text strokes: a black column in four becomes a quarter dark",
       pf1bw,
       8,
       {{0b01111111}, {0b01111111}, {0b11111111}, {0b11111111}},
       {0, 0, 8, 4},
       2,
       2,
       pf8gray,
       {{191, 255}, {255, 255}}},
      {"bilevel at one to one keeps black and white",
       pf1bw,
       4,
       {{0b1010'0000}},
       {0, 0, 4, 1},
       4,
       1,
       pf8gray,
       {{255, 0, 255, 0}}},
      {"bilevel three to two weighs the shared pixel by halves",
       pf1bw,
       3,
       {{0b1010'0000}},
       {0, 0, 3, 1},
       2,
       1,
       pf8gray,
       {{170, 170}}},
      {"bilevel footprints across a byte boundary, with partial ends",
       pf1bw,
       16,
       {{0xF0, 0x0F}},
       {0, 0, 16, 1},
       3,
       1,
       pf8gray,
       {{191, 0, 191}}},
      {"a whole bilevel row in one pixel",
       pf1bw,
       16,
       {{0xF0, 0x0F}},
       {0, 0, 16, 1},
       1,
       1,
       pf8gray,
       {{128}}},
      {"grey three to two weighs the shared pixel by halves",
       pf8gray,
       3,
       {{0, 90, 180}},
       {0, 0, 3, 1},
       2,
       1,
       pf8gray,
       {{30, 150}}},
      {"grey enlarged repeats each pixel",
       pf8gray,
       2,
       {{10, 200}},
       {0, 0, 2, 1},
       4,
       1,
       pf8gray,
       {{10, 10, 200, 200}}},
      {"colour halved averages each channel",
       pf24bgr,
       2,
       {{0, 100, 200, 100, 0, 50}},
       {0, 0, 2, 1},
       1,
       1,
       pf24bgr,
       {{50, 50, 125}}},
      {"a part of the page: only its pixels count",
       pf8gray,
       4,
       {{0, 0, 100, 200}, {0, 0, 100, 200}},
       {2, 0, 2, 2},
       1,
       1,
       pf8gray,
       {{150}}},
      {"an area past the page's edge is clipped at the same scale",
       pf8gray,
       2,
       {{40, 80}},
       {1, 0, 2, 1},
       2,
       1,
       pf8gray,
       {{80}}},
      {"sixteen-bit grey is read by its high byte",
       pf16gray,
       2,
       {{0x34, 0x10, 0xFF, 0x30}},
       {0, 0, 2, 1},
       1,
       1,
       pf8gray,
       {{0x20}}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRasterBitmap Page;
    FillPage(Page, Case.Format, Case.Width, Case.Page);
    TRasterBitmap Out;
    AreaResample(Page, Case.Area, Case.OutW, Case.OutH, Out);
    EXPECT_EQ(Out.PixelFormat(), Case.OutFormat);
    EXPECT_EQ(RowsOf(Out), Case.Expected);
  }
}

TEST(AreaResample, APaletteImageIsShownInItsColours) {
  TRasterBitmap Page;
  // The page holds indices 0 and 1, whose own mean would say nothing about colour. The palette
  // entries have to be averaged instead: 10 and 30 give 20, and so on for each channel.
  FillPage(Page, pf8idx, 2, {{0, 1}});
  Page.Palette()[0] = {10, 20, 30};
  Page.Palette()[1] = {30, 40, 50};
  TRasterBitmap Out;
  AreaResample(Page, {0, 0, 2, 1}, 1, 1, Out);
  EXPECT_EQ(RowsOf(Out), (std::vector<std::vector<uint8_t>>{{20, 30, 40}}));
}

// Sizes that leave partial blocks at the right and bottom, rows whose padding bits are set.
TEST(AreaResample, AQuarterOfABilevelPageIsTheMeanOfEachBlockItCovers) {
  // 37x23 gives 10x6 blocks, the last column one pixel wide and the last row three high; 8x4
  // divides evenly.
  for (const TSize Size : {TSize{37, 23}, TSize{8, 4}, TSize{1, 1}, TSize{64, 9}}) {
    TRasterBitmap Page;
    Page.Allocate(Size.Width, Size.Height, pf1bw);
    uint32_t Seed = 12345;
    for (int Y = 0; Y < Page.Height(); ++Y)
      for (int B = 0; B < Page.RowLen(); ++B) {
        // The fixed seed makes every run see the same page, and the unsigned product may wrap.
        // Filling up to RowLen sets padding bits too, which must not be counted.
        Seed = Seed * 1103515245 + 12345;
        Page.Scanline(Y)[B] = uint8_t(Seed >> 16);
      }
    std::vector<std::vector<uint8_t>> Shown[2];
    // The output is prefilled with two different values, so a pixel that is never written differs
    // between the two results.
    for (const uint8_t Before : {uint8_t(0x00), uint8_t(0xFF)}) {
      TRasterBitmap Out;
      Out.Allocate((Size.Width + 3) / 4, (Size.Height + 3) / 4, pf8gray);
      for (int Y = 0; Y < Out.Height(); ++Y) std::fill_n(Out.Scanline(Y), Out.RowLen(), Before);
      QuarterOfBilevel(Page, Out);
      ASSERT_EQ(Out.PixelFormat(), pf8gray);
      Shown[Before & 1] = RowsOf(Out);
    }
    EXPECT_EQ(Shown[0], Shown[1]) << "a pixel was left unwritten";
    const auto& Out = Shown[0];
    ASSERT_EQ(int(Out.size()), (Size.Height + 3) / 4);
    for (size_t Y = 0; Y < Out.size(); ++Y) {
      ASSERT_EQ(int(Out[Y].size()), (Size.Width + 3) / 4);
      for (size_t X = 0; X < Out[Y].size(); ++X) {
        int White = 0, Covered = 0;
        for (int PY = int(Y) * 4; PY < std::min(Size.Height, int(Y) * 4 + 4); ++PY)
          for (int PX = int(X) * 4; PX < std::min(Size.Width, int(X) * 4 + 4); ++PX) {
            ++Covered;
            // The leftmost pixel is the highest bit and a set bit is white: pixel 10 is byte 1
            // shifted right by 5.
            White += (Page.Scanline(PY)[PX / 8] >> (7 - PX % 8)) & 1;
          }
        // Adding half the divisor rounds to nearest: 5 white of 16 give (1275 + 8) / 16 = 80. Edge
        // blocks divide by the pixels they really cover.
        EXPECT_EQ(Out[Y][X], (White * 255 + Covered / 2) / Covered)
            << Size.Width << "x" << Size.Height << " at " << X << "," << Y;
      }
    }
  }
  // A page that is not bilevel yields no pixels.
  TRasterBitmap Grey, Out;
  Grey.Allocate(8, 8, pf8gray);
  QuarterOfBilevel(Grey, Out);
  EXPECT_FALSE(Out.HasPixels());
}

TEST(AreaResample, NothingToShowLeavesTheOutputEmpty) {
  TRasterBitmap Page;
  FillPage(Page, pf8gray, 2, {{1, 2}});
  const TPageArea Outside{5, 0, 2, 1}, Whole{0, 0, 2, 1};
  TRasterBitmap Out;
  // Starting at 3x3 shows that the old contents are dropped, not just left unfilled. The area
  // outside the page, the zero output width and the float format must each end in an empty bitmap.
  Out.Allocate(3, 3, pf8gray);
  AreaResample(Page, Outside, 2, 1, Out);
  EXPECT_EQ(Out.Width(), 0);
  AreaResample(Page, Whole, 0, 1, Out);
  EXPECT_EQ(Out.Width(), 0);
  TRasterBitmap Floats;
  Floats.Allocate(2, 1, pf32f);
  AreaResample(Floats, Whole, 1, 1, Out);
  EXPECT_EQ(Out.Width(), 0);
}

} // namespace
} // namespace vellora
