// The public icons and cursors: the command-line tool's conversion against
// what an imaging library shows, transparent pixels excepted; every image of
// a directory through the reader.

#include "ViewerCompare.h"
#include "imageio/icon/Icon.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace viewertest;

// Checks the icon and cursor readers twice over: each directory entry is read straight from the
// file, and the same entry is converted by the command-line tool. Both results are compared with
// the viewer's pixels, which are looked up by the entry's file offset. The mask of the direct read
// serves both comparisons, so it has to succeed first. The read of image 0 also supplies the entry
// count that bounds the loop over the others.
struct TSuiteCase {
  const char* File;
  bool Cursor;
};

using TReadImage = imagetest::TReadResult;

// Index counts from 0. Both index parameters get the same value, so they cannot ask for different
// images. The readers' return value is kept as the number of images.
void ReadImage(const std::filesystem::path& Path, bool Cursor, int Index, TReadImage& R) {
  TFileStream Stream(Path.string(), TFileMode::Read);
  TProgressRec Progress = R.Progress();
  R.Params.IcoImageIndex = R.Params.CurImageIndex = Index;
  R.Count = (Cursor ? ReadCur : ReadIco)(Stream, R.Bitmap, Stream.Size(), R.Params, false, R.Mask,
                                         Progress, false);
}

uint32_t EntryOffset(const std::filesystem::path& Path, int Index) {
  std::ifstream In(Path, std::ios::binary);
  // The directory has a 6-byte header and 16-byte entries with the data offset at byte 12, low
  // byte first: entry 1 has its offset at 6 + 16 + 12 = 34.
  In.seekg(6 + 16 * Index + 12);
  uint8_t B[4] = {};
  In.read(reinterpret_cast<char*>(B), 4);
  return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
}

class IconSuite : public testing::TestWithParam<TSuiteCase> {};

TEST_P(IconSuite, ConvertsToThePixelsTheImagingLibraryShows) {
  const auto Path = TestData / GetParam().File;
  if (!std::filesystem::exists(Path)) GTEST_SKIP() << Path << " is not here";
  if (!ViewerAvailable()) GTEST_SKIP() << "no imaging library to compare with";
  TReadImage First;
  ReadImage(Path, GetParam().Cursor, 0, First);
  ASSERT_FALSE(First.Aborted) << First.Reason;
  TRasterBitmap Converted;
  ConvertedByCli(Path, Converted);
  TShown Shown;
  ASSERT_TRUE(ViewerPixels(Path, EntryOffset(Path, 0), Shown));
  // A failed conversion leaves Converted at 0 x 0 and ends here, before DifferingPixels walks the
  // viewer's size over our bitmap.
  ASSERT_EQ(Converted.Width(), Shown.Width);
  ASSERT_EQ(Converted.Height(), Shown.Height);
  EXPECT_EQ(DifferingPixels(Converted, First.Mask.get(), Shown), 0);

  for (int Index = 1; Index < First.Count; ++Index) {
    TReadImage R;
    ReadImage(Path, GetParam().Cursor, Index, R);
    ASSERT_FALSE(R.Aborted) << R.Reason;
    TShown Entry;
    ASSERT_TRUE(ViewerPixels(Path, EntryOffset(Path, Index), Entry));
    ASSERT_EQ(R.Bitmap.Width(), Entry.Width) << "image " << Index;
    EXPECT_EQ(DifferingPixels(R.Bitmap, R.Mask.get(), Entry), 0) << "image " << Index;
    TRasterBitmap Page;
    // The tool's pages count from 1, so image 1 is page 2; image 0 was covered above by the
    // default page.
    ConvertedByCli(Path, Page, Index + 1);
    ASSERT_EQ(Page.Width(), Entry.Width) << "page " << Index + 1;
    EXPECT_EQ(DifferingPixels(Page, R.Mask.get(), Entry), 0) << "page " << Index + 1;
  }
}

TEST(IconCli, InfoCountsTheDirectoryAsPages) {
  const auto Path = TestData / "ico" / "multiple_entries_with_different_bit_depth.ico";
  if (!std::filesystem::exists(Path)) GTEST_SKIP() << Path << " is not here";
  std::string Text;
  EXPECT_TRUE(CliInfo(Path, 9, Text));
  // The line break belongs to the search: without it "width: 160" would match too.
  EXPECT_NE(Text.find("width: 16\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("pages: 9\n"), std::string::npos) << Text;
}

INSTANTIATE_TEST_SUITE_P(
    Public, IconSuite,
    testing::Values(TSuiteCase{"ico/bmp-24bpp-mask.ico", false},
                    TSuiteCase{"ico/bmp-32bpp-alpha.ico", false},
                    TSuiteCase{"ico/bmp-32bpp-conflicting-and-mask.ico", false},
                    TSuiteCase{"ico/bmp_v5_with_icc.ico", false},
                    TSuiteCase{"ico/multiple_entries_with_different_bit_depth.ico", false},
                    TSuiteCase{"ico/png-32bpp-alpha.ico", false},
                    TSuiteCase{"ico/png_l8.ico", false}, TSuiteCase{"ico/png_rgb8.ico", false},
                    TSuiteCase{"ico/smile.ico", false},
                    TSuiteCase{"ico/truncated_mask_32bpp.ico", false},
                    TSuiteCase{"ico/two-entry-order-test.ico", false},
                    TSuiteCase{"pillow/deerstalker.cur", true},
                    TSuiteCase{"pillow/mask_1.cur", true}, TSuiteCase{"pillow/mask_L.cur", true}));

} // namespace
} // namespace vellora
