/*
 * Saves small images as PostScript and EPS through TImageIO, checks the program text for its
 * header lines and filter names, then has Ghostscript render it and compares the pixels with the
 * bitmap that was saved. Rendered runs the tool and loads its picture into a second TImageIO,
 * which LargestDifference sets against the first. StartImageIO must run before any image is made
 * or loaded, so each suite calls it once at its start. The tests that render are skipped without
 * gs; the refusal test needs no tool.
 */
#include "imageio/ImageIO.h"
#include "imageio/Startup.h"
#include "tests/imageio/ImageTestSupport.h"
#include "tests/imageio/pdf/KindImages.h"
#include "tests/imageio/pdf/PdfToolSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using imagetest::PixelOf;
using namespace pdftest;

// Ghostscript's rendering at 72 dpi, read back through our PNM reader.
bool Rendered(const fs::path& Ps, const std::string& Options, TImageIO& Shown, std::string& Log) {
  const fs::path Ppm = fs::path(Ps).replace_extension(".ppm");
  const TToolRun R = RunTool("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 " + Options +
                             " -sOutputFile=" + Quoted(Ppm.string()) + " " + Quoted(Ps));
  Log = R.Output;
  // With -q a good run prints nothing, so any output counts as a failure even when the exit status
  // is 0. Log is filled before this so that the assertion can show it.
  if (R.Status != 0 || !R.Output.empty()) return false;
  Shown.LoadFile(Ppm);
  fs::remove(Ppm);
  return !Shown.Aborting;
}

// The largest difference of one sample between the two images.
int LargestDifference(const TRasterBitmap& A, const TRasterBitmap& B) {
  int Largest = 0;
  // A's size bounds both loops, so B must be at least as large.
  for (int Y = 0; Y < A.Height(); ++Y)
    for (int X = 0; X < A.Width(); ++X) {
      const TBgr P = PixelOf(A, X, Y), Q = PixelOf(B, X, Y);
      Largest = std::max({Largest, std::abs(P.R - Q.R), std::abs(P.G - Q.G), std::abs(P.B - Q.B)});
    }
  return Largest;
}

std::string Text(const fs::path& File) {
  const auto Bytes = imagetest::FileBytes(File);
  return {Bytes.begin(), Bytes.end()};
}

// A line may hold 255 characters without its newline; 256 fail. Only printable ASCII and newlines
// pass, so a tab, a carriage return or raw image bytes fail, and the image data has to be
// text-encoded.
bool IsCleanDscText(const std::string& File) {
  std::istringstream Lines(File);
  std::string Line;
  while (std::getline(Lines, Line))
    if (Line.size() > 255) return false;
  return std::all_of(File.begin(), File.end(),
                     [](char C) { return C == '\n' || (C >= 32 && C < 127); });
}

struct TPsCase {
  TKind Kind;
  int Compression;
  const char* Filter; // the decoding filter the program names
  int Tolerance;      // 0: the same pixels
};

class PsSave : public testing::TestWithParam<TPsCase> {
protected:
  static void SetUpTestSuite() { StartImageIO(); }
};

TEST_P(PsSave, WritesAFileThatRendersAsTheImage) {
  const TPsCase& C = GetParam();
  if (!ToolInstalled("gs")) GTEST_SKIP() << "ghostscript missing";
  const fs::path Ps = imagetest::TempFile("save.ps");
  TImageIO IO;
  // 45 is no multiple of 8, so a bilevel row ends inside its sixth byte.
  MakeImage(IO, C.Kind, 45, 31);
  // One point of paper for each image pixel, and one rendered pixel for each point at 72 dpi:
  // nothing is resampled and the samples can be compared one to one.
  IO.Params.PsPaperWidth = 45;
  IO.Params.PsPaperHeight = 31;
  IO.Params.PsCompression = C.Compression;
  IO.SaveFile(Ps);
  ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
  const std::string File = Text(Ps);
  EXPECT_TRUE(File.starts_with("%!PS-Adobe-3.0\n"));
  EXPECT_NE(File.find("%%LanguageLevel: 2\n"), std::string::npos);
  EXPECT_NE(File.find("%%Title: (No Title)\n"), std::string::npos);
  EXPECT_NE(File.find("<< /PageSize [45 31] >> setpagedevice"), std::string::npos);
  EXPECT_NE(File.find(C.Filter), std::string::npos);
  EXPECT_TRUE(IsCleanDscText(File));

  TImageIO Shown;
  std::string Log;
  ASSERT_TRUE(Rendered(Ps, "", Shown, Log)) << Log;
  ASSERT_EQ(Shown.Bitmap()->Width(), 45);
  ASSERT_EQ(Shown.Bitmap()->Height(), 31);
  EXPECT_LE(LargestDifference(*Shown.Bitmap(), *IO.Bitmap()), C.Tolerance);
  fs::remove(Ps);
}

// What a compression number stands for depends on the kind: 2 is LZW for colour and palette but
// CCITT for bilevel. Only the lossy DCT rows have a tolerance. The /Indexed and /DeviceGray rows
// look for the colour space instead of a filter.
INSTANTIATE_TEST_SUITE_P(Compressions, PsSave,
                         testing::Values(TPsCase{TKind::Colour, 0, "/ASCII85Decode filter", 0},
                                         TPsCase{TKind::Colour, 1, "/RunLengthDecode", 0},
                                         TPsCase{TKind::Colour, 2, "/LZWDecode", 0},
                                         TPsCase{TKind::Colour, 3, "/DCTDecode", 40},
                                         TPsCase{TKind::Grey, 1, "/RunLengthDecode", 0},
                                         TPsCase{TKind::Grey, 3, "/DCTDecode", 16},
                                         TPsCase{TKind::Palette, 1, "/Indexed", 0},
                                         TPsCase{TKind::Palette, 2, "/LZWDecode", 0},
                                         TPsCase{TKind::Bilevel, 0, "/DeviceGray", 0},
                                         TPsCase{TKind::Bilevel, 1, "/RunLengthDecode", 0},
                                         TPsCase{TKind::Bilevel, 2, "/CCITTFaxDecode", 0}));

class PsSaveFile : public testing::Test {
protected:
  static void SetUpTestSuite() { StartImageIO(); }
};

TEST_F(PsSaveFile, AnEpsFileHasTheImagesBoundingBoxAndNoPageDevice) {
  if (!ToolInstalled("gs")) GTEST_SKIP() << "ghostscript missing";
  const fs::path Eps = imagetest::TempFile("save.eps");
  TImageIO IO;
  MakeImage(IO, TKind::Colour, 100, 50);
  // The width limits the fit: 300 / 100 = 3 is less than 400 / 50 = 8. The 150 points of height
  // leave (400 - 150) / 2 = 125 below, and the top is at 125 + 150 = 275.
  IO.Params.PsPaperWidth = 300;
  IO.Params.PsPaperHeight = 400;
  IO.SaveFile(Eps);
  ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
  const std::string File = Text(Eps);
  EXPECT_TRUE(File.starts_with("%!PS-Adobe-3.0 EPSF-3.0\n"));
  // 100 x 50 points fitted to 300 points wide: 300 x 150, centred on 400 high.
  EXPECT_NE(File.find("%%BoundingBox: 0 125 300 275\n"), std::string::npos);
  // An EPS file is placed on another program's page, so it must not change the page device.
  EXPECT_EQ(File.find("setpagedevice"), std::string::npos);
  TImageIO Shown;
  std::string Log;
  // -dEPSCrop makes the bounding box the page, hence 300 x 150 pixels at 72 dpi.
  ASSERT_TRUE(Rendered(Eps, "-dEPSCrop", Shown, Log)) << Log;
  EXPECT_EQ(Shown.Bitmap()->Width(), 300);
  EXPECT_EQ(Shown.Bitmap()->Height(), 150);
  fs::remove(Eps);
}

TEST_F(PsSaveFile, ATitleCannotLeaveItsComment) {
  if (!ToolInstalled("gs")) GTEST_SKIP() << "ghostscript missing";
  const fs::path Ps = imagetest::TempFile("title.ps");
  TImageIO IO;
  MakeImage(IO, TKind::Grey, 20, 20);
  IO.Params.PsPaperWidth = IO.Params.PsPaperHeight = 20;
  // Unescaped, the parenthesis would close the string and the newline would end the comment,
  // leaving quit as a line of the program to be run.
  IO.Params.PsTitle = "Q1) report\n%%EOF\nquit (\\";
  IO.SaveFile(Ps);
  ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
  const std::string File = Text(Ps);
  EXPECT_NE(File.find("%%Title: (Q1\\) report\\012%%EOF\\012quit \\(\\\\)\n"), std::string::npos);
  TImageIO Shown;
  std::string Log;
  EXPECT_TRUE(Rendered(Ps, "", Shown, Log)) << Log;
  EXPECT_EQ(LargestDifference(*Shown.Bitmap(), *IO.Bitmap()), 0);
  fs::remove(Ps);
}

TEST_F(PsSaveFile, RefusesACompressionOrPaperItDoesNotKnow) {
  const fs::path Ps = imagetest::TempFile("refused.ps");
  // The unary plus turns each lambda into a plain function pointer; without it the two have
  // different types and the list cannot be deduced. Compression 4 is one past the highest value in
  // the table above.
  for (auto Set :
       {+[](TIOParams& P) { P.PsCompression = 4; }, +[](TIOParams& P) { P.PsPaperWidth = 0; }}) {
    TImageIO IO;
    MakeImage(IO, TKind::Colour, 8, 8);
    Set(IO.Params);
    IO.SaveFile(Ps);
    EXPECT_TRUE(IO.Aborting);
    EXPECT_FALSE(IO.FailureReason().empty());
    // A refusal must not leave even a partial file behind.
    EXPECT_FALSE(fs::exists(Ps));
  }
}

} // namespace
} // namespace vellora
