// Deflate and JPEG pages written by libtiff's tools from the suite's plain
// pages, against libtiff's own decoding of them: exact for Deflate, within
// the JPEG library's rounding for JPEG.

#include "tests/imageio/tiff/TiffReadTestSupport.h"
#include "tests/imageio/tiff/TiffWriterTestUtil.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vellora {
namespace {

using namespace tifftest;

// A scratch folder for the tools' files, removed with the test.
class TToolFolder {
public:
  // The process number separates test programs running at the same time. Tests within one program
  // reuse the same path, each starting with an empty folder because the previous one was removed.
  TToolFolder()
      : FPath(std::filesystem::temp_directory_path() /
              ("vellora-tiffc-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(FPath);
  }
  ~TToolFolder() { std::filesystem::remove_all(FPath); }
  std::string File(const std::string& Name) const { return (FPath / Name).string(); }

private:
  std::filesystem::path FPath;
};

// One image stands for the whole suite here; the others are expected beside it.
bool ToolsPresent() {
  return !ToolPath("tiffcp").empty() && !ToolPath("tiff2rgba").empty() &&
         std::filesystem::exists(SuitePath("rgb-3c-8b.tiff"));
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave the helper and let the test run on.
#define REQUIRE_TOOLS()                                                                            \
  if (!ToolsPresent()) GTEST_SKIP() << "libtiff-tools or the libtiff test images not found"

// The bytes tiffcp makes of Source with Options; empty when it fails.
std::vector<uint8_t> Tiffcp(const TToolFolder& Folder, const std::string& Source,
                            const std::string& Options) {
  const std::string Out = Folder.File("out.tif");
  // Without this, output from an earlier call could be taken for the result of this one.
  std::filesystem::remove(Out);
  // Options stay unquoted so that the shell splits them into separate arguments, while the paths
  // are quoted to stay whole.
  const std::string Command =
      ToolPath("tiffcp") + " " + Options + " '" + Source + "' '" + Out + "' >/dev/null 2>&1";
  if (std::system(Command.c_str()) != 0) return {};
  return FileBytes(Out);
}

// libtiff's decoding of File as an uncompressed RGBA page.
std::vector<uint8_t> Tiff2Rgba(const TToolFolder& Folder, const std::vector<uint8_t>& File) {
  const std::string In = Folder.File("in.tif"), Out = Folder.File("rgba.tif");
  SaveBytes(In, File);
  std::filesystem::remove(Out);
  // With no compression in the output, reading it back does not involve our own Deflate or JPEG
  // decoding, so the comparison rests on libtiff's.
  const std::string Command =
      ToolPath("tiff2rgba") + " -c none '" + In + "' '" + Out + "' >/dev/null 2>&1";
  if (std::system(Command.c_str()) != 0) return {};
  return FileBytes(Out);
}

// The largest difference of one colour byte between two pages of one size.
int LargestDifference(const TRasterBitmap& A, const TRasterBitmap& B) {
  // The channels are compared one by one: (10, 20, 30) against (12, 19, 30) gives 2. Bytes are
  // widened to int before subtracting, so negative differences survive until abs. The loops follow
  // A's size, which is why the callers compare the sizes first.
  int Largest = 0;
  for (int Y = 0; Y < A.Height(); ++Y)
    for (int X = 0; X < A.Width(); ++X) {
      const TBgr P = PixelAt(A, X, Y), Q = PixelAt(B, X, Y);
      Largest = std::max({Largest, std::abs(P.B - Q.B), std::abs(P.G - Q.G), std::abs(P.R - Q.R)});
    }
  return Largest;
}

struct TToolCase {
  const char* Source; // a plain page of the suite
  // Arguments for tiffcp as they would be typed: compression, then strip or tile layout.
  const char* Options;
};

// Test names may hold only letters, digits and underscores, so "rgb-3c-8b.tiff" with "-c zip:p2"
// becomes rgb_3c_8b_tiff__c_zip_p2. The options are part of the name because several cases share
// one source.
std::string CaseName(const TToolCase& C) {
  std::string Name = std::string(C.Source) + "_" + C.Options;
  // The cast matters because isalnum is undefined for negative values, which a plain char can
  // have.
  for (char& Ch : Name)
    if (!isalnum(uint8_t(Ch))) Ch = '_';
  return Name;
}

class TiffDeflateTool : public testing::TestWithParam<TToolCase> {};

// The page and its recompressed copy both pass through our reader, and Deflate loses nothing, so
// the pixels must be equal. A difference points at the decompression, the predictor or the strip
// and tile layout.
TEST_P(TiffDeflateTool, DecodesLikeThePlainPage) {
  REQUIRE_TOOLS();
  const TToolFolder Folder;
  const auto& C = GetParam();
  const auto Coded = Tiffcp(Folder, SuitePath(C.Source), C.Options);
  ASSERT_FALSE(Coded.empty());
  const auto R = ReadTiffBytes(Coded);
  ASSERT_FALSE(R.Aborting) << R.Reason;
  const auto Plain = ReadTiffBytes(FileBytes(SuitePath(C.Source)));
  EXPECT_TRUE(SamePixels(*R.Bitmap, *Plain.Bitmap));
}

// Here p2 selects horizontal differencing, -r sets the rows per strip, -t with -w and -l makes
// tiles, and -p separate stores each colour in its own plane. Between them the cases run from 1 to
// 16 bits per sample.
INSTANTIATE_TEST_SUITE_P(Tiffcp, TiffDeflateTool,
                         testing::Values(TToolCase{"rgb-3c-8b.tiff", "-c zip"},
                                         TToolCase{"rgb-3c-8b.tiff", "-c zip:p2"},
                                         TToolCase{"rgb-3c-8b.tiff", "-c zip:p2 -r 7"},
                                         TToolCase{"rgb-3c-8b.tiff", "-c zip:p2 -t -w 32 -l 48"},
                                         TToolCase{"rgb-3c-8b.tiff", "-c zip -p separate -r 9"},
                                         TToolCase{"rgb-3c-16b.tiff", "-c zip:p2 -r 10"},
                                         TToolCase{"minisblack-1c-8b.tiff", "-c zip:p2 -r 5"},
                                         TToolCase{"minisblack-1c-16b.tiff", "-c zip:p2"},
                                         TToolCase{"palette-1c-4b.tiff", "-c zip"},
                                         TToolCase{"miniswhite-1c-1b.tiff", "-c zip -r 3"}),
                         [](const auto& Info) { return CaseName(Info.param); });

class TiffJpegTool : public testing::TestWithParam<TToolCase> {};

// libtiff converts with the same JPEG library; what differs is rounding in
// the colour conversion and upsampling.
TEST_P(TiffJpegTool, DecodesLikeLibtiff) {
  REQUIRE_TOOLS();
  const TToolFolder Folder;
  const auto& C = GetParam();
  const auto Coded = Tiffcp(Folder, SuitePath(C.Source), C.Options);
  ASSERT_FALSE(Coded.empty());
  const auto R = ReadTiffBytes(Coded);
  ASSERT_FALSE(R.Aborting) << R.Reason;
  // The reference is libtiff's decoding of the coded file, not the plain source: JPEG is lossy,
  // and against the source the test would measure what the encoder threw away.
  const auto Reference = ReadTiffBytes(Tiff2Rgba(Folder, Coded));
  ASSERT_FALSE(Reference.Aborting) << Reference.Reason;
  // A failed assertion ends the test here, before LargestDifference could read outside the smaller
  // page.
  ASSERT_EQ(R.Bitmap->Width(), Reference.Bitmap->Width());
  ASSERT_EQ(R.Bitmap->Height(), Reference.Bitmap->Height());
  EXPECT_LE(LargestDifference(*R.Bitmap, *Reference.Bitmap), 2);
}

// The number after jpeg is the quality, and r keeps the data in RGB, which leaves the colour
// conversion and upsampling out. JPEG works in blocks of 8 by 8 pixels, or 16 by 16 where chroma
// is halved both ways, so the strip and tile sizes are multiples of these.
INSTANTIATE_TEST_SUITE_P(Tiffcp, TiffJpegTool,
                         testing::Values(TToolCase{"rgb-3c-8b.tiff", "-c jpeg:75 -r 16"},
                                         TToolCase{"rgb-3c-8b.tiff", "-c jpeg:r -r 8"},
                                         TToolCase{"rgb-3c-8b.tiff", "-c jpeg:90 -r 48"},
                                         TToolCase{"rgb-3c-8b.tiff", "-c jpeg:90 -t -w 32 -l 48"},
                                         TToolCase{"rgb-3c-8b.tiff", "-c jpeg:r:50 -t -w 48 -l 16"},
                                         TToolCase{"minisblack-1c-8b.tiff", "-c jpeg:80 -r 24"},
                                         TToolCase{"minisblack-1c-8b.tiff",
                                                   "-c jpeg -t -w 16 -l 16"}),
                         [](const auto& Info) { return CaseName(Info.param); });

struct TSuiteCase {
  const char* File;
  // Set per file, since some pages differ by design of the two decoders and not merely by
  // rounding.
  int Largest; // the largest difference of a colour byte allowed
};

class TiffJpegSuite : public testing::TestWithParam<TSuiteCase> {};

// These files are JPEG-coded already, so tiffcp is not needed: the same bytes go to our reader and
// to tiff2rgba.
TEST_P(TiffJpegSuite, DecodesLikeLibtiff) {
  REQUIRE_TOOLS();
  const TToolFolder Folder;
  const auto File = FileBytes(SuitePath(GetParam().File));
  const auto R = ReadTiffBytes(File);
  ASSERT_FALSE(R.Aborting) << R.Reason;
  const auto Reference = ReadTiffBytes(Tiff2Rgba(Folder, File));
  ASSERT_EQ(R.Bitmap->Width(), Reference.Bitmap->Width());
  ASSERT_EQ(R.Bitmap->Height(), Reference.Bitmap->Height());
  EXPECT_LE(LargestDifference(*R.Bitmap, *Reference.Bitmap), GetParam().Largest);
}

INSTANTIATE_TEST_SUITE_P(Libtiff, TiffJpegSuite,
                         testing::Values(TSuiteCase{"quad-tile.jpg.tiff", 2},
                                         // libtiff widens old-style chroma by repeating samples,
                                         // the JPEG library by interpolating them
                                         TSuiteCase{"ojpeg_chewey_subsamp21_multi_strip.tiff", 16},
                                         // libtiff also stretches these pages' ReferenceBlackWhite
                                         // (16 to 235), which the JPEG library does not know
                                         TSuiteCase{"ojpeg_single_strip_no_rowsperstrip.tiff", 32},
                                         TSuiteCase{"ojpeg_zackthecat_subsamp22_single_strip.tiff",
                                                    32}),
                         [](const auto& Info) {
                           // As in CaseName but from the file name alone, since each file appears
                           // once: quad-tile.jpg.tiff becomes quad_tile_jpg_tiff.
                           std::string Name = Info.param.File;
                           for (char& Ch : Name)
                             if (!isalnum(uint8_t(Ch))) Ch = '_';
                           return Name;
                         });

} // namespace
} // namespace vellora
