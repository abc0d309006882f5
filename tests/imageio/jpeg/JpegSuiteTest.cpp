// The public JPEG samples: our pixels against those the imaging library
// shows, and the broken ones read without harm.

#include "JpegTestSupport.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace jpegtest;

const std::filesystem::path SuiteDir = viewertest::TestData / "pillow";

class JpegSuite : public testing::TestWithParam<const char*> {};

TEST_P(JpegSuite, MatchesTheImagingLibrary) {
  const auto Path = SuiteDir / GetParam();
  if (!std::filesystem::exists(Path)) GTEST_SKIP() << Path << " is not here";
  if (!viewertest::ViewerAvailable()) GTEST_SKIP() << "no imaging library to compare with";
  TReadResult R;
  ReadInto(R, FileBytes(Path));
  ASSERT_FALSE(R.Aborted) << R.Reason;
  TShown Reference;
  ASSERT_TRUE(viewertest::ViewerPixels(Path, 0, Reference));
  EXPECT_LE(LargestDifference(R.Bitmap, Reference), 1);
}

INSTANTIATE_TEST_SUITE_P(Public, JpegSuite,
                         testing::Values("app13.jpg", "broken_exif_dpi.jpg", "exif-200dpcm.jpg",
                                         "flower.jpg", "hopper.jpg", "hopper_16bit_qtables.jpg",
                                         "hopper_gray.jpg", "icc-after-SOF.jpg", "jfif_unit_cm.jpg",
                                         "junk_jpeg_header.jpg", "multiple_exif.jpg",
                                         "orientation_rectangle.jpg", "photoshop-200dpi.jpg",
                                         "pil_sample_cmyk.jpg", "pil_sample_rgb.jpg", "rgb.jpg"));

struct TBrokenCase {
  const char* Name;
  bool Aborted;
};

class JpegBrokenSuite : public testing::TestWithParam<TBrokenCase> {};

// Data that end early are followed by an end of image: the library fills
// what is missing and warns.
TEST_P(JpegBrokenSuite, ReadsWithoutHarm) {
  const auto Path = SuiteDir / GetParam().Name;
  if (!std::filesystem::exists(Path)) GTEST_SKIP() << Path << " is not here";
  TReadResult R;
  ReadInto(R, FileBytes(Path));
  EXPECT_EQ(R.Aborted, GetParam().Aborted) << R.Reason;
  if (!R.Aborted) {
    EXPECT_GT(R.Params.JpegWarningCount, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Public, JpegBrokenSuite,
                         testing::Values(TBrokenCase{"truncated_jpeg.jpg", false},
                                         TBrokenCase{"truncated_app14.jpg", false}));

} // namespace
} // namespace vellora
