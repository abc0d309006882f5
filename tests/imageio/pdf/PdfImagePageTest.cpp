/*
 * Checks that a page of an image file, written as a one-image PDF, shows the same picture at the
 * right size. Most tests write the PDF into a scratch folder, let qpdf and poppler's tools inspect
 * it or extract its image, and compare the result with what the library's own reader makes of the
 * source. Where the coded bytes can be copied unchanged, the bytes are compared; elsewhere the
 * pixels are. Tests skip when the tools they need are missing, and the library has to be started
 * before the first read.
 */
#include "imageio/pdf/PdfImagePage.h"

#include "imageio/ImageIO.h"
#include "imageio/Startup.h"
#include "raster/Conversions.h"
#include "tests/imageio/ImageTestSupport.h"
#include "tests/imageio/pdf/PdfToolSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using imagetest::FileBytes;
using imagetest::PixelOf;
using imagetest::TestData;
using namespace pdftest;

// What the page shows, as our reader decodes the file: alpha composed over white.
struct TPixels {
  // Colours holds the rows one after another, so pixel (X, Y) is at Y * Width + X. After a failed
  // load the size stays 0 x 0 and Colours empty, which the callers' size checks tell from a real
  // picture.
  int Width = 0, Height = 0;
  std::vector<TBgr> Colours;
};

TPixels ReadPixels(const fs::path& File, int Page = 1) {
  TImageIO IO;
  IO.LoadDocumentPage(File, Page);
  TPixels P;
  if (IO.Aborting) return P;
  TRasterBitmap& B = *IO.Bitmap();
  P.Width = B.Width();
  P.Height = B.Height();
  // An alpha channel that is opaque throughout changes nothing, so the colours are then taken as
  // they are.
  const bool Alpha = B.HasAlphaChannel() && !B.AlphaFull();
  for (int Y = 0; Y < P.Height; ++Y)
    for (int X = 0; X < P.Width; ++X) {
      TBgr C = PixelOf(B, X, Y);
      if (Alpha) {
        const int A = B.AlphaChannel().Scanline(Y)[X];
        // Weighs the sample against white by alpha; the 127 rounds the division to the nearest
        // whole number. An alpha of 255 gives V back and 0 gives 255. For V = 100 and A = 128 the
        // sum is 12800 + 32385 + 127 = 45312, and divided by 255 that is 177.
        const auto Over = [A](uint8_t V) { return uint8_t((V * A + 255 * (255 - A) + 127) / 255); };
        C = {Over(C.B), Over(C.G), Over(C.R)};
      }
      P.Colours.push_back(C);
    }
  return P;
}

// A folder that lives as long as its scope. The constructor clears what an earlier run may have
// left, so a stale output cannot pass for a new one, and the destructor removes the folder also
// when an ASSERT or a skip leaves the test early.
class TScratchFolder {
public:
  explicit TScratchFolder(const std::string& Name) : FPath(imagetest::TempFile(Name)) {
    fs::remove_all(FPath);
    fs::create_directories(FPath);
  }
  ~TScratchFolder() { fs::remove_all(FPath); }
  const fs::path& operator*() const { return FPath; }

private:
  fs::path FPath;
};

// These three are what the shared checks run. A test that also needs tiffcp or pdftoppm asks for
// it separately.
bool ToolsInstalled() {
  return ToolInstalled("qpdf") && ToolInstalled("pdfimages") && ToolInstalled("pdfinfo");
}

std::optional<TPdfImagePage> WritePage(const fs::path& Document, int Page, const fs::path& Pdf,
                                       int AssumedDpi, std::string& Reason) {
  TMemoryStream Out;
  auto Facts = WritePdfImagePage(Document, Page, Out, AssumedDpi, Reason);
  // Saved whether or not the writing succeeded, so a file at Pdf proves nothing; callers look at
  // the returned facts first.
  imagetest::SaveBytes(Pdf, Out.Data());
  return Facts;
}

// A bilevel page in strips of 50 rows, coded Group 4 by libtiff's own copier.
fs::path MultiStripGroup4(const fs::path& Folder) {
  // The run is not checked here. If the source is missing or the copy fails, no file appears and
  // the caller's test for its existence skips the case.
  const fs::path Made = Folder / "multistrip-g4.tif";
  RunTool("tiffcp -c g4 -r 50 " + Quoted(TestData / "libtiff/miniswhite-1c-1b.tiff") + " " +
          Quoted(Made));
  return Made;
}

// Chooses the proof for a case: Bytes asks that the source file comes back out of the PDF
// unchanged, Pixels that the decoded picture is the same.
enum class TSame { Bytes, Pixels };

// One source file and what the PDF made from it must look like. Filter is the writer's own
// account, while Colour, Bits and Encoding are what pdfimages reports; a null Colour or Bits of 0
// leaves that check out, as the JPEG 2000 cases do.
struct TPageCase {
  const char* File; // under the test data, or "made:" for the multi-strip page
  const char* Filter;
  const char* Colour; // as pdfimages -list names it; nullptr: not looked at
  int Bits;
  const char* Encoding;
  TSame Same;
};

class PdfImagePageKinds : public testing::TestWithParam<TPageCase> {
protected:
  static void SetUpTestSuite() { StartImageIO(); }
};

TEST_P(PdfImagePageKinds, ShowsThePageAsTheFileHoldsIt) {
  const TPageCase& C = GetParam();
  if (!ToolsInstalled() || !ToolInstalled("tiffcp"))
    GTEST_SKIP() << "qpdf, poppler or tiffcp missing";
  TScratchFolder Folder("pdfpage");
  const fs::path Source =
      std::string(C.File) == "made:" ? MultiStripGroup4(*Folder) : TestData / C.File;
  if (!fs::exists(Source)) GTEST_SKIP() << Source << " is not here";
  const fs::path Pdf = *Folder / "page.pdf";
  std::string Reason;
  const auto Facts = WritePage(Source, 1, Pdf, 300, Reason);
  ASSERT_TRUE(Facts) << Reason;
  EXPECT_EQ(Facts->Filter, C.Filter);

  const TToolRun Check = RunTool("qpdf --check " + Quoted(Pdf));
  EXPECT_EQ(Check.Status, 0) << Check.Output;

  // Exactly one image must be listed: the checks below look at the first entry and would miss a
  // second.
  const auto Listed = ListedImages(Pdf);
  ASSERT_EQ(Listed.size(), 1u);
  if (C.Colour) {
    EXPECT_EQ(Listed[0].Colour, C.Colour);
  }
  if (C.Bits) {
    EXPECT_EQ(Listed[0].Bits, C.Bits);
  }
  EXPECT_EQ(Listed[0].Encoding, C.Encoding);

  const TPixels Expected = ReadPixels(Source);
  // The size is checked three ways: from the pixels and the resolution, as pdfinfo reads it from
  // the PDF, and as the writer states it. A point is 1/72 inch, so 32 pixels at 300 dpi make 7.68
  // points. The tolerance covers the rounding of printed numbers.
  double Width = 0, Height = 0;
  ASSERT_TRUE(PageSize(Pdf, Width, Height));
  EXPECT_NEAR(Width, Expected.Width * 72.0 / Facts->DpiX, 0.01);
  EXPECT_NEAR(Height, Expected.Height * 72.0 / Facts->DpiY, 0.01);
  EXPECT_NEAR(Facts->WidthPoints, Width, 0.01);
  EXPECT_NEAR(Facts->HeightPoints, Height, 0.01);

  if (C.Same == TSame::Bytes) {
    // With -all pdfimages writes an embedded JPEG or JPEG 2000 stream out as it stands, so the
    // extracted file can be compared with the source byte for byte. The -png of the other branch
    // decodes the image instead.
    const auto Files = Extracted(Pdf, "-all", *Folder / "image");
    ASSERT_EQ(Files.size(), 1u);
    EXPECT_TRUE(FileBytes(Files[0]) == FileBytes(Source)) << "the coded bytes were not kept";
  } else {
    const auto Files = Extracted(Pdf, "-png", *Folder / "image");
    ASSERT_EQ(Files.size(), 1u);
    const TPixels Shown = ReadPixels(Files[0]);
    ASSERT_EQ(Shown.Width, Expected.Width);
    ASSERT_EQ(Shown.Height, Expected.Height);
    EXPECT_TRUE(Shown.Colours == Expected.Colours) << "the PDF shows other pixels than the file";
  }
}

// The groups follow the writer's choices: JPEG and JPEG 2000 kept as they are, bilevel pages coded
// as CCITT fax whatever their source, the rest deflated. Samples of 16 bits are expected at 8, a
// palette keeps its index and its 4 or 8 bits, and the two PNG files with alpha come out as plain
// rgb and gray, matching what ReadPixels composes over white.
INSTANTIATE_TEST_SUITE_P(
    Pages, PdfImagePageKinds,
    testing::Values(
        TPageCase{"pillow/hopper.jpg", "DCTDecode", "rgb", 8, "jpeg", TSame::Bytes},
        TPageCase{"pillow/hopper_gray.jpg", "DCTDecode", "gray", 8, "jpeg", TSame::Bytes},
        TPageCase{"pillow/pil_sample_cmyk.jpg", "DCTDecode", "cmyk", 8, "jpeg", TSame::Bytes},
        TPageCase{"libtiff/testfax4.tiff", "CCITTFaxDecode", "gray", 1, "ccitt", TSame::Pixels},
        TPageCase{"made:", "CCITTFaxDecode", "gray", 1, "ccitt", TSame::Pixels},
        TPageCase{"libtiff/miniswhite-1c-1b.tiff", "CCITTFaxDecode", "gray", 1, "ccitt",
                  TSame::Pixels},
        TPageCase{"pngsuite/png/basn0g08.png", "FlateDecode", "gray", 8, "image", TSame::Pixels},
        TPageCase{"libtiff/minisblack-1c-8b.tiff", "FlateDecode", "gray", 8, "image",
                  TSame::Pixels},
        TPageCase{"pngsuite/png/basn0g16.png", "FlateDecode", "gray", 8, "image", TSame::Pixels},
        TPageCase{"pngsuite/png/basn2c16.png", "FlateDecode", "rgb", 8, "image", TSame::Pixels},
        TPageCase{"pngsuite/png/basn3p08.png", "FlateDecode", "index", 8, "image", TSame::Pixels},
        TPageCase{"libtiff/palette-1c-4b.tiff", "FlateDecode", "index", 4, "image", TSame::Pixels},
        TPageCase{"pillow/hopper.gif", "FlateDecode", "index", 8, "image", TSame::Pixels},
        TPageCase{"pngsuite/png/basn6a08.png", "FlateDecode", "rgb", 8, "image", TSame::Pixels},
        TPageCase{"pngsuite/png/basn4a08.png", "FlateDecode", "gray", 8, "image", TSame::Pixels},
        TPageCase{"libtiff/rgb-3c-16b.tiff", "FlateDecode", "rgb", 8, "image", TSame::Pixels},
        TPageCase{"pillow/test-card-lossless.jp2", "JPXDecode", nullptr, 0, "jpx", TSame::Bytes},
        TPageCase{"pillow/16bit.cropped.jp2", "JPXDecode", nullptr, 0, "jpx", TSame::Bytes},
        // Viewers would show these otherwise than our reader: a component
        // subsampled 13 times across, a bare code stream of YCbCr.
        TPageCase{"pillow/00r0_gray_l.jp2", "FlateDecode", "gray", 8, "image", TSame::Pixels},
        TPageCase{"pillow/rgb_trns_ycbc.j2k", "FlateDecode", "rgb", 8, "image", TSame::Pixels}));

class PdfImagePage : public testing::Test {
protected:
  static void SetUpTestSuite() { StartImageIO(); }
};

// A turned page is coded from its turned pixels: the bytes of a JPEG file,
// which hold the page upright, are not copied for it.
TEST_F(PdfImagePage, ATurnedPageShowsItsTurnedPixels) {
  if (!ToolsInstalled()) GTEST_SKIP() << "qpdf or poppler missing";
  struct TCase {
    const char* File;
    int Angle;
    bool Lossless;
  } Cases[] = {{"pillow/flower.jpg", 90, false},
               {"libtiff/minisblack-1c-8b.tiff", -90, true},
               {"libtiff/miniswhite-1c-1b.tiff", 270, true},
               {"libtiff/miniswhite-1c-1b.tiff", 180, true}};
  TScratchFolder Folder("turnedpage");
  // Files that are not there are passed over one by one, so the remaining cases still run.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.File) + " by " + std::to_string(C.Angle));
    if (!fs::exists(TestData / C.File)) continue;
    TImageIO Turned;
    Turned.LoadDocumentPage(TestData / C.File, 1);
    TRasterBitmap& Expected = *Turned.Bitmap();
    // The expected page is the upright one turned by RotatePage. The test therefore holds the
    // writer to that function, including its sense of direction, and does not judge the direction
    // itself.
    RotatePage(Expected, C.Angle);
    TMemoryStream Out;
    std::string Reason;
    const auto Facts = WritePdfImagePage(TestData / C.File, 1, Out, 300, Reason, C.Angle);
    ASSERT_TRUE(Facts) << Reason;
    const fs::path Pdf = *Folder / "page.pdf";
    imagetest::SaveBytes(Pdf, Out.Data());

    const auto Listed = ListedImages(Pdf);
    ASSERT_EQ(Listed.size(), 1u);
    // The size of the image inside the PDF is compared, not just that of the page. A writer that
    // embedded the upright image and turned it on the page would fail here for the quarter turns.
    EXPECT_EQ(Listed[0].Width, Expected.Width());
    EXPECT_EQ(Listed[0].Height, Expected.Height());
    double Width = 0, Height = 0;
    ASSERT_TRUE(PageSize(Pdf, Width, Height));
    EXPECT_NEAR(Width, Expected.Width() * 72.0 / Facts->DpiX, 0.01);
    EXPECT_NEAR(Height, Expected.Height() * 72.0 / Facts->DpiY, 0.01);
    const auto Files = Extracted(Pdf, "-png", *Folder / "image");
    ASSERT_EQ(Files.size(), 1u);
    const TPixels Shown = ReadPixels(Files[0]);
    ASSERT_EQ(Shown.Width, Expected.Width());
    ASSERT_EQ(Shown.Height, Expected.Height());
    double Difference = 0;
    for (int Y = 0; Y < Expected.Height(); ++Y)
      for (int X = 0; X < Expected.Width(); ++X) {
        const TBgr Want = PixelOf(Expected, X, Y), Got = Shown.Colours[size_t(Y * Shown.Width + X)];
        // Adds up the differences of the three samples of each pixel; the division below makes it
        // the mean for one sample, independent of the size of the picture.
        Difference +=
            std::abs(Want.B - Got.B) + std::abs(Want.G - Got.G) + std::abs(Want.R - Got.R);
      }
    Difference /= 3.0 * Expected.Width() * Expected.Height();
    // A JPEG coded again differs by a grey level or two.
    EXPECT_LE(Difference, C.Lossless ? 0 : 4) << "the PDF shows other pixels than the turned page";
  }
}

// A file without a resolution reads as the screen's (96 here), a JPEG
// without a JFIF density as 1.
TEST_F(PdfImagePage, PlacesAPageWithoutResolutionAtTheAssumedOne) {
  // Width is the file's width in pixels and Dpi the resolution expected in the facts. Where none
  // is usable that is the 150 passed in below, which differs from both the screen's 96 and the
  // files' own 72 and 300, so it cannot be mistaken for them.
  struct TCase {
    const char* File;
    int Width;
    bool Assumed;
    int Dpi;
  } Cases[] = {{"pngsuite/png/basn0g08.png", 32, true, 150},
               {"pillow/no-dpi-in-exif.jpg", 200, true, 150},
               {"pillow/hopper.jpg", 128, true, 150},
               {"pillow/flower.jpg", 480, false, 72},
               {"libtiff/testfax4.tiff", 2453, false, 300}};
  for (const TCase& C : Cases) {
    if (!fs::exists(TestData / C.File)) continue;
    TMemoryStream Out;
    std::string Reason;
    const auto Facts = WritePdfImagePage(TestData / C.File, 1, Out, 150, Reason);
    ASSERT_TRUE(Facts) << C.File << ": " << Reason;
    EXPECT_EQ(Facts->DpiAssumed, C.Assumed) << C.File;
    EXPECT_EQ(Facts->DpiX, C.Dpi) << C.File;
    EXPECT_EQ(Facts->DpiY, C.Dpi) << C.File;
    // For example 32 pixels at the assumed 150 dpi make 15.36 points, and 2453 at the file's own
    // 300 make 588.72.
    EXPECT_DOUBLE_EQ(Facts->WidthPoints, C.Width * 72.0 / C.Dpi) << C.File;
  }
}

// libjpeg reads a JPEG cut in half with a warning and grey rows: its bytes
// are not what the reader showed, so the page is coded from the pixels.
TEST_F(PdfImagePage, CodesADamagedJpegAnewFromWhatTheReaderMadeOfIt) {
  if (!ToolsInstalled()) GTEST_SKIP() << "qpdf or poppler missing";
  TScratchFolder Folder("pdfpage-cut");
  std::vector<uint8_t> Bytes = FileBytes(TestData / "pillow/hopper.jpg");
  Bytes.resize(Bytes.size() / 2);
  const fs::path Cut = *Folder / "cut.jpg", Pdf = *Folder / "cut.pdf";
  imagetest::SaveBytes(Cut, Bytes);
  std::string Reason;
  const auto Facts = WritePage(Cut, 1, Pdf, 300, Reason);
  ASSERT_TRUE(Facts) << Reason;
  // The page is still coded as JPEG, so the filter alone does not tell a new coding from a copy;
  // the comparison of the bytes below does.
  EXPECT_EQ(Facts->Filter, "DCTDecode");
  EXPECT_EQ(RunTool("qpdf --check " + Quoted(Pdf)).Status, 0);
  // With -j a JPEG stream is written out as it is in the PDF, which makes it comparable with the
  // cut file.
  const auto Files = Extracted(Pdf, "-j", *Folder / "image");
  ASSERT_EQ(Files.size(), 1u);
  EXPECT_FALSE(FileBytes(Files[0]) == Bytes);
  const TPixels Shown = ReadPixels(Files[0]);
  // The picture keeps its full 128 x 128 pixels although half of the coded data is gone.
  EXPECT_EQ(Shown.Width, 128);
  EXPECT_EQ(Shown.Height, 128);
}

// The mean difference of one sample between two images of one size.
double MeanDifference(const TPixels& A, const TPixels& B) {
  // B is indexed by positions in A, so the sizes must agree beforehand. For two empty images the
  // result is 0 / 0, not a number, and a check that it lies below a limit then fails.
  double Sum = 0;
  for (size_t I = 0; I < A.Colours.size(); ++I)
    Sum += std::abs(A.Colours[I].R - B.Colours[I].R) + std::abs(A.Colours[I].G - B.Colours[I].G) +
           std::abs(A.Colours[I].B - B.Colours[I].B);
  return Sum / (3.0 * double(A.Colours.size()));
}

// Copied bytes keep their coding, not the colours: an Adobe CMYK JPEG holds
// its samples inverted, and shown without its decode array it is a negative
// (a mean difference near 170 here).
// A JPEG of R, G, B components rather than YCbCr, written by our writer from
// hopper, without the JFIF and Adobe markers: only the components' names
// tell a reader that they are not YCbCr.
fs::path RgbCodedJpeg(const fs::path& Folder) {
  TImageIO IO;
  IO.LoadFile(TestData / "pillow/hopper.jpg");
  IO.Params.JpegPhotometric = 0;
  IO.Params.JpegMarkers.clear();
  IO.SaveFile(Folder / "written.jpg");
  const std::vector<uint8_t> Written = FileBytes(Folder / "written.jpg");
  // The first two bytes are the start-of-image marker, which has no length, so they are copied
  // before the walk over the segments begins.
  std::vector<uint8_t> Bare(Written.begin(), Written.begin() + 2);
  for (size_t At = 2; At + 4 <= Written.size();) {
    const uint8_t Marker = Written[At + 1];
    // The length is stored high byte first and counts its own two bytes but not the two of the
    // marker. A segment that says 00 10 is 16 + 2 = 18 bytes long in the file, and the next begins
    // there.
    const size_t Length = size_t(Written[At + 2]) << 8 | Written[At + 3];
    // After the start of scan, 0xDA, come coded data that no length covers, so the rest of the
    // file is taken as one piece and the loop ends. The min keeps a length that points past the
    // end within the buffer.
    const size_t End = Marker == 0xDA ? Written.size() : std::min(Written.size(), At + 2 + Length);
    // Drops APP0, where JFIF is, and APP14, where Adobe's colour transform is. The end is formed
    // by adding to the address of the first byte, since End may equal the size and Written[End]
    // would then be no element.
    if (Marker != 0xE0 && Marker != 0xEE) Bare.insert(Bare.end(), &Written[At], &Written[0] + End);
    At = End;
  }
  imagetest::SaveBytes(Folder / "rgb-coded.jpg", Bare);
  return Folder / "rgb-coded.jpg";
}

TEST_F(PdfImagePage, ACopiedPageShowsTheColoursOurReaderShows) {
  if (!ToolsInstalled() || !ToolInstalled("pdftoppm")) GTEST_SKIP() << "qpdf or poppler missing";
  TScratchFolder Folder("pdfpage-colours");
  for (const fs::path& File :
       {TestData / "pillow/pil_sample_cmyk.jpg", TestData / "pillow/hopper.jpg",
        RgbCodedJpeg(*Folder), TestData / "pillow/test-card-lossless.jp2",
        TestData / "pillow/16bit.cropped.jp2"}) {
    const fs::path Pdf = *Folder / "page.pdf", Shown = *Folder / "shown";
    std::string Reason;
    const auto Facts = WritePage(File, 1, Pdf, 300, Reason);
    ASSERT_TRUE(Facts) << Reason;
    // Any filter but this one means that the file's own JPEG or JPEG 2000 coding went into the
    // PDF, without which the comparison of colours would not test a copy.
    EXPECT_NE(Facts->Filter, "FlateDecode") << File;
    // Without it the PDF's default, 1, has a viewer take R, G, B for YCbCr
    // (poppler guesses from the components' names, as our reader does).
    const std::string Image = RunTool("qpdf --show-object=5 " + Quoted(Pdf)).Output;
    // The entry must be there for the file of R, G, B components and for no other, since 0 would
    // have a viewer skip the conversion that YCbCr samples need. The check reads object 5, so it
    // depends on the writer giving the image that number.
    EXPECT_EQ(Image.find("/ColorTransform 0") != std::string::npos,
              File.filename() == "rgb-coded.jpg")
        << File;
    // Rendered at the page's own resolution, one pixel of output falls on one pixel of the image
    // and the sizes can be compared directly. With -singlefile the output is named shown.png,
    // without a page number.
    RunTool("pdftoppm -png -singlefile -r " + std::to_string(Facts->DpiX) + " " + Quoted(Pdf) +
            " " + Quoted(Shown));
    const TPixels Expected = ReadPixels(File), Rendered = ReadPixels(*Folder / "shown.png");
    ASSERT_EQ(Rendered.Width, Expected.Width) << File;
    ASSERT_EQ(Rendered.Height, Expected.Height) << File;
    // The limit leaves room for two programs decoding and converting colours in their own way, yet
    // is far below what inverted samples give.
    EXPECT_LT(MeanDifference(Rendered, Expected), 16) << File;
  }
}

TEST_F(PdfImagePage, FailsAPageItCannotPlaceWithTheReason) {
  TScratchFolder Folder("pdfpage-bad");
  const fs::path Junk = *Folder / "junk.png";
  imagetest::SaveBytes(Junk, std::vector<uint8_t>(64, 0x55));
  struct TCase {
    fs::path Document;
    int Page;
    int AssumedDpi;
  };
  // The cases fail at different points: contents that are no image, a file that is not there, a
  // page past the end, page 0 where counting starts at 1, an assumed resolution of 0 for a file
  // that has none of its own and so no size in points, and an image without height. Each must
  // return no facts and give a reason.
  for (const TCase& C : {TCase{Junk, 1, 300}, TCase{*Folder / "missing.tif", 1, 300},
                         TCase{TestData / "libtiff/testfax4.tiff", 2, 300},
                         TCase{TestData / "libtiff/testfax4.tiff", 0, 300},
                         TCase{TestData / "pngsuite/png/basn0g08.png", 1, 0},
                         TCase{TestData / "pillow/zero_height.j2k", 1, 300}}) {
    TMemoryStream Out;
    std::string Reason;
    EXPECT_FALSE(WritePdfImagePage(C.Document, C.Page, Out, C.AssumedDpi, Reason))
        << C.Document << " page " << C.Page;
    EXPECT_FALSE(Reason.empty()) << C.Document << " page " << C.Page;
  }
}

} // namespace
} // namespace vellora
