// The public JPEG 2000 samples: our pixels against the imaging library's, and
// the broken ones refused with a reason.

#include "Jpeg2000TestSupport.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace j2ktest;

const std::filesystem::path SuiteDir = std::filesystem::path(VELLORA_TESTDATA_DIR) / "pillow";

struct TSample {
  const char* Name;
  // Largest difference allowed per byte: YCbCr tables round differently.
  int Tolerance;
  // Only channel definitions mark opacity here; the library also takes a
  // fourth component without them for one.
  bool Opacity;
};

void PrintTo(const TSample& S, std::ostream* Out) {
  *Out << S.Name;
}

class Jpeg2000Suite : public testing::TestWithParam<TSample> {};

TEST_P(Jpeg2000Suite, MatchesTheImagingLibrary) {
  const auto Path = SuiteDir / GetParam().Name;
  if (!std::filesystem::exists(Path)) GTEST_SKIP() << Path << " is not here";
  if (!ViewerAvailable()) GTEST_SKIP() << "no imaging library to compare with";

  TReadResult Read;
  ReadInto(Read, FileBytes(Path));
  ASSERT_FALSE(Read.Aborted) << Read.Reason;
  TShown Shown;
  ASSERT_TRUE(ViewerPixels(Path, Shown));
  EXPECT_EQ(Read.Bitmap.Width(), Shown.Width);
  EXPECT_EQ(Read.Bitmap.Height(), Shown.Height);
  EXPECT_EQ(Read.Params.Width, Shown.Width);
  EXPECT_EQ(Read.Params.Height, Shown.Height);
  EXPECT_LE(LargestDifference(RgbBytes(Read.Bitmap), Shown.Rgb), GetParam().Tolerance);
  ASSERT_EQ(Read.Mask != nullptr, GetParam().Opacity);
  if (Read.Mask) {
    EXPECT_EQ(MaskBytes(*Read.Mask), Shown.Alpha);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Public, Jpeg2000Suite,
    testing::Values(TSample{"16bit.cropped.j2k", 0, false}, TSample{"16bit.cropped.jp2", 0, false},
                    TSample{"comment.jp2", 0, false}, TSample{"issue_6194.j2k", 0, false},
                    TSample{"rgb_trns_ycbc.j2k", 0, false}, TSample{"rgb_trns_ycbc.jp2", 0, false},
                    TSample{"test-card-lossless.jp2", 0, false},
                    TSample{"test-card-lossy-tiled.jp2", 0, false}));

// Deep grey samples: the imaging library rounds them to 8 bits (and wraps
// the largest 9-bit value to 0), the library's decoder writes them whole.
class Jpeg2000DeepSuite : public testing::TestWithParam<const char*> {};

TEST_P(Jpeg2000DeepSuite, KeepsTheTopBitsTheDecoderWrites) {
  const auto Path = SuiteDir / GetParam();
  if (!std::filesystem::exists(Path)) GTEST_SKIP() << Path << " is not here";
  if (!ToolAvailable()) GTEST_SKIP() << "no decoder to compare with";
  const auto File = FileBytes(Path);
  TReadResult Read;
  ReadInto(Read, File);
  ASSERT_FALSE(Read.Aborted) << Read.Reason;
  TShown Shown;
  ASSERT_TRUE(ToolPixels(File, ".j2k", true, Shown));
  EXPECT_EQ(Read.Bitmap.Width(), Shown.Width);
  EXPECT_EQ(Read.Bitmap.Height(), Shown.Height);
  EXPECT_EQ(RgbBytes(Read.Bitmap), Shown.Rgb);
}

INSTANTIATE_TEST_SUITE_P(Public, Jpeg2000DeepSuite,
                         testing::Values("9bit.j2k", "16bit.cropped.j2k"));

bool HasReason(const TReadResult& Read) {
  return Read.Reason.rfind("JPEG 2000: ", 0) == 0;
}

class Jpeg2000Broken : public testing::TestWithParam<const char*> {};

TEST_P(Jpeg2000Broken, EndsWithTheAbortFlagAndAReason) {
  const auto Path = SuiteDir / GetParam();
  if (!std::filesystem::exists(Path)) GTEST_SKIP() << Path << " is not here";
  for (bool ParamsOnly : {true, false}) {
    TReadResult Read;
    ReadInto(Read, FileBytes(Path), ParamsOnly);
    EXPECT_TRUE(Read.Aborted && HasReason(Read)) << Read.Reason;
  }
}

// A truncated header, a header without its image header box, a SIZ marker
// that lists more components than it holds, an image of no rows.
INSTANTIATE_TEST_SUITE_P(Public, Jpeg2000Broken,
                         testing::Values("balloon_eciRGBv2_aware.jp2", "unbound_variable.jp2",
                                         "unknown_mode.j2k", "zero_height.j2k"));

// Files that once crashed decoders, and two whose grey component is coded at
// 1 sample in 13 or 129 columns: the library decodes them, other viewers refuse
// them; either is fine as long as nothing breaks and an image is whole.
class Jpeg2000Odd : public testing::TestWithParam<const char*> {};

TEST_P(Jpeg2000Odd, ReadsWholeOrEndsWithAReason) {
  const auto Path = SuiteDir / GetParam();
  if (!std::filesystem::exists(Path)) GTEST_SKIP() << Path << " is not here";
  TReadResult Read;
  ReadInto(Read, FileBytes(Path));
  if (Read.Aborted) {
    EXPECT_TRUE(HasReason(Read)) << Read.Reason;
  } else {
    EXPECT_EQ(Read.Bitmap.Width(), Read.Params.Width);
    EXPECT_EQ(Read.Bitmap.Height(), Read.Params.Height);
  }
}

INSTANTIATE_TEST_SUITE_P(Public, Jpeg2000Odd,
                         testing::Values("crash-4fb027452e6988530aa5dabee76eecacb3b79f8a.j2k",
                                         "crash-7d4c83eb92150fb8f1653a697703ae06ae7c4998.j2k",
                                         "crash-ccca68ff40171fdae983d924e127a721cab2bd50.j2k",
                                         "crash-d2c93af851d3ab9a19e34503626368b2ecde9c03.j2k",
                                         "00r0_gray_l.jp2", "00r1_graya_la.jp2"));

} // namespace
} // namespace vellora
