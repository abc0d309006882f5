// PDF pages rendered through the child, held to the PDF library's own
// command-line renderer and to pages whose pixels are known.

#include "imageio/ImageIO.h"
#include "imageio/Startup.h"
#include "imageio/Stream.h"
#include "imageio/render/ChildRender.h"
#include "raster/RasterBitmap.h"
#include "tests/imageio/ImageTestSupport.h"
#include "tests/imageio/pdf/HandMadePdf.h"
#include "tests/imageio/pdf/PdfToolSupport.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using imagetest::FileBytes;
using imagetest::TempFile;
using pdftest::Quoted;
using pdftest::RunTool;

// Holds grey as well as black, so the colour choice "auto" has to answer it in 8 bits and not in
// one.
const char* TextPage =
    "/Helvetica findfont 18 scalefont setfont 20 120 moveto (Render me, page one) "
    "show 20 80 moveto (The quick brown fox jumps) show 0.5 setgray "
    "20 20 150 30 rectfill showpage";

// Drawn at 72 dpi on whole points: no edge falls inside a pixel.
const char* BlackAndWhitePage = "0 0 36 72 rectfill showpage";
// Red on the left half and blue on the right, meeting on a whole point.
const char* ColourPage = "1 0 0 setrgbcolor 0 0 36 72 rectfill 0 0 1 setrgbcolor 36 0 36 72 "
                         "rectfill showpage";

// Makes PDF files with Ghostscript, renders them through the child into FBitmap and removes them
// after each test. FBitmap is shared by all renders of a test, so what one render left there must
// be checked or copied before the next.
class PdfPageRender : public ::testing::Test {
protected:
  void SetUp() override {
    if (!pdftest::ToolInstalled("gs") || !pdftest::ToolInstalled("pdftoppm"))
      GTEST_SKIP() << "ghostscript and the PDF library's tools make and check these pages";
  }
  void TearDown() override {
    // Some names are only prefixes for a tool, with no file behind them; fs::remove passes over
    // those without an error.
    for (const fs::path& File : FMade) fs::remove(File);
  }

  // A PDF of one page for each PostScript page of Program, Width x Height points.
  fs::path Pdf(const std::string& Name, int Width, int Height, const std::string& Program) {
    const fs::path File = Made(Name + ".pdf");
    const pdftest::TToolRun Run = RunTool(
        "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dFIXEDMEDIA -dDEVICEWIDTHPOINTS=" +
        std::to_string(Width) + " -dDEVICEHEIGHTPOINTS=" + std::to_string(Height) +
        " -sOutputFile=" + Quoted(File) + " -c " + Quoted(Program));
    // EXPECT and not ASSERT, which would return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_EQ(Run.Status, 0) << Run.Output;
    return File;
  }

  // The name is noted before the file exists, so a tool that fails halfway still has its output
  // removed. The path is returned as a copy, since a reference would dangle once FMade grows.
  fs::path Made(const std::string& Name) {
    FMade.push_back(TempFile(Name));
    return FMade.back();
  }

  TRenderedImage Render(const fs::path& File, const TRenderOptions& Options) {
    TFileStream Stream(File.string(), TFileMode::Read);
    return RenderInChild({"pdf", &Stream, Options}, FBitmap);
  }

  TRasterBitmap FBitmap;

private:
  std::vector<fs::path> FMade;
};

std::vector<uint8_t> StoreBytes(TRasterBitmap& Bitmap) {
  std::vector<uint8_t> Bytes;
  for (int Y = 0; Y < Bitmap.Height(); ++Y)
    Bytes.insert(Bytes.end(), Bitmap.Scanline(Y), Bitmap.Scanline(Y) + Bitmap.RowLen());
  return Bytes;
}

// In grey and bilevel pictures the three samples are equal, so green stands for all of them.
uint8_t GreyAt(const TRasterBitmap& Bitmap, int X, int Y) {
  return Bitmap.GetPixelRGB(X, Y).G;
}

// How far Bitmap is from the grey picture File: the mean difference and the
// share of pixels more than half the scale apart.
struct TDistance {
  // The defaults are far outside the limits the test sets, so the empty result for pictures of
  // different sizes fails those checks as well.
  double Mean = 1e9;
  double FarShare = 1;
};

TDistance DistanceTo(const TRasterBitmap& Bitmap, const fs::path& File) {
  StartImageIO();
  TImageIO Reference;
  Reference.LoadFile(File.string());
  const TRasterBitmap& Expected = *Reference.Bitmap();
  EXPECT_EQ(Bitmap.Width(), Expected.Width());
  EXPECT_EQ(Bitmap.Height(), Expected.Height());
  if (Bitmap.Width() != Expected.Width() || Bitmap.Height() != Expected.Height()) return {};
  double Sum = 0;
  int64_t Far = 0;
  for (int Y = 0; Y < Bitmap.Height(); ++Y)
    for (int X = 0; X < Bitmap.Width(); ++X) {
      const int Difference = std::abs(GreyAt(Bitmap, X, Y) - GreyAt(Expected, X, Y));
      Sum += Difference;
      // The comparison adds 1 when true. A pixel counts as far from 129 levels of difference on.
      Far += Difference > 128;
    }
  const double Pixels = double(Bitmap.Width()) * Bitmap.Height();
  return {Sum / Pixels, double(Far) / Pixels};
}

TEST_F(PdfPageRender, ATextPageMatchesTheLibrarysOwnRendererInGreyAndAsThePageNeeds) {
  // 627.08 pixels wide at 150 dpi: the library's tool rounds up.
  const fs::path File = Pdf("text", 301, 150, TextPage);
  const fs::path Prefix = Made("text-reference");
  ASSERT_EQ(
      RunTool("pdftoppm -r 150 -gray -singlefile " + Quoted(File) + " " + Quoted(Prefix)).Status,
      0);
  // With -singlefile the tool writes to the prefix plus ".pgm", without a page number. Made gives
  // that same path and has it removed at the end.
  const fs::path Reference = Made("text-reference.pgm");
  for (const char* Colour : {"grey", "auto"}) {
    SCOPED_TRACE(Colour);
    const TRenderedImage Image = Render(File, {{"dpi", "150"}, {"colour", Colour}});
    ASSERT_TRUE(Image.Ok) << Image.Reason;
    EXPECT_EQ(Image.BitsPerPixel, 8);
    EXPECT_EQ(FBitmap.PixelFormat(), pf8gray);
    EXPECT_EQ(Image.DpiX, 150);
    EXPECT_EQ(Image.DpiY, 150);
    EXPECT_EQ(Image.Fact("pages"), "1");
    const TDistance Distance = DistanceTo(FBitmap, Reference);
    // Small differences in smoothing are allowed, moved or missing text is not: of the 628 x 313 =
    // 196564 pixels at most 196 may be far off.
    EXPECT_LT(Distance.Mean, 1.0);
    EXPECT_LT(Distance.FarShare, 0.001);
  }
}

TEST_F(PdfPageRender, APageOfColourIsAnsweredInColourAndAPureBlackAndWhitePageInOneBit) {
  // No colour is asked for here, so the renderer picks the format from what is on the page.
  const TRenderedImage Colour = Render(Pdf("colour", 72, 72, ColourPage), {{"dpi", "72"}});
  ASSERT_TRUE(Colour.Ok) << Colour.Reason;
  EXPECT_EQ(Colour.BitsPerPixel, 24);
  ASSERT_EQ(FBitmap.PixelFormat(), pf24bgr);
  // TBgr lists blue first, so {0, 0, 255} is red. Column 10 is in the left half of the page,
  // column 60 in the right.
  EXPECT_EQ(FBitmap.GetPixelRGB(10, 10), (TBgr{0, 0, 255}));
  EXPECT_EQ(FBitmap.GetPixelRGB(60, 10), (TBgr{255, 0, 0}));

  const TRenderedImage Bilevel = Render(Pdf("bilevel", 72, 72, BlackAndWhitePage), {{"dpi", "72"}});
  ASSERT_TRUE(Bilevel.Ok) << Bilevel.Reason;
  EXPECT_EQ(Bilevel.BitsPerPixel, 1);
  ASSERT_EQ(FBitmap.PixelFormat(), pf1bw);
  ASSERT_EQ(FBitmap.Width(), 72);
  // At 72 dpi a point is a pixel, so black ends exactly at column 36 with no grey between.
  for (int X = 0; X < 72; ++X) EXPECT_EQ(GreyAt(FBitmap, X, 40), X < 36 ? 0 : 255) << X;
}

TEST_F(PdfPageRender, ASpeckOfColourTwoAndAHalfPixelsWideMakesTheWholePageColour) {
  const TRenderedImage Image =
      Render(Pdf("speck", 72, 72, "1 0 0 setrgbcolor 30.2 30.2 0.6 0.6 rectfill showpage"), {});
  ASSERT_TRUE(Image.Ok) << Image.Reason;
  EXPECT_EQ(Image.BitsPerPixel, 24);
  ASSERT_EQ(FBitmap.PixelFormat(), pf24bgr);
  // Without options the page is rendered at 300 dpi, where 0.6 points are 2.5 pixels. The speck
  // covers columns 125.8 to 128.3 and, counted from the top of 300 rows, rows 171.7 to 174.2, so
  // this pixel lies wholly inside it and is pure red.
  EXPECT_EQ(FBitmap.GetPixelRGB(127, 173), (TBgr{0, 0, 255}));
}

TEST_F(PdfPageRender, TheColourOptionForcesColourOrGrey) {
  const fs::path File = Pdf("forced", 72, 72, BlackAndWhitePage);
  // The page is pure black and white, which "auto" would answer in one bit; a named colour wins
  // over that.
  EXPECT_EQ(Render(File, {{"dpi", "72"}, {"colour", "rgb"}}).BitsPerPixel, 24);
  EXPECT_EQ(FBitmap.PixelFormat(), pf24bgr);
  EXPECT_EQ(Render(File, {{"dpi", "72"}, {"colour", "grey"}}).BitsPerPixel, 8);
  EXPECT_EQ(FBitmap.PixelFormat(), pf8gray);
  EXPECT_EQ(Render(File, {{"colour", "sepia"}}).Reason,
            "the colour sepia is not grey, rgb or auto");
}

TEST_F(PdfPageRender, APageIsChosenByNumberAndTheFactsAloneRenderNothing) {
  const fs::path File = Pdf("three", 144, 72, "showpage showpage showpage");
  // Pixels from before the call: asking for the facts alone must leave them as they are, unlike a
  // failed render, which clears the bitmap.
  FBitmap.Allocate(2, 2, pf8gray);
  const TRenderedImage Facts = Render(File, {{"page", "2"}, {"facts", "only"}});
  ASSERT_TRUE(Facts.Ok) << Facts.Reason;
  EXPECT_EQ(Facts.Fact("pages"), "3");
  EXPECT_EQ(Facts.Fact("width-points"), "144");
  EXPECT_EQ(Facts.Fact("height-points"), "72");
  EXPECT_EQ(Facts.Width, 0);
  EXPECT_EQ(FBitmap.Width(), 2);

  const TRenderedImage Third = Render(File, {{"page", "3"}, {"dpi", "100"}});
  ASSERT_TRUE(Third.Ok) << Third.Reason;
  // 144 points at 100 dpi are 144 / 72 x 100 = 200 pixels.
  EXPECT_EQ(FBitmap.Width(), 200);
  EXPECT_EQ(FBitmap.Height(), 100);

  // Pages count from 1. Page 4 is refused against the number of pages in this file, page 0 as a
  // number that fits no file.
  EXPECT_EQ(Render(File, {{"page", "4"}}).Reason, "the PDF has 3 pages, no page 4");
  EXPECT_EQ(Render(File, {{"page", "0"}}).Reason, "the page 0 is out of range");
  EXPECT_EQ(Render(File, {{"dpi", "1e9"}}).Reason, "the dpi 1e9 is out of range");
}

TEST_F(PdfPageRender, ATurnedPageIsRenderedAsItIsShown) {
  const fs::path Upright = Pdf("upright", 144, 72, TextPage);
  const fs::path Turned = Made("turned.pdf");
  // qpdf only sets the page's rotation and leaves its content alone, so the renderer has to apply
  // the turn and swap 144 x 72 into 72 x 144.
  ASSERT_EQ(RunTool("qpdf --rotate=+90 " + Quoted(Upright) + " " + Quoted(Turned)).Status, 0);
  const TRenderedImage Image = Render(Turned, {{"dpi", "72"}});
  ASSERT_TRUE(Image.Ok) << Image.Reason;
  EXPECT_EQ(Image.Fact("width-points"), "72");
  EXPECT_EQ(FBitmap.Width(), 72);
  EXPECT_EQ(FBitmap.Height(), 144);
}

// What a viewer shows: the crop box, not the paper around it that the
// library's command-line tool renders by default.
TEST_F(PdfPageRender, APageIsRenderedWithinItsCropBox) {
  pdftest::THandMadePdf Document;
  const fs::path File = Made("cropped.pdf");
  // The paper is 144 x 144 with a black square at the lower left and a red one at the upper right.
  // The crop box keeps the left half, so the red square falls outside it.
  imagetest::SaveBytes(File, [&] {
    const std::string Text =
        pdftest::DocumentOf(Document, {{.Content = "0 g 0 0 72 72 re f 1 0 0 rg 72 72 72 72 re f",
                                        .Box = "[0 0 144 144]",
                                        .Extra = "/CropBox [0 0 72 144]"}});
    return std::vector<uint8_t>(Text.begin(), Text.end());
  }());
  const TRenderedImage Image = Render(File, {{"dpi", "72"}});
  ASSERT_TRUE(Image.Ok) << Image.Reason;
  EXPECT_EQ(Image.Fact("width-points"), "72");
  // One bit shows that the red outside the crop box had no say in the choice of colour.
  EXPECT_EQ(Image.BitsPerPixel, 1);
  ASSERT_EQ(FBitmap.Width(), 72);
  ASSERT_EQ(FBitmap.Height(), 144);
  // PDF counts upwards from the bottom and the bitmap downwards from the top, so the black square
  // is in the lower rows, 72 to 143.
  EXPECT_EQ(GreyAt(FBitmap, 36, 36), 255);
  EXPECT_EQ(GreyAt(FBitmap, 36, 108), 0);
}

TEST_F(PdfPageRender, AHugePageIsRefusedBeforeItIsRendered) {
  // 14400 points are 200 inches, which at 300 dpi would be 60000 pixels a side.
  const fs::path File = Pdf("huge", 14400, 14400, "showpage");
  FBitmap.Allocate(2, 2, pf8gray);
  const TRenderedImage Image = Render(File, {});
  EXPECT_FALSE(Image.Ok);
  EXPECT_EQ(Image.Reason, "the page is 200 x 200 inches, too large to render at 300 dpi");
  EXPECT_FALSE(FBitmap.HasPixels());
}

TEST_F(PdfPageRender, APasswordStopsTheRendererAndAnOwnerPasswordAloneDoesNot) {
  const fs::path Plain = Pdf("plain", 72, 72, BlackAndWhitePage);
  const fs::path Locked = Made("locked.pdf"), Owned = Made("owned.pdf");
  // qpdf takes the user password first, then the owner's. The user password is needed to open the
  // file; left empty, as in the second file, it lets anyone read the page.
  ASSERT_EQ(
      RunTool("qpdf --encrypt secret owner 256 -- " + Quoted(Plain) + " " + Quoted(Locked)).Status,
      0);
  ASSERT_EQ(RunTool("qpdf --encrypt '' owner 256 -- " + Quoted(Plain) + " " + Quoted(Owned)).Status,
            0);
  const TRenderedImage Image = Render(Locked, {});
  EXPECT_FALSE(Image.Ok);
  EXPECT_EQ(Image.Reason, "the PDF is protected by a password");
  const TRenderedImage Opened = Render(Owned, {{"dpi", "72"}});
  EXPECT_TRUE(Opened.Ok) << Opened.Reason;
  EXPECT_EQ(FBitmap.Width(), 72);
}

TEST_F(PdfPageRender, ADamagedFileIsAReasonAndACopyInMemoryRendersAsTheFile) {
  const fs::path File = Made("damaged.pdf");
  // The signature of a PDF with no document after it.
  imagetest::SaveBytes(File, {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x'});
  EXPECT_EQ(Render(File, {}).Reason, "the PDF cannot be read");

  const fs::path Text = Pdf("copied", 144, 72, TextPage);
  ASSERT_TRUE(Render(Text, {{"dpi", "72"}}).Ok);
  // Copied now, because the second render writes into the same FBitmap.
  const std::vector<uint8_t> FromFile = StoreBytes(FBitmap);
  TMemoryStream Copy(FileBytes(Text));
  const TRenderedImage Image = RenderInChild({"pdf", &Copy, {{"dpi", "72"}}}, FBitmap);
  ASSERT_TRUE(Image.Ok) << Image.Reason;
  EXPECT_EQ(StoreBytes(FBitmap), FromFile);
}

} // namespace
} // namespace vellora
