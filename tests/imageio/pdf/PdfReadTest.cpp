// The PDF reader: scanned pages read pixel for pixel at the resolution their
// page gives, the facts of every page, and hostile documents ending as a
// reason after bounded work.

#include "imageio/ImageIO.h"
#include "imageio/Startup.h"
#include "imageio/fax/Fax.h"
#include "imageio/pdf/PdfDocument.h"
#include "tests/imageio/ImageTestSupport.h"
#include "tests/imageio/pdf/HandMadePdf.h"
#include "tests/imageio/pdf/KindImages.h"
#include "tests/imageio/pdf/PdfToolSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <zlib.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using imagetest::PixelOf;
using namespace pdftest;

// The outcome of one load, copied out of the TImageIO that made it so that two loads can be
// compared after both readers are gone. Pixels stays empty when Ok is false, so a test asserts Ok
// before it compares them.
struct TLoaded {
  bool Ok = false;
  std::string Reason;
  int Pages = 0;
  int Width = 0, Height = 0, DpiX = 0, DpiY = 0, Bits = 0, Samples = 0;
  std::vector<TBgr> Pixels;
};

// Row by row from Y = 0, left to right. The expected vectors in the tests are built in the same
// order, since they are compared element by element.
std::vector<TBgr> PixelsOf(const TRasterBitmap& B) {
  std::vector<TBgr> Pixels;
  for (int Y = 0; Y < B.Height(); ++Y)
    for (int X = 0; X < B.Width(); ++X) Pixels.push_back(PixelOf(B, X, Y));
  return Pixels;
}

// Page Page (from 1) as the window reads it: its parameters, then its pixels.
TLoaded Load(const fs::path& File, int Page = 1) {
  TImageIO IO;
  TLoaded L;
  // The page count comes from the parameter read, while size, resolution and depth are taken from
  // Params after the load, so they are the values that go with the pixels.
  L.Pages = IO.ReadDocumentParams(File, Page);
  IO.LoadDocumentPage(File, Page);
  L.Ok = !IO.Aborting;
  L.Reason = IO.FailureReason();
  L.Width = IO.Params.Width, L.Height = IO.Params.Height;
  L.DpiX = IO.Params.DpiX(), L.DpiY = IO.Params.DpiY();
  L.Bits = IO.Params.BitsPerSample, L.Samples = IO.Params.SamplesPerPixel;
  // The bitmap is touched only after a load that did not abort.
  if (L.Ok) L.Pixels = PixelsOf(*IO.Bitmap());
  return L;
}

class PdfRead : public testing::Test {
protected:
  static void SetUpTestSuite() { StartImageIO(); }
  void SetUp() override {
    // Cleared before the test as well as after it: a run that was broken off leaves its folder
    // behind, and its files must not pass for this run's.
    fs::remove_all(FFolder);
    fs::create_directories(FFolder);
  }
  void TearDown() override { fs::remove_all(FFolder); }

  fs::path Path(const std::string& Name) const { return FFolder / Name; }
  // Saving under a name used before replaces that file, which the loops over cases rely on when
  // they write each document to the same path.
  fs::path Save(const std::string& Name, const std::string& Bytes) const {
    const fs::path P = Path(Name);
    imagetest::SaveBytes(P, {Bytes.begin(), Bytes.end()});
    return P;
  }

private:
  fs::path FFolder = imagetest::TempFile("pdfread");
};

// ---- img2pdf's scanned documents

struct TSource {
  const char* Name;
  const char* Extension;
  TKind Kind;
  int Dpi;
  // Sets what the writer of this format needs; it runs after size and resolution are set and just
  // before SaveFile.
  std::function<void(TIOParams&)> Options;
};

TEST_F(PdfRead, ScannedPagesReadPixelForPixelAtThePagesResolution) {
  if (!ToolInstalled("img2pdf")) GTEST_SKIP() << "img2pdf is not installed";
  const TSource Sources[] = {
      {"G4 TIFF", ".tif", TKind::Bilevel, 200, [](TIOParams& P) { P.TiffCompression = 4; }},
      {"JPEG", ".jpg", TKind::Colour, 150, [](TIOParams& P) { P.JpegQuality = 90; }},
      {"grey PNG", ".png", TKind::Grey, 300, [](TIOParams&) {}},
  };
  for (const TSource& S : Sources) {
    SCOPED_TRACE(S.Name);
    const fs::path Source = Path(std::string("source") + S.Extension), Pdf = Path("scan.pdf");
    {
      TImageIO IO;
      // 61 is no multiple of 8, so a bilevel row ends in a partly used byte (7 whole bytes and 5
      // bits), where a wrong row length or padding would show.
      MakeImage(IO, S.Kind, 61, 43);
      IO.Params.SetDpiX(S.Dpi);
      IO.Params.SetDpiY(S.Dpi);
      S.Options(IO.Params);
      IO.SaveFile(Source);
      ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
    }
    // img2pdf embeds the image and sizes the page from its resolution. 61 pixels at 200 dpi make a
    // page 21.96 points wide, and the reader has to get 200 back from those two numbers.
    const TToolRun Made = RunTool("img2pdf " + Quoted(Source) + " -o " + Quoted(Pdf));
    ASSERT_EQ(Made.Status, 0) << Made.Output;
    // The expected pixels are those of the source file read back, not those MakeImage drew: what
    // JPEG loses is then missing on both sides and the comparison can be exact.
    const TLoaded FromPdf = Load(Pdf), FromSource = Load(Source);
    ASSERT_TRUE(FromPdf.Ok) << FromPdf.Reason;
    EXPECT_EQ(FromPdf.Pages, 1);
    EXPECT_EQ(FromPdf.Width, 61);
    EXPECT_EQ(FromPdf.Height, 43);
    EXPECT_EQ(FromPdf.DpiX, S.Dpi);
    EXPECT_EQ(FromPdf.DpiY, S.Dpi);
    EXPECT_EQ(FromPdf.Bits, FromSource.Bits);
    EXPECT_EQ(FromPdf.Samples, FromSource.Samples);
    EXPECT_TRUE(FromPdf.Pixels == FromSource.Pixels);
  }
}

TEST_F(PdfRead, EachOfThreePagesIsCountedAndReadOnItsOwn) {
  if (!ToolInstalled("img2pdf")) GTEST_SKIP() << "img2pdf is not installed";
  std::string Sources;
  for (int I = 0; I < 3; ++I) {
    TImageIO IO;
    // The widths 20, 30 and 40 tell the pages apart, so a reader that returned the wrong page
    // would fail the check for 10 + 10 * Page below.
    MakeImage(IO, TKind::Grey, 20 + 10 * I, 15);
    const fs::path Page = Path("page" + std::to_string(I) + ".png");
    IO.SaveFile(Page);
    Sources += Quoted(Page) + " ";
  }
  const fs::path Pdf = Path("three.pdf");
  ASSERT_EQ(RunTool("img2pdf " + Sources + "-o " + Quoted(Pdf)).Status, 0);
  for (int Page = 1; Page <= 3; ++Page) {
    const TLoaded L = Load(Pdf, Page);
    ASSERT_TRUE(L.Ok) << L.Reason;
    EXPECT_EQ(L.Pages, 3);
    EXPECT_EQ(L.Width, 10 + 10 * Page);
  }
  TImageIO IO;
  // Asking for a page past the end still returns the true count, from which a caller can see that
  // page 4 does not exist.
  EXPECT_EQ(IO.ReadDocumentParams(Pdf, 4), 3);
}

// ---- the facts of each page

TEST_F(PdfRead, FactsTellScannedPagesFromPagesWithTextOrDrawings) {
  THandMadePdf Pdf;
  const std::string Grey = "/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                           "/ColorSpace /DeviceGray /BitsPerComponent 8";
  const int Image = Pdf.AddStream(Grey, std::string(4, '\x80'));
  // The text sits in a form's own stream, so it is found only by following the Do operator from
  // the page's content into the form.
  const int TextForm =
      Pdf.AddStream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "BT (a) Tj ET");
  const std::string Im0 = "/Im0 " + std::to_string(Image) + " 0 R";
  const std::string Both = Im0 + " /Fm0 " + std::to_string(TextForm) + " 0 R";
  struct TCase {
    const char* Name;
    THandMadePage Page;
    TPdfPageFacts Facts;
  };
  // A scan is one upright image covering the visible page, and nothing else. Half a point of
  // misfit is allowed: the image 612.5 wide, 791 high and raised by 0.5 still counts, one with a
  // 50 point margin does not. In the turned case the crop box is 300 x 400 points and the image
  // lies exactly on it; -270 degrees is reported as 90, and the size is given as shown, 400 x 300.
  const TCase Cases[] = {
      {"text", {"BT /F1 12 Tf 72 700 Td (Hello) Tj ET"}, {612, 792, 0, true, false}},
      {"scanned", {DrawImage(612, 792), Im0}, {612, 792, 0, false, true}},
      {"scanned, a hair off",
       {"q 612.5 0 0 791 0 0.5 cm /Im0 Do Q", Im0},
       {612, 792, 0, false, true}},
      {"scanned with its text laid over",
       {DrawImage(612, 792) + " BT 3 Tr /F1 12 Tf (a) Tj ET", Im0},
       {612, 792, 0, true, false}},
      {"scanned, turned and cropped",
       {"q 300 0 0 400 10 20 cm /Im0 Do Q", Im0, "[0 0 612 792]",
        "/Rotate -270 /CropBox [10 20 310 420]"},
       {400, 300, 90, false, true}},
      {"image with a margin",
       {"q 500 0 0 700 50 50 cm /Im0 Do Q", Im0},
       {612, 792, 0, false, false}},
      {"image drawn twice",
       {DrawImage(612, 792) + " " + DrawImage(612, 792), Im0},
       {612, 792, 0, false, false}},
      {"image mirrored", {"q -612 0 0 792 612 0 cm /Im0 Do Q", Im0}, {612, 792, 0, false, false}},
      {"image and a line",
       {DrawImage(612, 792) + " 0 0 m 10 10 l S", Im0},
       {612, 792, 0, false, false}},
      {"text inside a form", {DrawImage(612, 792) + " /Fm0 Do", Both}, {612, 792, 0, true, false}},
  };
  std::vector<THandMadePage> Pages;
  for (const TCase& C : Cases) Pages.push_back(C.Page);
  TMemoryStream Stream;
  const std::string File = DocumentOf(Pdf, Pages);
  Stream.Write(File.data(), File.size());
  Stream.Seek(0);
  std::string Reason;
  const std::vector<TPdfPageFacts> Facts = ReadPdfFacts(Stream, Reason);
  // Facts and Cases are walked with one index, so their sizes must agree before the loop starts.
  ASSERT_EQ(Facts.size(), std::size(Cases)) << Reason;
  for (size_t I = 0; I < Facts.size(); ++I) {
    SCOPED_TRACE(Cases[I].Name);
    const TPdfPageFacts& F = Facts[I];
    const TPdfPageFacts& Want = Cases[I].Facts;
    EXPECT_DOUBLE_EQ(F.WidthPt, Want.WidthPt);
    EXPECT_DOUBLE_EQ(F.HeightPt, Want.HeightPt);
    EXPECT_EQ(F.Rotate, Want.Rotate);
    EXPECT_EQ(F.HasText, Want.HasText);
    EXPECT_EQ(F.IsImagePage, Want.IsImagePage);
  }
}

// ---- image dictionaries our decoders take

std::string Deflated(const std::string& Data) {
  // compressBound gives the most the result can take. compress then writes the real length into
  // Size, and the string is cut to it so that no zero bytes trail the stream.
  uLongf Size = compressBound(uLong(Data.size()));
  std::string Out(Size, '\0');
  compress(reinterpret_cast<Bytef*>(Out.data()), &Size, reinterpret_cast<const Bytef*>(Data.data()),
           uLong(Data.size()));
  Out.resize(Size);
  return Out;
}

// The rows PNG-filtered, each row with the next of the five filters.
std::string PngFiltered(const std::string& Rows, size_t RowBytes, size_t PixelBytes) {
  std::string Out;
  auto At = [&](size_t Row, size_t I, bool Left, bool Up) -> int {
    if ((Left && I < PixelBytes) || (Up && Row == 0)) return 0;
    return uint8_t(Rows[(Row - Up) * RowBytes + I - (Left ? PixelBytes : 0)]);
  };
  for (size_t R = 0; R * RowBytes < Rows.size(); ++R) {
    // The filter number goes in front of its row, so every row grows by one byte. With seven rows
    // the filters run 0, 1, 2, 3, 4, 0, 1, and each of the five is used.
    const int Filter = int(R % 5);
    Out += char(Filter);
    for (size_t I = 0; I < RowBytes; ++I) {
      const int X = uint8_t(Rows[R * RowBytes + I]), A = At(R, I, true, false),
                B = At(R, I, false, true), C = At(R, I, true, true);
      // Paeth's predictor: the neighbour nearest to A + B - C wins, and ties go to A, then B. With
      // A = 10, B = 20, C = 15, P is 15, the distances are 5, 5 and 0, and C is taken. The
      // neighbours come from the unfiltered rows, which is what a decoder has restored by then.
      const int P = A + B - C, PA = std::abs(P - A), PB = std::abs(P - B), PC = std::abs(P - C);
      const int Predicted[] = {0, A, B, (A + B) / 2, PA <= PB && PA <= PC ? A : PB <= PC ? B : C};
      Out += char(uint8_t(X - Predicted[Filter]));
    }
  }
  return Out;
}

// Each byte becomes its difference from the byte one pixel before it, modulo 256; the first pixel
// of a row stays as it is. With one byte per pixel, 10 30 25 becomes 10 20 251. The subtraction
// reads Rows because Out already holds differences at the earlier positions.
std::string TiffPredicted(const std::string& Rows, size_t RowBytes, size_t PixelBytes) {
  std::string Out = Rows;
  for (size_t I = 0; I < Rows.size(); ++I)
    if (I % RowBytes >= PixelBytes) Out[I] = char(uint8_t(Rows[I] - Rows[I - PixelBytes]));
  return Out;
}

// Bilevel rows of Width pixels coded by Encode (as the TIFF compression
// Compression), a black pixel where Black says.
template <class TEncode>
std::string FaxCoded(int Width, int Height, const std::function<bool(int, int)>& Black,
                     TEncode Encode, int Compression) {
  TMemoryStream Out;
  // One state serves all rows, because the two-dimensional codes describe a row by its changes
  // from the row above. A fresh state per row would lose that reference.
  FaxStripState State;
  bool Aborting = false;
  // Rounded up to whole bytes: 11 pixels take 2.
  std::vector<uint8_t> Row((size_t(Width) + 7) / 8);
  for (int Y = 0; Y < Height; ++Y) {
    // The buffer is reused and the loop below only sets bits, so black pixels of the previous row
    // would stay without this.
    std::fill(Row.begin(), Row.end(), 0);
    for (int X = 0; X < Width; ++X)
      if (Black(X, Y)) Row[size_t(X / 8)] |= uint8_t(0x80 >> (X % 8));
    Encode(Row.data(), Width, Out, State, Aborting);
  }
  // Ends the strip after its last row and so has to come before the coded bytes are taken from
  // Out. Compression must name the same coding as Encode.
  FaxFinishStrip(Compression, Out, State, Aborting);
  return {Out.Data().begin(), Out.Data().end()};
}

struct TImageCase {
  const char* Name;
  std::string Dictionary; // without /Width and /Height
  std::string Data;
  // What the reader reports, not what the dictionary says: grey stored with 4 bits is expected as
  // 8.
  int Bits, Samples;
  // The expected colour of a pixel, worked out apart from the data so that a mistake in decoding
  // cannot hide in both.
  std::function<TBgr(int, int)> Pixel;
};

// 11 pixels fill no whole number of bytes at 1, 2 or 4 bits (2, 3 and 6 bytes with padding), so
// row alignment is tested; 7 rows are enough for all five PNG filters. The dictionaries spell out
// 11 and 7 as text and have to change with these.
constexpr int W = 11, H = 7;

TBgr Grey(int V) {
  return {uint8_t(V), uint8_t(V), uint8_t(V)};
}

// Black where the sum divides by 3: columns 0, 3, 6, 9 in row 0, then 1, 4, 7, 10, then 2, 5, 8.
// Neighbouring rows always differ, so a row skipped or repeated by a decoder shows up.
bool Checker(int X, int Y) {
  return (X + 2 * Y) % 3 == 0;
}

// Samples of Bits bits, MSB first, rows byte-aligned; Value gives sample C of pixel X, Y.
std::string Packed(int Components, int Bits, const std::function<int(int, int, int)>& Value) {
  std::string Out;
  for (int Y = 0; Y < H; ++Y) {
    std::string Row((size_t(W) * Components * Bits + 7) / 8, '\0');
    for (int X = 0; X < W; ++X)
      for (int C = 0; C < Components; ++C) {
        // Position of the sample's first bit in its row. At 2 bits and one component, pixel 5
        // starts at bit 10, so its two bits are 0x20 and 0x10 of byte 1.
        const size_t Bit = size_t((X * Components + C) * Bits);
        for (int B = 0; B < Bits; ++B)
          if (Value(X, Y, C) >> (Bits - 1 - B) & 1)
            Row[(Bit + B) / 8] |= char(0x80 >> ((Bit + B) % 8));
      }
    Out += Row;
  }
  return Out;
}

// Each case pairs a dictionary and its data with the pixels they must give. Samples of fewer than
// 8 bits are spread over the full range, so a 4-bit value v becomes v * 17 and 15 gives 255. An
// index past the end of a palette takes the last entry: index 2 in a palette of two gives 0xC0.
std::vector<TImageCase> ImageCases() {
  // The factor for C keeps the three samples of a pixel apart, so swapped channels are noticed.
  // Values wrap at 256: X = 10, Y = 6, C = 2 gives 342, stored as 86.
  const auto Ramp = [](int X, int Y, int C) { return (X * 20 + Y * 7 + C * 50) % 256; };
  // 0 is black in DeviceGray, so a black pixel of Checker is a 0 bit. An image mask paints where
  // the bit is 0, which gives the same picture in black.
  const auto Bit = [](int X, int Y, int) { return Checker(X, Y) ? 0 : 1; };
  // TBgr starts with blue, the PDF samples with red, hence the order 2, 1, 0.
  const auto Colour = [&](int X, int Y) {
    return TBgr{uint8_t(Ramp(X, Y, 2)), uint8_t(Ramp(X, Y, 1)), uint8_t(Ramp(X, Y, 0))};
  };
  const auto BlackWhite = [](int X, int Y) { return Grey(Checker(X, Y) ? 0 : 255); };
  const std::string Rgb8 = Packed(3, 8, Ramp), Grey8 = Packed(1, 8, Ramp);
  // /K has to agree with the encoder of each case: negative for Group 4, 0 for one-dimensional
  // rows, positive for mixed ones. By default a black run decodes to 0 bits, which DeviceGray
  // shows black; with /BlackIs1 true it decodes to 1 bits, so that case expects the checker
  // inverted.
  const std::string Ccitt = "/Filter /CCITTFaxDecode /ColorSpace /DeviceGray /BitsPerComponent 1 ";
  const std::string Palette = "<FF0000 00FF00 0000FF 102030>";
  return {
      {"grey, raw", "/ColorSpace /DeviceGray /BitsPerComponent 8", Grey8, 8, 1,
       [&](int X, int Y) { return Grey(Ramp(X, Y, 0)); }},
      {"grey, inverted", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]", Grey8, 8, 1,
       [&](int X, int Y) { return Grey(255 - Ramp(X, Y, 0)); }},
      {"grey of 4 bits, Flate", "/ColorSpace /CalGray /BitsPerComponent 4 /Filter /FlateDecode",
       Deflated(Packed(1, 4, [](int X, int Y, int) { return (X + Y) % 16; })), 8, 1,
       [](int X, int Y) { return Grey((X + Y) % 16 * 17); }},
      {"colour, Flate with PNG predictors",
       "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms "
       "<< /Predictor 15 /Colors 3 /Columns 11 >>",
       Deflated(PngFiltered(Rgb8, W * 3, 3)), 8, 3, Colour},
      {"colour, Flate with the TIFF predictor",
       "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter [/FlateDecode] /DecodeParms "
       "[<< /Predictor 2 /Colors 3 /Columns 11 >>]",
       Deflated(TiffPredicted(Rgb8, W * 3, 3)), 8, 3, Colour},
      {"palette of 2 bits",
       "/ColorSpace [/Indexed /DeviceRGB 3 " + Palette + "] /BitsPerComponent 2",
       Packed(1, 2, [](int X, int Y, int) { return (X + Y) % 4; }), 2, 1,
       [](int X, int Y) {
         // The palette's entries with their bytes turned round: 102030 is red 0x10, green 0x20,
         // blue 0x30.
         const TBgr Map[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {0x30, 0x20, 0x10}};
         return Map[(X + Y) % 4];
       }},
      {"grey palette, an index beyond it",
       "/ColorSpace [/Indexed /DeviceGray 1 <40C0>] /BitsPerComponent 8",
       Packed(1, 8, [](int X, int, int) { return X % 3; }), 8, 1,
       [](int X, int) { return Grey(X % 3 ? 0xC0 : 0x40); }},
      {"bilevel", "/ColorSpace /DeviceGray /BitsPerComponent 1", Packed(1, 1, Bit), 1, 1,
       BlackWhite},
      {"image mask", "/ImageMask true", Packed(1, 1, Bit), 1, 1, BlackWhite},
      {"image mask, inverted", "/ImageMask true /Decode [1 0]", Packed(1, 1, Bit), 1, 1,
       [](int X, int Y) { return Grey(Checker(X, Y) ? 255 : 0); }},
      {"CCITT Group 4, black is 1", Ccitt + "/DecodeParms << /K -1 /Columns 11 /BlackIs1 true >>",
       FaxCoded(W, H, Checker, FaxEncodeRowMMR, 4), 1, 1,
       [](int X, int Y) { return Grey(Checker(X, Y) ? 255 : 0); }},
      {"CCITT Group 3, one-dimensional", Ccitt + "/DecodeParms << /K 0 /Columns 11 >>",
       FaxCoded(W, H, Checker, FaxEncodeRow1D, 2), 1, 1, BlackWhite},
      {"CCITT Group 3, two-dimensional", Ccitt + "/DecodeParms << /K 4 /Columns 11 >>",
       FaxCoded(W, H, Checker, FaxEncodeRowMR, 3), 1, 1, BlackWhite},
  };
}

TEST_F(PdfRead, ImageDictionariesOfEachKindDecodeToTheirPixels) {
  for (const TImageCase& C : ImageCases()) {
    SCOPED_TRACE(C.Name);
    THandMadePdf Pdf;
    const int Image =
        Pdf.AddStream("/Type /XObject /Subtype /Image /Width 11 /Height 7 " + C.Dictionary, C.Data);
    // Half a point per pixel: 144 dpi.
    const fs::path File =
        Save("image.pdf",
             DocumentOf(Pdf, {{DrawImage(5.5, 3.5), "/Im0 " + std::to_string(Image) + " 0 R",
                               "[0 0 5.5 3.5]"}}));
    const TLoaded L = Load(File);
    ASSERT_TRUE(L.Ok) << L.Reason;
    EXPECT_EQ(L.Width, W);
    EXPECT_EQ(L.Height, H);
    EXPECT_EQ(L.DpiX, 144);
    EXPECT_EQ(L.DpiY, 144);
    EXPECT_EQ(L.Bits, C.Bits);
    EXPECT_EQ(L.Samples, C.Samples);
    std::vector<TBgr> Want;
    for (int Y = 0; Y < H; ++Y)
      for (int X = 0; X < W; ++X) Want.push_back(C.Pixel(X, Y));
    EXPECT_TRUE(L.Pixels == Want);
  }
}

TEST_F(PdfRead, AJpegImageIsOurJpegReadersDecodeOfIt) {
  const fs::path Jpeg = Path("page.jpg");
  {
    TImageIO IO;
    MakeImage(IO, TKind::Grey, 24, 16);
    // The dictionary below says /DeviceGray, so the JPEG must hold a single component; the check
    // of FromJpeg.Samples makes sure that it does.
    IO.Params.JpegPhotometric = 1;
    IO.SaveFile(Jpeg);
  }
  const std::vector<uint8_t> Bytes = imagetest::FileBytes(Jpeg);
  THandMadePdf Pdf;
  // The JPEG file goes into the stream byte for byte, so both loads decode the same data and must
  // agree exactly. 24 pixels on 24 points make 72 dpi.
  const int Image = Pdf.AddStream("/Type /XObject /Subtype /Image /Width 24 /Height 16 "
                                  "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
                                  {Bytes.begin(), Bytes.end()});
  const fs::path File = Save(
      "jpeg.pdf", DocumentOf(Pdf, {{DrawImage(24, 16), "/Im0 " + std::to_string(Image) + " 0 R",
                                    "[0 0 24 16]"}}));
  const TLoaded FromPdf = Load(File), FromJpeg = Load(Jpeg);
  ASSERT_TRUE(FromPdf.Ok) << FromPdf.Reason;
  EXPECT_EQ(FromPdf.DpiX, 72);
  EXPECT_EQ(FromPdf.Samples, 1);
  EXPECT_EQ(FromJpeg.Samples, 1);
  EXPECT_TRUE(FromPdf.Pixels == FromJpeg.Pixels);
}

TEST_F(PdfRead, AScannedPageTurnedAQuarterIsShownTurned) {
  THandMadePdf Pdf;
  // The data start with a zero byte, so the string needs its length of 6 given; taken as a C
  // string it would be empty. Six different values make every wrong turn or mirroring visible.
  const int Image = Pdf.AddStream("/Type /XObject /Subtype /Image /Width 3 /Height 2 "
                                  "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                  std::string("\x00\x10\x20\x30\x40\x50", 6));
  const fs::path File = Save(
      "turned.pdf", DocumentOf(Pdf, {{DrawImage(3, 2), "/Im0 " + std::to_string(Image) + " 0 R",
                                      "[0 0 3 2]", "/Rotate 90"}}));
  const TLoaded L = Load(File);
  ASSERT_TRUE(L.Ok) << L.Reason;
  ASSERT_EQ(L.Width, 2);
  ASSERT_EQ(L.Height, 3);
  // Turned clockwise: the stored bottom row is the shown left column.
  const std::vector<TBgr> Want = {Grey(0x30), Grey(0x00), Grey(0x40),
                                  Grey(0x10), Grey(0x50), Grey(0x20)};
  EXPECT_TRUE(L.Pixels == Want);
}

TEST_F(PdfRead, APageOfDrawingsIsRenderedAtTheResolutionAsked) {
  THandMadePdf Pdf;
  // The rectangle fills the left 36 of 72 points. At 144 dpi its edge lies at pixel 72, well away
  // from the two pixels tested at 20 and 120.
  const fs::path File = Save("drawn.pdf", DocumentOf(Pdf, {{"0 0 36 72 re f", "", "[0 0 72 72]"}}));
  TImageIO IO;
  IO.Params.PdfDpi = 144;
  IO.LoadDocumentPage(File, 1);
  ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
  const TRasterBitmap& B = *IO.Bitmap();
  ASSERT_EQ(B.Width(), 144);
  ASSERT_EQ(B.Height(), 144);
  EXPECT_EQ(IO.Params.DpiX(), 144);
  EXPECT_EQ(PixelOf(B, 20, 70), Grey(0)) << "the filled half";
  EXPECT_EQ(PixelOf(B, 120, 70), Grey(255)) << "the empty half";
}

// A writer asked for the page's own depth then writes it without reducing
// a colour copy of it.
TEST_F(PdfRead, ARenderedPageKeepsTheDepthTheRendererFoundInItsPixelsAndParameters) {
  struct TCase {
    const char* Name;
    const char* Content;
    // At 72 dpi the rectangle's edge at 36 points falls between two pixels, so no blended shades
    // arise there and the page holds only its fill and white. The first case sets no colour, and
    // the default fill is black.
    TPixelFormat Format;
    int Bits, Samples;
  } Cases[] = {
      {"bilevel", "0 0 36 72 re f", pf1bw, 1, 1},
      {"grey", "0.5 g 0 0 36 72 re f", pf8gray, 8, 1},
      {"colour", "1 0 0 rg 0 0 36 72 re f", pf24bgr, 8, 3},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    THandMadePdf Pdf;
    const fs::path File =
        Save(std::string(Case.Name) + ".pdf", DocumentOf(Pdf, {{Case.Content, "", "[0 0 72 72]"}}));
    TImageIO IO;
    IO.Params.PdfDpi = 72;
    IO.LoadDocumentPage(File, 1);
    ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
    EXPECT_EQ(IO.Bitmap()->PixelFormat(), Case.Format);
    EXPECT_EQ(IO.Params.BitsPerSample, Case.Bits);
    EXPECT_EQ(IO.Params.SamplesPerPixel, Case.Samples);
    EXPECT_EQ(PixelOf(*IO.Bitmap(), 60, 36), Grey(255)) << "the empty half";
  }
}

// What a page's parameters promise is what its load delivers, as the PDF
// library's own tool sizes it: a part of a pixel counts, and a Letter page's
// 792 points are 1650 pixels at 150 dpi, not one more by a rounding error.
TEST_F(PdfRead, APagesParametersGiveTheSizeItsRenderingHas) {
  // 595 points at 150 dpi are 1239.58 pixels and become 1240; 842 are 1754.17 and become 1755, so
  // sides are rounded up, not to the nearest. 612 and 792 come out whole and must not gain a
  // pixel.
  struct TCase {
    const char* Box;
    int Width, Height;
  } Cases[] = {{"[0 0 595 842]", 1240, 1755}, {"[0 0 612 792]", 1275, 1650}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Box);
    THandMadePdf Pdf;
    const fs::path File = Save("sized.pdf", DocumentOf(Pdf, {{"0 0 36 72 re f", "", Case.Box}}));
    TImageIO IO;
    IO.Params.PdfDpi = 150;
    ASSERT_EQ(IO.ReadDocumentParams(File, 1), 1) << IO.FailureReason();
    EXPECT_EQ(IO.Params.Width, Case.Width);
    EXPECT_EQ(IO.Params.Height, Case.Height);
    IO.LoadDocumentPage(File, 1);
    ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
    EXPECT_EQ(IO.Bitmap()->Width(), Case.Width);
    EXPECT_EQ(IO.Bitmap()->Height(), Case.Height);
  }
}

// ---- hostile documents

// A one-page document of Content over an 8 x 6 point page whose /Im0 is Image.
std::string OneImagePage(const std::string& Image, const std::string& Content = DrawImage(8, 6)) {
  // Image is the text of a whole object, as ImageObject makes it. By default the content draws it
  // over the full page, which makes the page a scan and sends its image to the decoders whose
  // failures the tests look for.
  THandMadePdf Pdf;
  const int Number = Pdf.Add(Image);
  return DocumentOf(Pdf, {{Content, "/Im0 " + std::to_string(Number) + " 0 R", "[0 0 8 6]"}});
}

std::string ImageObject(const std::string& Dictionary, const std::string& Data) {
  return THandMadePdf::StreamText("/Type /XObject /Subtype /Image " + Dictionary, Data);
}

// 8 x 6 samples of one byte: data given for this dictionary have to be 48 bytes long.
const std::string GreyImage = "/Width 8 /Height 6 /ColorSpace /DeviceGray /BitsPerComponent 8";

// The page tree's root holds Kids under the catalog; Extra objects follow.
std::string WithPageTree(const std::string& Kids, const std::vector<std::string>& Extra) {
  // Objects are numbered in the order they are added: the catalog is 1, the tree's root 2 and
  // Extra starts at 3. Callers write these numbers into Kids and Extra by hand, so the order here
  // must not change. /Count claims 100000 pages whatever Kids holds.
  THandMadePdf Pdf;
  const int Catalog = Pdf.Add("<< /Type /Catalog /Pages 2 0 R >>");
  Pdf.Add("<< /Type /Pages /MediaBox [0 0 8 6] /Kids [" + Kids + "] /Count 100000 >>");
  for (const std::string& Object : Extra) Pdf.Add(Object);
  return Pdf.File(Catalog);
}

TEST_F(PdfRead, HostileDocumentsEndAsAReason) {
  const std::string Scanned = OneImagePage(ImageObject(GreyImage, std::string(48, 'x')));
  // Valid data for 64 x 64 pixels; one case below keeps only a third of them, so that the length
  // is all that is wrong there.
  const std::string G4 = FaxCoded(64, 64, Checker, FaxEncodeRowMMR, 4);
  // Five levels of ten kids each, all the same node: 10^5 pages in a few hundred bytes.
  std::vector<std::string> Levels;
  // Level is object Level + 3, and its ten kids all name object Level + 4, the next level. The
  // last level would point past the end of the list, so it is replaced by a page below.
  for (int Level = 0; Level < 5; ++Level)
    Levels.push_back("<< /Type /Pages /Kids [" + [&] {
      std::string Kids;
      for (int I = 0; I < 10; ++I) Kids += std::to_string(Level + 4) + " 0 R ";
      return Kids;
    }() + "] >>");
  Levels.back() = "<< /Type /Page /Parent 3 0 R >>";
  struct TCase {
    const char* Name;
    std::string File;
    const char* Reason;
  };
  // Each document breaks in one place and names the reason for it. 1000 x 1000 grey samples need a
  // million bytes and get 20. 4000 x 4000 need 16 million, far more than so few Flate bytes can
  // expand to, which can be told before anything is decoded. In the first tree case the root,
  // object 2, is listed among its own kids.
  const TCase Cases[] = {
      {"cut in half", Scanned.substr(0, Scanned.size() / 2), "the PDF cannot be read"},
      {"a page tree that holds itself", WithPageTree("3 0 R 2 0 R", {"<< /Type /Page >>"}),
       "the PDF cannot be read"},
      {"one subtree taken 10^5 times", WithPageTree("3 0 R", Levels), "the PDF cannot be read"},
      {"CCITT rows of absurd width",
       OneImagePage(ImageObject("/Width 8 /Height 6 /BitsPerComponent 1 /ColorSpace /DeviceGray "
                                "/Filter /CCITTFaxDecode /DecodeParms << /Columns 2000000000 >>",
                                G4)),
       "the image's CCITT rows are 2000000000 pixels wide, the image 8"},
      {"more samples than data",
       OneImagePage(ImageObject("/Width 1000 /Height 1000 /ColorSpace /DeviceGray "
                                "/BitsPerComponent 8",
                                std::string(20, 'x'))),
       "the image data end early"},
      {"more rows than Flate data can hold",
       OneImagePage(ImageObject("/Width 4000 /Height 4000 /ColorSpace /DeviceGray "
                                "/BitsPerComponent 8 /Filter /FlateDecode",
                                Deflated(std::string(100, 'x')))),
       "the image is larger than its data can hold"},
      {"an image larger than a page may be",
       OneImagePage(ImageObject("/Width 200000 /Height 200000 /ColorSpace /DeviceGray "
                                "/BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms "
                                "<< /K -1 /Columns 200000 >>",
                                std::string(10000, '\0'))),
       "the image of 200000 x 200000 pixels is larger than a page may be"},
      {"CCITT data cut short",
       OneImagePage(ImageObject("/Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                                "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 64 >>",
                                G4.substr(0, G4.size() / 3))),
       "the CCITT data end early at row"},
      {"damaged Flate data",
       OneImagePage(ImageObject(GreyImage + " /Filter /FlateDecode", "not deflated at all")),
       "the Flate data are damaged at row 1"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TLoaded L = Load(Save("hostile.pdf", C.File));
    EXPECT_FALSE(L.Ok);
    // Searched for, not compared whole: the message may carry a prefix or go on with a row number
    // that the table leaves out.
    EXPECT_NE(L.Reason.find(C.Reason), std::string::npos) << L.Reason;
  }
}

TEST_F(PdfRead, ACrossReferenceThatPointsAmissIsRepaired) {
  std::string File = OneImagePage(ImageObject(GreyImage, std::string(48, 'x')));
  // The last startxref is the one a reader uses. Its keyword and newline are 10 characters, so At
  // is the first digit of the offset; the digits up to the line's end are replaced by 17, where no
  // cross-reference table begins.
  const size_t At = File.rfind("startxref\n") + 10;
  File.replace(At, File.find('\n', At) - At, "17");
  const TLoaded L = Load(Save("repaired.pdf", File));
  ASSERT_TRUE(L.Ok) << L.Reason;
  EXPECT_EQ(L.Width, 8);
  // The repaired file must still give the real image, 48 pixels of the byte 'x', and not just
  // open.
  EXPECT_TRUE(L.Pixels == std::vector<TBgr>(48, Grey('x')));
}

TEST_F(PdfRead, AnImageOurDecodersDoNotTakeIsRenderedWithItsPage) {
  // 128 and 64 samples of 0x60, then the end of the data.
  const std::string RunLength("\x81\x60\xC1\x60\x80", 5);
  const std::string Image = ImageObject(
      "/Width 16 /Height 12 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /RunLengthDecode",
      RunLength);
  TImageIO IO;
  IO.Params.PdfDpi = 144;
  IO.LoadDocumentPage(Save("runlength.pdf", OneImagePage(Image)), 1);
  ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
  EXPECT_EQ(IO.Bitmap()->Width(), 16) << "8 points at 144 dpi";
  EXPECT_EQ(IO.Params.DpiX(), 144);
  // At 144 dpi the rendering is as large as the image itself, so only a second resolution shows
  // that the page was rendered: 8 points at 72 dpi give 8 pixels, where decoding the image would
  // still give 16.
  IO.Params.PdfDpi = 72;
  IO.LoadDocumentPage(Save("runlength.pdf", OneImagePage(Image)), 1);
  EXPECT_EQ(IO.Bitmap()->Width(), 8) << "the page's resolution, not the image's";
}

TEST_F(PdfRead, APageCountTheTreeDoesNotHoldIsNotBelieved) {
  const std::string Image = ImageObject(GreyImage, std::string(48, 'x'));
  // The page is object 3, its content 4 and its image 5, as WithPageTree numbers them. The root
  // claims 100000 pages but lists one, and the count has to come from the walk.
  const TLoaded L =
      Load(Save("promise.pdf",
                WithPageTree("3 0 R", {"<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources "
                                       "<< /XObject << /Im0 5 0 R >> >> >>",
                                       THandMadePdf::StreamText("", DrawImage(8, 6)), Image})));
  ASSERT_TRUE(L.Ok) << L.Reason;
  EXPECT_EQ(L.Pages, 1);
}

TEST_F(PdfRead, APageTooLargeForTheRendererIsRenderedAtALowerResolution) {
  THandMadePdf Pdf;
  // 200 x 200 inches, and a letter page.
  const fs::path File = Save(
      "large.pdf", DocumentOf(Pdf, {{"BT (a) Tj ET", "", "[0 0 14400 14400]"}, {"BT (a) Tj ET"}}));
  TImageIO IO;
  IO.Params.PdfDpi = 150;
  ASSERT_EQ(IO.ReadDocumentParams(File, 1), 2) << IO.FailureReason();
  // 14400 points at 81 dpi are 16200 pixels, squared 262,440,000, which is within 2^28 =
  // 268,435,456. At 82 dpi they are 16400, squared 268,960,000, so 81 is the highest whole
  // resolution that fits.
  EXPECT_EQ(IO.Params.DpiX(), 81);
  EXPECT_LE(int64_t(IO.Params.Width) * IO.Params.Height, int64_t(1) << 28);
  // Read with the same TImageIO: the lowering for page 1 must not stay behind, and the letter page
  // gets the full 150 dpi.
  ASSERT_EQ(IO.ReadDocumentParams(File, 2), 2);
  EXPECT_EQ(IO.Params.DpiX(), 150);
  EXPECT_EQ(IO.Params.Width, 1275);
  EXPECT_EQ(IO.Params.Height, 1650);
}

// Within the renderer's limit by its area at 113 dpi, the page's sides
// rounded up to whole pixels pass it: the renderer would refuse that.
TEST_F(PdfRead, ALoweredResolutionFitsTheRendererWithTheSidesRoundedUp) {
  THandMadePdf Pdf;
  const fs::path File =
      Save("tall.pdf", DocumentOf(Pdf, {{"BT (a) Tj ET", "", "[0 0 7568 14400]"}}));
  TImageIO IO;
  ASSERT_EQ(IO.ReadDocumentParams(File, 1), 1) << IO.FailureReason();
  // At 113 dpi the sides are 11877.56 and 22600 pixels, an area just under 2^28, but 11878 x 22600
  // = 268,442,800 is over it. At 112 dpi 11773 x 22400 fits.
  EXPECT_EQ(IO.Params.DpiX(), 112);
  EXPECT_LE(int64_t(IO.Params.Width) * IO.Params.Height, int64_t(1) << 28);
}

TEST_F(PdfRead, ContentBeyondItsBudgetAndFormsThatDrawThemselvesEndTheWalk) {
  THandMadePdf Pdf;
  const int Image = Pdf.Add(ImageObject(GreyImage, std::string(48, 'x')));
  // The number is reserved before the form is written, because the form's own resources have to
  // name it.
  const int Form = Pdf.Reserve();
  Pdf.Set(Form, THandMadePdf::StreamText("/Type /XObject /Subtype /Form /BBox [0 0 1 1] "
                                         "/Resources << /XObject << /Fm0 " +
                                             std::to_string(Form) + " 0 R >> >>",
                                         "/Fm0 Do"));
  const std::string Im0 = "/Im0 " + std::to_string(Image) + " 0 R";
  // A scan's content, and then more than any page holds.
  const std::string Bomb = Deflated(DrawImage(8, 6) + std::string(size_t(100) << 20, ' '));
  const std::string File =
      DocumentOf(Pdf, {{"/Fm0 Do", "/Fm0 " + std::to_string(Form) + " 0 R", "[0 0 8 6]"},
                       {Bomb, Im0, "[0 0 8 6]", "", "/Filter /FlateDecode"}});
  TMemoryStream Stream(reinterpret_cast<const uint8_t*>(File.data()), File.size());
  std::string Reason;
  const std::vector<TPdfPageFacts> Facts = ReadPdfFacts(Stream, Reason);
  // Both pages must still be reported: a walk that ends early leaves the page in the list with
  // what was found, and does not fail the document.
  ASSERT_EQ(Facts.size(), 2u) << Reason;
  EXPECT_FALSE(Facts[0].HasText);
  EXPECT_FALSE(Facts[0].IsImagePage);
  EXPECT_FALSE(Facts[1].IsImagePage) << "content past the budget is never taken for a scan";
}

TEST_F(PdfRead, AnOwnerPasswordAloneOpensAndAUserPasswordIsSaid) {
  if (!ToolInstalled("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const fs::path Plain =
      Save("plain.pdf", OneImagePage(ImageObject(GreyImage, std::string(48, 'x'))));
  const fs::path Owner = Path("owner.pdf"), User = Path("user.pdf");
  // qpdf takes the user password first, then the owner password, then the key length in bits.
  ASSERT_EQ(RunTool("qpdf --encrypt '' owner 256 -- " + Quoted(Plain) + " " + Quoted(Owner)).Status,
            0);
  ASSERT_EQ(
      RunTool("qpdf --encrypt user owner 256 -- " + Quoted(Plain) + " " + Quoted(User)).Status, 0);
  const TLoaded FromOwner = Load(Owner), FromUser = Load(User);
  ASSERT_TRUE(FromOwner.Ok) << FromOwner.Reason;
  // The decrypted image must match the plain file's pixel for pixel; opening without an error
  // would not show that its stream was decrypted rightly.
  EXPECT_TRUE(FromOwner.Pixels == Load(Plain).Pixels);
  EXPECT_FALSE(FromUser.Ok);
  EXPECT_EQ(FromUser.Reason, "PDF: the PDF is protected by a password");
}

} // namespace
} // namespace vellora
