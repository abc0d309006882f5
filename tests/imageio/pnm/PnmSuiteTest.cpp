// The public anymaps: the command-line tool's conversion against what an
// imaging library shows.

#include "../icon/ViewerCompare.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace viewertest;

// Runs the command-line converter over sample anymaps and requires the same pixels as an imaging
// library shows. Each parameter is a file name under the test data; without the file or the
// library the test is skipped, not failed.
class PnmSuite : public testing::TestWithParam<const char*> {};

TEST_P(PnmSuite, ConvertsToThePixelsTheImagingLibraryShows) {
  const auto Path = TestData / "pillow" / GetParam();
  if (!std::filesystem::exists(Path)) GTEST_SKIP() << Path << " is not here";
  if (!ViewerAvailable()) GTEST_SKIP() << "no imaging library to compare with";
  TRasterBitmap Converted;
  ConvertedByCli(Path, Converted);
  TShown Shown;
  ASSERT_TRUE(ViewerPixels(Path, 0, Shown));
  // Sizes are asserted before the pixels, as counting differing pixels only makes sense for two
  // images of equal size.
  ASSERT_EQ(Converted.Width(), Shown.Width);
  ASSERT_EQ(Converted.Height(), Shown.Height);
  EXPECT_EQ(DifferingPixels(Converted, nullptr, Shown), 0);
}

INSTANTIATE_TEST_SUITE_P(Public, PnmSuite,
                         testing::Values("16_bit_binary.pgm", "hopper.pnm", "hopper.ppm",
                                         "hopper_16bit.pgm", "hopper_16bit_plain.pgm",
                                         "hopper_1bit.pbm", "hopper_1bit_plain.pbm",
                                         "hopper_8bit.pgm", "hopper_8bit.ppm",
                                         "hopper_8bit_plain.pgm"));

} // namespace
} // namespace vellora
