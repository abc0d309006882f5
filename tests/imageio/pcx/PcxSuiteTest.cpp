// The public PCX samples: our pixels against those an imaging library shows.

#include "PcxTestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace vellora {
namespace {

using namespace pcxtest;

const std::filesystem::path SuiteDir = std::filesystem::path(VELLORA_TESTDATA_DIR) / "pcx";

// The parameter is a bare file name; the test joins it to SuiteDir itself.
class PcxSuite : public testing::TestWithParam<const char*> {};

TEST_P(PcxSuite, MatchesTheImagingLibrary) {
  const auto Path = SuiteDir / GetParam();
  std::ifstream In(Path, std::ios::binary);
  // A skip returns from the body for this one sample, so the other still runs.
  if (!In) GTEST_SKIP() << Path << " is not here";
  if (!ViewerAvailable()) GTEST_SKIP() << "no imaging library to compare with";
  const std::vector<uint8_t> File{std::istreambuf_iterator<char>(In), {}};

  TReadResult Read;
  ReadInto(Read, File);
  ASSERT_FALSE(Read.Aborted) << Read.Reason;
  int Width = 0, Height = 0;
  std::vector<TBgr> Shown;
  ASSERT_TRUE(ViewerPixels(Path, Width, Height, Shown));
  EXPECT_EQ(Read.Bitmap.Width(), Width);
  EXPECT_EQ(Read.Bitmap.Height(), Height);
  // Both vectors run row by row from the top left, so one comparison covers every pixel.
  EXPECT_TRUE(Pixels(Read.Bitmap) == Shown);
  // Both listed samples must report 72; a file of another resolution added to the list would fail
  // here.
  EXPECT_EQ(Read.Params.DpiX(), 72);
}

INSTANTIATE_TEST_SUITE_P(Public, PcxSuite, testing::Values("24bit.pcx", "256-palette.pcx"));

} // namespace
} // namespace vellora
