/*
 * Checks Resample on bitmaps whose rows are all alike, so that growing two rows to three cannot
 * change an expected value and only the horizontal scaling matters. The cases cover grey, bilevel
 * and colour rows, and a separate test covers the palette of an indexed bitmap.
 */
#include "raster/Resample.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

// Grey ramps and bilevel stripes give every output sample one right answer.
TEST(Resample, NearestTakesTheCoveringSampleAndFilteredBlendsNeighbours) {
  struct {
    const char* Name;
    TPixelFormat Format;
    bool Filtered;
    std::vector<uint8_t> Row;
    int Width;
    // The pixel centres of a doubled row fall at source positions -0.25, 0.25, 0.75 and 1.25, so
    // filtering 0 and 200 gives 0, 50, 150 and 200 with the ends clamped.
    std::vector<uint8_t> Expected;
  } Cases[] = {
      {"grey halved, nearest", pf8gray, false, {0, 10, 20, 30}, 2, {0, 20}},
      {"grey doubled, nearest", pf8gray, false, {0, 200}, 4, {0, 0, 200, 200}},
      {"grey doubled, filtered", pf8gray, true, {0, 200}, 4, {0, 50, 150, 200}},
      {"bilevel halved keeps every other pixel",
       pf1bw,
       true,
       {0b10101010, 0b11001100},
       8,
       {0b11111010}},
      {"colour, nearest", pf24bgr, false, {1, 2, 3, 4, 5, 6}, 1, {1, 2, 3}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRasterBitmap Bitmap;
    int Samples = Case.Format == pf24bgr ? 3 : 1;
    // Row holds packed bytes, so the width depends on the format: two bilevel bytes make 16
    // pixels, and six colour bytes make two.
    int Width = Case.Format == pf1bw ? int(Case.Row.size()) * 8 : int(Case.Row.size()) / Samples;
    Bitmap.Allocate(Width, 2, Case.Format);
    for (int Y = 0; Y < 2; ++Y) std::copy(Case.Row.begin(), Case.Row.end(), Bitmap.Scanline(Y));
    Resample(Bitmap, Case.Width, 3, Case.Filtered);
    ASSERT_EQ(Bitmap.Width(), Case.Width);
    ASSERT_EQ(Bitmap.Height(), 3);
    EXPECT_EQ(Bitmap.PixelFormat(), Case.Format);
    for (int Y = 0; Y < 3; ++Y) {
      const uint8_t* Row = Bitmap.Scanline(Y);
      EXPECT_EQ(std::vector<uint8_t>(Row, Row + Case.Expected.size()), Case.Expected) << Y;
    }
  }
}

TEST(Resample, KeepsThePalette) {
  TRasterBitmap Bitmap;
  Bitmap.Allocate(4, 4, pf8idx);
  Bitmap.Palette()[7] = TBgr{1, 2, 3};
  Resample(Bitmap, 2, 2, false);
  EXPECT_EQ(Bitmap.Palette()[7], (TBgr{1, 2, 3}));
}

} // namespace
} // namespace vellora
