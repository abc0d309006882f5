/*
 * Saves generated images as PDF through TImageIO and judges the files from outside: qpdf checks
 * the structure and prints single objects, and the poppler tools report the page size and how the
 * image is stored. PdfSave takes one table row at a time and, unless the row expects JPEG,
 * extracts the image again and compares it with the bitmap that was saved. PdfSavePlacement looks
 * at the page content, the choice of row filters and the refusal of bad parameters. Both fixtures
 * start the imaging layer once, before their first test.
 */
#include "imageio/ImageIO.h"
#include "imageio/Startup.h"
#include "tests/imageio/ImageTestSupport.h"
#include "tests/imageio/pdf/KindImages.h"
#include "tests/imageio/pdf/PdfToolSupport.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using imagetest::PixelOf;
using namespace pdftest;

// The sizes are compared first, so the loops never ask B for a pixel outside it.
bool SamePixels(const TRasterBitmap& A, const TRasterBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height()) return false;
  for (int Y = 0; Y < A.Height(); ++Y)
    for (int X = 0; X < A.Width(); ++X)
      if (!(PixelOf(A, X, Y) == PixelOf(B, X, Y))) return false;
  return true;
}

// The first two fields are the input; the other three are what pdfimages must report for the saved
// file.
struct TSaveCase {
  TKind Kind;
  int Compression;
  const char* Colour; // as pdfimages -list names it
  int Bits;
  // "image" is pdfimages' word for data without an image codec, deflated or not, so this field
  // does not tell compressions 0 and 1 apart.
  const char* Encoding;
};

class PdfSave : public testing::TestWithParam<TSaveCase> {
protected:
  static void SetUpTestSuite() { StartImageIO(); }
};

TEST_P(PdfSave, WritesTheImageOnThePaperWithTheChosenFilter) {
  const TSaveCase& C = GetParam();
  if (!ToolInstalled("qpdf") || !ToolInstalled("pdfimages"))
    GTEST_SKIP() << "qpdf or poppler missing";
  const fs::path Pdf = imagetest::TempFile(std::string("save-") + KindName(C.Kind) + ".pdf");
  const fs::path Prefix = imagetest::TempFile("save-image");
  TImageIO IO;
  MakeImage(IO, C.Kind, 40, 30);
  IO.Params.PdfCompression = C.Compression;
  // One point of paper per pixel: the image fills the page exactly.
  IO.Params.PdfPaperWidth = 40;
  IO.Params.PdfPaperHeight = 30;
  IO.SaveFile(Pdf);
  ASSERT_FALSE(IO.Aborting) << IO.FailureReason();

  const TToolRun Check = RunTool("qpdf --check " + Quoted(Pdf));
  // Status is what pclose returned, so it is 0 only if the command ran and exited with 0.
  EXPECT_EQ(Check.Status, 0) << Check.Output;
  const auto Listed = ListedImages(Pdf);
  ASSERT_EQ(Listed.size(), 1u);
  EXPECT_EQ(Listed[0].Colour, C.Colour);
  EXPECT_EQ(Listed[0].Bits, C.Bits);
  EXPECT_EQ(Listed[0].Encoding, C.Encoding);
  double Width = 0, Height = 0;
  ASSERT_TRUE(PageSize(Pdf, Width, Height));
  EXPECT_DOUBLE_EQ(Width, 40);
  EXPECT_DOUBLE_EQ(Height, 30);

  // JPEG is lossy, so only the other encodings can give back identical pixels.
  if (std::string(C.Encoding) != "jpeg") {
    const auto Files = Extracted(Pdf, "-png", Prefix);
    // Extracted returns whatever in the folder starts with the prefix, and Files[0] is read next,
    // so any other count has to end the test here.
    ASSERT_EQ(Files.size(), 1u);
    TImageIO Shown;
    Shown.LoadFile(Files[0]);
    EXPECT_TRUE(SamePixels(*Shown.Bitmap(), *IO.Bitmap()));
    for (const auto& File : Files) fs::remove(File);
  }
  fs::remove(Pdf);
}

// Compression 3 means JPEG for colour and grey only: palette images stay lossless at 4 bits, and
// bilevel ones use CCITT as they do with 2.
INSTANTIATE_TEST_SUITE_P(Compressions, PdfSave,
                         testing::Values(TSaveCase{TKind::Colour, 0, "rgb", 8, "image"},
                                         TSaveCase{TKind::Colour, 1, "rgb", 8, "image"},
                                         TSaveCase{TKind::Colour, 2, "rgb", 8, "image"},
                                         TSaveCase{TKind::Colour, 3, "rgb", 8, "jpeg"},
                                         TSaveCase{TKind::Grey, 2, "gray", 8, "image"},
                                         TSaveCase{TKind::Grey, 3, "gray", 8, "jpeg"},
                                         TSaveCase{TKind::Palette, 1, "index", 4, "image"},
                                         TSaveCase{TKind::Palette, 2, "index", 4, "image"},
                                         TSaveCase{TKind::Palette, 3, "index", 4, "image"},
                                         TSaveCase{TKind::Bilevel, 0, "gray", 1, "image"},
                                         TSaveCase{TKind::Bilevel, 1, "gray", 1, "image"},
                                         TSaveCase{TKind::Bilevel, 2, "gray", 1, "ccitt"},
                                         TSaveCase{TKind::Bilevel, 3, "gray", 1, "ccitt"}));

class PdfSavePlacement : public testing::Test {
protected:
  static void SetUpTestSuite() { StartImageIO(); }
};

// The content stream as qpdf decodes it.
std::string PageContent(const fs::path& Pdf) {
  // The object number depends on the order in which the writer emits its objects. Output also
  // holds standard error, so a qpdf warning would spoil the exact comparison.
  return RunTool("qpdf --show-object=4 --filtered-stream-data " + Quoted(Pdf)).Output;
}

TEST_F(PdfSavePlacement, FitsTheImageToThePaperAndCentresIt) {
  if (!ToolInstalled("qpdf")) GTEST_SKIP() << "qpdf missing";
  const fs::path Pdf = imagetest::TempFile("placed.pdf");
  struct TCase {
    int Width, Height, DpiX, DpiY;
    const char* Content;
  };
  // No paper is set, so the numbers rest on a default page of 595 x 842 points. In the third case
  // 100 pixels at 200 and 100 dpi are 0.5 x 1 inch; the height limits the scale, giving 421 x 842,
  // and (595 - 421) / 2 = 87 centres it.
  for (const TCase& C : {TCase{200, 100, 100, 100, "q 595 0 0 297.5 0 272.25 cm /Im0 Do Q"},
                         TCase{100, 400, 300, 300, "q 210.5 0 0 842 192.25 0 cm /Im0 Do Q"},
                         // Fax pixels: twice as high as wide.
                         TCase{100, 100, 200, 100, "q 421 0 0 842 87 0 cm /Im0 Do Q"}}) {
    TImageIO IO;
    MakeImage(IO, TKind::Colour, C.Width, C.Height);
    IO.Params.SetDpiX(C.DpiX);
    IO.Params.SetDpiY(C.DpiY);
    IO.SaveFile(Pdf);
    ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
    EXPECT_EQ(PageContent(Pdf), C.Content) << C.Width << " x " << C.Height;
  }
  fs::remove(Pdf);
}

// Row filters help a smooth photograph and hurt a page of text, whose rows
// deflate best as they are.
TEST_F(PdfSavePlacement, FiltersRowsOnlyWhereThatMakesTheImageSmaller) {
  const fs::path Fax = imagetest::TestData / "libtiff/testfax4.tiff";
  if (!ToolInstalled("qpdf") || !fs::exists(Fax)) GTEST_SKIP() << "qpdf or the fax page missing";
  TImageIO Text;
  Text.LoadFile(Fax);
  ASSERT_FALSE(Text.Aborting) << Text.FailureReason();
  const fs::path Pdf = imagetest::TempFile("filtered.pdf");
  for (const bool Smooth : {true, false}) {
    TImageIO IO;
    MakeImage(IO, TKind::Grey, 800, 800);
    TRasterBitmap& B = *IO.Bitmap();
    // The page is cropped from 300,300, clear of its edge. The gradient peaks at (799 + 799) / 7 =
    // 228, so it never wraps in a byte, and three equal bytes keep the pixel grey.
    for (int Y = 0; Y < 800; ++Y)
      for (int X = 0; X < 800; ++X) {
        const TBgr Page = PixelOf(*Text.Bitmap(), 300 + X, 300 + Y);
        uint8_t* P = B.Scanline(Y) + 3 * X;
        P[0] = P[1] = P[2] = Smooth ? uint8_t((X + Y) / 7) : Page.G;
      }
    IO.SaveFile(Pdf);
    ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
    // Object 5 is the image. Without a stream option qpdf prints its dictionary, where predictor
    // 15 declares rows that carry PNG filters.
    const std::string Image = RunTool("qpdf --show-object=5 " + Quoted(Pdf)).Output;
    EXPECT_EQ(Image.find("/Predictor 15") != std::string::npos, Smooth) << Image;
  }
  fs::remove(Pdf);
}

TEST_F(PdfSavePlacement, RefusesACompressionOrPaperItDoesNotKnow) {
  const fs::path Pdf = imagetest::TempFile("refused.pdf");
  // The plus turns each lambda into a plain function pointer, which gives the list a single
  // element type. Compressions 4 and -1 lie just outside the 0 to 3 that PdfSave uses.
  for (auto Set :
       {+[](TIOParams& P) { P.PdfCompression = 4; }, +[](TIOParams& P) { P.PdfCompression = -1; },
        +[](TIOParams& P) { P.PdfPaperWidth = 0; }, +[](TIOParams& P) { P.PdfPaperHeight = -5; }}) {
    TImageIO IO;
    MakeImage(IO, TKind::Colour, 8, 8);
    Set(IO.Params);
    IO.SaveFile(Pdf);
    EXPECT_TRUE(IO.Aborting);
    EXPECT_FALSE(IO.FailureReason().empty());
    // A refusal must not leave a partial file behind.
    EXPECT_FALSE(fs::exists(Pdf));
  }
}

} // namespace
} // namespace vellora
