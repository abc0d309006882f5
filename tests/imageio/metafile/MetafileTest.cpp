// Windows metafiles and enhanced metafiles as LoadFile and the import draw
// them: the size rules, the canvas and its alpha channel, the libraries' own
// converters as the reference, and damaged files.

#include "imageio/ImageIO.h"
#include "imageio/Startup.h"
#include "imageio/metafile/MetafileImport.h"
#include "tests/imageio/ImageTestSupport.h"
#include "tests/imageio/metafile/MetafileFiles.h"
#include "tests/imageio/pdf/PdfToolSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace metafiletest;
using imagetest::FileBytes;
using imagetest::PixelOf;
using imagetest::RgbOf;
using imagetest::SaveBytes;
using imagetest::TempFile;
using pdftest::Quoted;
using pdftest::RunTool;

// TColour lists red first and TBgr blue first, so the same colour reads backwards in the two:
// Yellow {250, 220, 10} goes into a file's records and is expected on the page as TBgr{10, 220,
// 250}, and Navy {128, 0, 0} is a blue of 128, not a red.
constexpr TColour Red{255, 0, 0}, Green{0, 160, 0}, Yellow{250, 220, 10};
constexpr TBgr Navy{128, 0, 0};

// Two inches by one at 1440 units an inch: a red square on the left, a
// green triangle on the right, the rest left to the canvas.
std::vector<uint8_t> SquareAndTriangle() {
  // At 96 dpi a pixel covers 15 units, so the page is 192 x 96 pixels. The triangle's slanted edge
  // runs along X + Y = 3000 units, with the green on the side of the larger sums; the tests choose
  // their probe points by that line.
  TWmfFile Wmf(2880, 1440);
  Wmf.Rectangle(Red, 0, 0, 1440, 1440);
  Wmf.Polygon(Green, {1600, 1400, 2800, 1400, 2800, 200});
  return Wmf.Bytes();
}

// 200 x 100 device pixels: a red rectangle and a yellow ellipse.
std::vector<uint8_t> RectangleAndEllipse() {
  // At 96 dpi a device pixel comes out as one page pixel. The ellipse is centred at (135, 55) with
  // radii of 55 and 35, and it is drawn after the rectangle, so it covers the rectangle where the
  // two overlap.
  TEmfFile Emf(200, 100);
  Emf.Rectangle(Red, 10, 10, 100, 50);
  Emf.Ellipse(Yellow, 80, 20, 190, 90);
  return Emf.Bytes();
}

// Counts whole pixels that differ in at least one of their three bytes, at the same place in both
// pictures. Theirs is indexed by positions in Ours and must be at least as long, so the caller
// asserts equal sizes first.
size_t PixelsOtherThanTheirs(const std::vector<uint8_t>& Ours, const std::vector<uint8_t>& Theirs) {
  size_t Count = 0;
  for (size_t I = 0; I + 2 < Ours.size(); I += 3)
    Count += !std::equal(&Ours[I], &Ours[I] + 3, &Theirs[I]);
  return Count;
}

// The converter maps the records' drawn extent, a hair wider than the frame
// the file gives, onto its canvas: a slanted edge may fall a pixel over,
// but no pixel may hold a colour that none of its neighbours has there.
int PixelsAwayFromTheirs(const std::vector<uint8_t>& Ours, const std::vector<uint8_t>& Theirs,
                         int Width, int Height) {
  int Away = 0;
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      // Each pixel of Ours is looked for, by exact colour, in the 3 x 3 block of Theirs around the
      // same place. Places outside the picture are skipped, so a corner pixel has four candidates
      // rather than nine. Near ends both inner loops at the first match.
      const uint8_t* Pixel = &Ours[(size_t(Y) * Width + X) * 3];
      bool Near = false;
      for (int Dy = -1; Dy <= 1 && !Near; ++Dy)
        for (int Dx = -1; Dx <= 1 && !Near; ++Dx) {
          const int Nx = X + Dx, Ny = Y + Dy;
          if (Nx < 0 || Ny < 0 || Nx >= Width || Ny >= Height) continue;
          Near = std::equal(Pixel, Pixel + 3, &Theirs[(size_t(Ny) * Width + Nx) * 3]);
        }
      Away += !Near;
    }
  return Away;
}

// Shares the set-up of the metafile tests: the library started once, the default resolution held
// at 96, and a list of the files a test made. Saved, Made and ConvertedRgb put their paths on that
// list and TearDown removes them, so a test that leaves early through an ASSERT still cleans up.
class Metafile : public ::testing::Test {
protected:
  static void SetUpTestSuite() { StartImageIO(); }
  // The default resolution is reached through references and outlives a test. It decides the pixel
  // size of a load, so it is put back both before and after each test; otherwise the 120 or 144
  // dpi one test sets would change the sizes the next one expects.
  void SetUp() override { DefaultDpiX() = DefaultDpiY() = 96; }
  void TearDown() override {
    DefaultDpiX() = DefaultDpiY() = 96;
    // fs::remove reports a missing file by returning false and does not throw, so a path that a
    // converter never wrote, or one listed twice, does no harm here.
    for (const fs::path& File : FMade) fs::remove(File);
  }

  fs::path Saved(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    // The path is listed before the bytes are written, so a file left half written is removed as
    // well.
    FMade.push_back(TempFile(Name));
    SaveBytes(FMade.back(), Bytes);
    return FMade.back();
  }

  // A load of Bytes saved as Name fails with exactly Reason.
  void ExpectLoadFails(const std::string& Name, const std::vector<uint8_t>& Bytes,
                       const std::string& Reason) {
    SCOPED_TRACE(Name);
    TImageIO IO;
    IO.LoadFile(Saved(Name, Bytes));
    EXPECT_TRUE(IO.Aborting);
    EXPECT_EQ(IO.FailureReason(), Reason);
  }

  // Reserves a path for a tool to write to, without creating the file, and has it removed at the
  // end of the test.
  fs::path Made(const std::string& Name) {
    FMade.push_back(TempFile(Name));
    return FMade.back();
  }

  // The picture a converter wrote, as rows of red, green and blue.
  std::vector<uint8_t> ConvertedRgb(const fs::path& Png) {
    const fs::path Raw = Made(Png.filename().string() + ".rgb");
    // The rgb24 raw video format has no header and no row padding: three bytes a pixel, top row
    // first. Its length is therefore Width * Height * 3, which is what the callers compare with
    // the size of RgbOf's result.
    const pdftest::TToolRun Run = RunTool("ffmpeg -v error -y -i " + Quoted(Png) +
                                          " -f rawvideo -pix_fmt rgb24 " + Quoted(Raw));
    EXPECT_EQ(Run.Status, 0) << Run.Output;
    return FileBytes(Raw);
  }

  // Holds what one import leaves behind. The caller owns it and passes it in, so a test can put a
  // bitmap of its own there first and see whether the import replaced it. Aborted and Reason are
  // filled through the progress record that Import builds on them.
  struct TImport {
    TRasterBitmap Bitmap;
    TIOParams Params;
    bool Aborted = false;
    std::string Reason;
  };

  // The import of File at Width x Height, as a caller other than LoadFile asks for it.
  void Import(const fs::path& File, const TMetafileImport& Ask, TImport& Out) {
    TFileStream Stream(File, TFileMode::Read);
    std::unique_ptr<TAlphaMask> Mask;
    TProgressRec Progress = imagetest::ReportingTo(Out.Aborted, Out.Reason);
    // The stream stands at its start and the whole of its size is offered as the document. The
    // mask and the progress record live for this call only; what a test looks at afterwards is in
    // Out.
    ImportMetafile({Stream, Out.Bitmap, Out.Params, Progress, Stream.Size(), Mask}, Ask);
  }

private:
  std::vector<fs::path> FMade;
};

TEST_F(Metafile, TheCanvasFollowsTheSizesAskedForAndTheFilesOwn) {
  // A negative size means not given and 0 means given as nothing, which is why they lead to
  // different outcomes. A missing side follows the file's proportions, cut down to a whole number:
  // 3 x 2 asked at a width of 100 gives 66, not 67. If that leaves 0, as 1000 x 1 at a width of 10
  // does, the outcome is ZeroSize. The cap of 16000 comes after that and scales both sides: 1000 x
  // 20000 shrinks by 0.8 to 800 x 16000, and 1 x 40000 keeps a width of 1.
  const struct {
    const char* Name;
    int OwnWidth, OwnHeight, Width, Height;
    TMetafileCanvasSize::TOutcome Outcome;
    int CanvasWidth, CanvasHeight;
  } Cases[] = {
      {"both given", 96, 48, 300, 20, TMetafileCanvasSize::Draw, 300, 20},
      {"width only", 96, 48, 200, -1, TMetafileCanvasSize::Draw, 200, 100},
      {"height only", 96, 48, -1, 30, TMetafileCanvasSize::Draw, 60, 30},
      {"height only, truncated", 3, 2, -1, 100, TMetafileCanvasSize::Draw, 150, 100},
      {"width only, truncated", 3, 2, 100, -1, TMetafileCanvasSize::Draw, 100, 66},
      {"neither", 96, 48, -1, -1, TMetafileCanvasSize::Draw, 96, 48},
      {"neither, any negative", 96, 48, -7, -1000, TMetafileCanvasSize::Draw, 96, 48},
      {"width 0 given", 96, 48, 0, 50, TMetafileCanvasSize::NothingAsked, 0, 0},
      {"height 0 given", 96, 48, -1, 0, TMetafileCanvasSize::NothingAsked, 0, 0},
      {"file of no width", 0, 48, -1, -1, TMetafileCanvasSize::ZeroSize, 0, 0},
      {"file of no height, width given", 96, 0, 50, -1, TMetafileCanvasSize::ZeroSize, 0, 0},
      {"file of no width, height given", 0, 48, -1, 50, TMetafileCanvasSize::ZeroSize, 0, 0},
      {"scaled down to nothing", 1000, 1, 10, -1, TMetafileCanvasSize::ZeroSize, 0, 0},
      {"four times as wide, over the cap", 64000, 16000, -1, -1, TMetafileCanvasSize::Draw, 16000,
       4000},
      {"taller than the cap", 1000, 20000, -1, -1, TMetafileCanvasSize::Draw, 800, 16000},
      {"width at the cap", 16000, 100, -1, -1, TMetafileCanvasSize::Draw, 16000, 100},
      {"height one over the cap", 100, 16001, -1, -1, TMetafileCanvasSize::Draw, 99, 16000},
      {"given sizes over the cap", 96, 48, 32000, 32000, TMetafileCanvasSize::Draw, 16000, 16000},
      {"the largest given height", 2, 1, -1, INT32_MAX, TMetafileCanvasSize::Draw, 16000, 8000},
      {"a sliver keeps a pixel", 1, 40000, -1, -1, TMetafileCanvasSize::Draw, 1, 16000},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TMetafileCanvasSize Canvas =
        MetafileCanvasSize(Case.OwnWidth, Case.OwnHeight, Case.Width, Case.Height);
    EXPECT_EQ(Canvas.Outcome, Case.Outcome);
    // The canvas sizes of the other outcomes stand as 0 in the table to fill the row and are not
    // checked.
    if (Case.Outcome != TMetafileCanvasSize::Draw) continue;
    EXPECT_EQ(Canvas.Width, Case.CanvasWidth);
    EXPECT_EQ(Canvas.Height, Case.CanvasHeight);
  }
}

TEST_F(Metafile, LoadFileDrawsAtTheOwnSizeOnNavyWithAnAlphaChannel) {
  // The page grows with the resolution: two inches are 192 pixels at 96 dpi and 240 at 120, and
  // the 200 x 100 enhanced metafile becomes 300 x 150 at 144. The bare points lie just off the
  // shapes. For the first case (180, 10) is (2700, 150) in units, whose sum of 2850 stays short of
  // the triangle's edge at 3000.
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
    int Dpi, Width, Height;
    int32_t FileType;
    int DrawnX, DrawnY, BareX, BareY;
  } Cases[] = {
      {"wmf", SquareAndTriangle(), 96, 192, 96, ftWmf, 20, 20, 180, 10},
      {"wmf", SquareAndTriangle(), 120, 240, 120, ftWmf, 20, 20, 225, 10},
      {"emf", RectangleAndEllipse(), 96, 200, 100, ftEmf, 30, 30, 5, 95},
      {"emf", RectangleAndEllipse(), 144, 300, 150, ftEmf, 45, 45, 5, 145},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Name) + " at " + std::to_string(Case.Dpi));
    // Set before the load, because the load takes the size from it; TearDown restores 96.
    DefaultDpiX() = DefaultDpiY() = Case.Dpi;
    const fs::path File = Saved(std::string("page.") + Case.Name, Case.Bytes);
    TImageIO IO;
    IO.LoadFile(File);
    // The checks from here to the alpha channel use ASSERT where later lines depend on them: the
    // probe points lie inside the bitmap only if the load succeeded at the expected size.
    ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
    const TRasterBitmap& Page = *IO.Bitmap();
    ASSERT_EQ(Page.Width(), Case.Width);
    ASSERT_EQ(Page.Height(), Case.Height);
    EXPECT_EQ(Page.PixelFormat(), pf24bgr);
    EXPECT_EQ(IO.Params.FileType, Case.FileType);
    EXPECT_EQ(IO.Params.FileName, File.string());
    EXPECT_EQ(IO.Params.Width, Case.Width);
    EXPECT_EQ(IO.Params.Height, Case.Height);
    EXPECT_EQ(IO.Params.BitsPerSample, 8);
    EXPECT_EQ(IO.Params.SamplesPerPixel, 3);
    EXPECT_EQ(IO.Params.DpiX(), Case.Dpi);
    EXPECT_EQ(IO.Params.DpiY(), Case.Dpi);
    EXPECT_TRUE(IO.Params.ColorMap.empty());
    EXPECT_EQ(PixelOf(Page, Case.DrawnX, Case.DrawnY), (TBgr{0, 0, 255}));
    EXPECT_EQ(PixelOf(Page, Case.BareX, Case.BareY), Navy);
    ASSERT_TRUE(Page.HasAlphaChannel());
    // The cast takes away the const that the reference Page added above; the bitmap behind it is
    // one that IO hands out as modifiable.
    auto& Alpha = const_cast<TRasterBitmap&>(Page).AlphaChannel();
    EXPECT_EQ(Alpha.Scanline(Case.DrawnY)[Case.DrawnX], 255);
    EXPECT_EQ(Alpha.Scanline(Case.BareY)[Case.BareX], 0);
  }
}

TEST_F(Metafile, AFrameAwayFromTheOriginIsDrawnFromItsTopLeftCorner) {
  // The frame's corner is (-720, -360), so a pixel is (unit - corner) / 15. The red square covers
  // pixels 0 to 48 across and 0 to 24 down. The green one starts at (1440 + 720) / 15 = 144 and
  // (720 + 360) / 15 = 72 and ends in the bottom right corner. An import that ignored the corner
  // would put the red square off the canvas.
  TWmfFile Wmf(2880, 1440, 1440, -720, -360);
  Wmf.Rectangle(Red, -720, -360, 0, 0);
  Wmf.Rectangle(Green, 1440, 720, 2160, 1080);
  TImageIO IO;
  IO.LoadFile(Saved("away.wmf", Wmf.Bytes()));
  ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
  ASSERT_EQ(IO.Bitmap()->Width(), 192);
  ASSERT_EQ(IO.Bitmap()->Height(), 96);
  EXPECT_EQ(PixelOf(*IO.Bitmap(), 0, 0), (TBgr{0, 0, 255}));
  EXPECT_EQ(PixelOf(*IO.Bitmap(), 46, 22), (TBgr{0, 0, 255}));
  EXPECT_EQ(PixelOf(*IO.Bitmap(), 100, 50), Navy);
  EXPECT_EQ(PixelOf(*IO.Bitmap(), 191, 95), (TBgr{0, 160, 0}));
}

// 666 2/3 inches by 166 2/3: 64000 x 16000 pixels at 96 dpi.
TEST_F(Metafile, AMetafileFourTimesAsWideAsHighBeyondTheCapIsTakenAt16000By4000) {
  TEmfFile Emf(64000, 16000);
  Emf.Rectangle(Red, 0, 0, 64000, 16000);
  // Both files describe the same size in their own measures. Coordinates in a Windows metafile are
  // signed 16-bit numbers, so 64000 does not fit and the file uses 32000 units at 48 an inch. The
  // enhanced metafile gives its frame in hundredths of a millimetre: 666.67 inches times 2540 is
  // 1693333.
  for (const auto& [Name, Bytes] : {std::pair{"huge.wmf", TWmfFile(32000, 8000, 48).Bytes()},
                                    {"huge.emf", Emf.Bytes(1693333, 423333)}}) {
    SCOPED_TRACE(Name);
    TImageIO IO;
    // Only the description is read: a load would need a 24-bit canvas of 16000 x 4000 pixels, 192
    // million bytes.
    EXPECT_EQ(IO.ReadDocumentParams(Saved(Name, Bytes)), 1) << IO.FailureReason();
    EXPECT_EQ(IO.Params.Width, 16000);
    EXPECT_EQ(IO.Params.Height, 4000);
  }
}

// Without a placeable header the file gives no frame: what its records draw
// is the picture, sized by the metafile library.
TEST_F(Metafile, AWindowsMetafileWithoutAPlaceableHeaderDrawsWhatItsRecordsDraw) {
  TWmfFile Wmf(2880, 1440);
  // The yellow rectangle fixes the extent of the drawing at 2880 x 1440. With the red one alone
  // the picture would be 1200 x 900 units and the size and the probe points below would not hold.
  Wmf.Rectangle(Yellow, 0, 0, 2880, 1440);
  Wmf.Rectangle(Red, 100, 100, 1300, 1000);
  TImageIO IO;
  IO.LoadFile(Saved("bare.wmf", Wmf.Bytes(false)));
  ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
  // A bare file does not say how many units make an inch; 192 pixels for 2880 units at 96 dpi is
  // what 1440 an inch gives.
  ASSERT_EQ(IO.Bitmap()->Width(), 192);
  ASSERT_EQ(IO.Bitmap()->Height(), 96);
  EXPECT_EQ(PixelOf(*IO.Bitmap(), 40, 30), (TBgr{0, 0, 255}));
  EXPECT_EQ(PixelOf(*IO.Bitmap(), 150, 80), (TBgr{10, 220, 250}));
}

// The alpha channel tells the canvas colour left as it was, whatever drew it.
TEST_F(Metafile, AlphaIsZeroExactlyWhereTheAlphaCanvasColourStayed) {
  // Both pictures fall into three bands of 32 pixels: one in the colour that marks untouched
  // pixels, one a single step of blue away from it, and one with nothing drawn. The probes at 16,
  // 48 and 80 are the middles of the bands.
  TWmfFile Wmf(1440, 480);
  Wmf.Rectangle({3, 2, 1}, 0, 0, 480, 480);
  Wmf.Rectangle({3, 2, 2}, 480, 0, 960, 480);
  TEmfFile Emf(96, 32);
  Emf.Rectangle({3, 2, 1}, 0, 0, 32, 32);
  Emf.Rectangle({3, 2, 2}, 32, 0, 64, 32);
  for (const auto& [Name, Bytes] : {std::pair{"x.wmf", Wmf.Bytes()}, {"x.emf", Emf.Bytes()}}) {
    SCOPED_TRACE(Name);
    TImageIO IO;
    IO.LoadFile(Saved(Name, Bytes));
    ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
    ASSERT_EQ(IO.Bitmap()->Width(), 96);
    TRasterBitmap& Alpha = IO.Bitmap()->AlphaChannel();
    const int Y = 16;
    EXPECT_EQ(Alpha.Scanline(Y)[16], 0) << "drawn in the alpha canvas's own colour";
    // The page itself shows the drawn colour although its alpha is 0, and the bare band below
    // shows Navy. The colour that the alpha is told by is thus not the page's own background.
    EXPECT_EQ(PixelOf(*IO.Bitmap(), 16, Y), (TBgr{1, 2, 3}));
    EXPECT_EQ(Alpha.Scanline(Y)[48], 255) << "one step off that colour";
    EXPECT_EQ(Alpha.Scanline(Y)[80], 0) << "the canvas";
    EXPECT_EQ(PixelOf(*IO.Bitmap(), 80, Y), Navy);
  }
}

TEST_F(Metafile, TheImportDrawsAtTheAskedSizeOnTheAskedColourAndWithoutAlphaWhenTold) {
  const fs::path File = Saved("asked.wmf", SquareAndTriangle());
  TImport Out;
  // A small grey bitmap stands in the way first, so the checks show that the import sets a new
  // size rather than drawing into what it finds.
  Out.Bitmap.Allocate(5, 5, pf8gray);
  // With both sizes given the proportions are not kept: a pixel is 57.6 units wide and 36 high.
  // Pixel (45, 2) lies above the triangle, whose top is at 200 units. Background is a TBgr, blue
  // first, unlike the colours in the files' records.
  Import(File, {.Width = 50, .Height = 40, .WithAlpha = false, .Background = {10, 20, 30}}, Out);
  ASSERT_FALSE(Out.Aborted) << Out.Reason;
  EXPECT_EQ(Out.Bitmap.Width(), 50);
  EXPECT_EQ(Out.Bitmap.Height(), 40);
  EXPECT_FALSE(Out.Bitmap.HasAlphaChannel());
  EXPECT_EQ(PixelOf(Out.Bitmap, 10, 20), (TBgr{0, 0, 255}));
  EXPECT_EQ(PixelOf(Out.Bitmap, 45, 2), (TBgr{10, 20, 30}));
  EXPECT_EQ(Out.Params.Width, 50);
  EXPECT_EQ(Out.Params.Height, 40);
}

TEST_F(Metafile, AGivenSizeOfZeroDrawsNothingAndIsNoFailure) {
  const fs::path File = Saved("zero.wmf", SquareAndTriangle());
  // The last pair has a width of 0 and no height given: a single 0 is enough to draw nothing. The
  // bitmap then keeps its 5 pixels and the parameters stay unset, which tells this outcome from a
  // failure and from a drawing.
  for (const auto& [Width, Height] : {std::pair{0, 10}, {10, 0}, {0, -1}}) {
    TImport Out;
    Out.Bitmap.Allocate(5, 5, pf8gray);
    Import(File, {.Width = Width, .Height = Height}, Out);
    EXPECT_FALSE(Out.Aborted) << Out.Reason;
    EXPECT_EQ(Out.Bitmap.Width(), 5);
    EXPECT_EQ(Out.Params.Width, 0);
  }
}

TEST_F(Metafile, AMetafileOfNoSizeFails) {
  TEmfFile Emf(20, 20);
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char* Reason;
  } Cases[] = {
      {"flat.wmf", TWmfFile(2880, 1440).Bytes(true, 2880, 0), "WMF: the metafile has no size"},
      {"narrow.wmf", TWmfFile(2880, 1440).Bytes(true, 0, 1440), "WMF: the metafile has no size"},
      {"flat.emf", Emf.Bytes(500, 0), "EMF: the metafile has no size"},
  };
  for (const auto& Case : Cases) ExpectLoadFails(Case.Name, Case.Bytes, Case.Reason);
}

// libwmf's converter draws the records' extent at 72 dpi; a drawing that
// fills its frame makes that the frame.
TEST_F(Metafile, AWindowsMetafileIsDrawnAsTheLibrarysOwnConverterDrawsIt) {
  if (!pdftest::ToolInstalled("wmf2gd") || !pdftest::ToolInstalled("ffmpeg"))
    GTEST_SKIP() << "libwmf's converter and ffmpeg check this drawing";
  TWmfFile Wmf(2880, 1440);
  // Fills the frame, which makes the records' extent, the converter's measure, equal to the frame
  // that the import uses.
  Wmf.Rectangle(Yellow, 0, 0, 2880, 1440);
  Wmf.Rectangle(Red, 100, 100, 1300, 1000);
  Wmf.Polygon(Green, {1500, 1300, 2700, 1300, 2700, 150});
  const fs::path File = Saved("reference.wmf", Wmf.Bytes());
  const fs::path Png = Made("reference.png");
  const pdftest::TToolRun Run = RunTool("wmf2gd -o " + Quoted(Png) + " " + Quoted(File));
  ASSERT_EQ(Run.Status, 0) << Run.Output;
  TImport Out;
  // Two inches by one at the converter's 72 dpi are 144 x 72 pixels. LoadFile would draw at 96
  // dpi, so the import is asked for this size directly.
  Import(File, {.Width = 144, .Height = 72, .WithAlpha = false}, Out);
  ASSERT_FALSE(Out.Aborted) << Out.Reason;
  const std::vector<uint8_t> Ours = RgbOf(Out.Bitmap), Theirs = ConvertedRgb(Png);
  ASSERT_EQ(Ours.size(), Theirs.size());
  EXPECT_EQ(PixelsAwayFromTheirs(Ours, Theirs, 144, 72), 0);
  // Of the 10368 pixels at most 414, one in 25, may differ at the same place, and those have
  // already been found to match a neighbour.
  EXPECT_LE(PixelsOtherThanTheirs(Ours, Theirs), Ours.size() / 3 / 25) << "edges are few";
}

TEST_F(Metafile, AnEnhancedMetafileIsDrawnAsTheLibrariesOwnConvertersDrawItWithinAntialiasing) {
  if (!pdftest::ToolInstalled("emf2svg-conv") || !pdftest::ToolInstalled("rsvg-convert") ||
      !pdftest::ToolInstalled("ffmpeg"))
    GTEST_SKIP() << "libemf2svg's and librsvg's converters and ffmpeg check this drawing";
  const fs::path File = Saved("reference.emf", RectangleAndEllipse());
  const fs::path Svg = Made("reference.svg"), Png = Made("reference-emf.png");
  // The second converter runs only if the first succeeded, so one status covers both. The SVG has
  // no background of its own and gets Navy, here written red first; the quotes keep the shell from
  // reading the # as the start of a comment.
  pdftest::TToolRun Run =
      RunTool("emf2svg-conv -i " + Quoted(File) + " -o " + Quoted(Svg) + " && rsvg-convert -b " +
              "'#000080' -o " + Quoted(Png) + " " + Quoted(Svg));
  ASSERT_EQ(Run.Status, 0) << Run.Output;
  TImport Out;
  Import(File, {.Width = 200, .Height = 100, .WithAlpha = false}, Out);
  ASSERT_FALSE(Out.Aborted) << Out.Reason;
  const std::vector<uint8_t> Ours = RgbOf(Out.Bitmap), Theirs = ConvertedRgb(Png);
  ASSERT_EQ(Ours.size(), Theirs.size());
  size_t Differing = 0;
  int Largest = 0;
  // This compares single samples, not pixels. A step of up to 2 is taken as rounding and not
  // counted; of the 60000 samples at most 600 may differ by more, and none by more than 64. A
  // missing shape fails both limits, since red on Navy differs by 255 in one sample.
  for (size_t I = 0; I < Ours.size(); ++I) {
    const int Difference = std::abs(int(Ours[I]) - int(Theirs[I]));
    Largest = std::max(Largest, Difference);
    Differing += Difference > 2;
  }
  EXPECT_LE(Largest, 64) << "only edges may differ";
  EXPECT_LE(Differing, Ours.size() / 100) << "edges are few";
}

// Whatever a damaged file does to the libraries ends as a reason; a file that
// still draws fills every pixel.
TEST_F(Metafile, DamagedMetafilesFailWithAReason) {
  // The lengths choose the stage that fails. Thirty bytes of the Windows metafile end inside the
  // header that follows the 22-byte placeable one. An enhanced metafile has its signature at
  // offset 40, so 30 bytes do not show what it is, while 120 do and the reason moves on to the
  // records.
  const std::vector<uint8_t> Wmf = SquareAndTriangle(), Emf = RectangleAndEllipse();
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char* Reason;
  } Cases[] = {
      {"empty.wmf", {}, "WMF: the document is empty"},
      {"text.wmf", std::vector<uint8_t>(300, 'x'),
       "WMF: the Windows metafile's records cannot be read"},
      {"header.wmf",
       {Wmf.begin(), Wmf.begin() + 30},
       "WMF: the Windows metafile's records cannot be read"},
      {"header.emf", {Emf.begin(), Emf.begin() + 30}, "EMF: the file is not an enhanced metafile"},
      {"cut.emf",
       {Emf.begin(), Emf.begin() + 120},
       "EMF: the enhanced metafile's records cannot be read"},
  };
  for (const auto& Case : Cases) ExpectLoadFails(Case.Name, Case.Bytes, Case.Reason);
}

TEST_F(Metafile, TruncatedMetafilesEitherDrawInFullOrFailWithAReason) {
  for (const auto& [Name, Whole] :
       {std::pair{"cut.wmf", SquareAndTriangle()}, {"cut.emf", RectangleAndEllipse()}}) {
    // A step of 7 is odd, so the cuts fall at each alignment within the 16-bit words and 32-bit
    // fields that the records are made of, not just between fields. The loop stops short of the
    // whole file.
    for (size_t Length = 10; Length < Whole.size(); Length += 7) {
      SCOPED_TRACE(std::string(Name) + " cut at " + std::to_string(Length));
      TImageIO IO;
      IO.LoadFile(Saved(Name, {Whole.begin(), Whole.begin() + Length}));
      // Either outcome is accepted, as it depends on where the cut falls, but nothing in between:
      // a failure must carry a reason, and a drawing must have the size its parameters state and
      // an alpha channel.
      if (IO.Aborting) {
        EXPECT_NE(IO.FailureReason(), "");
        continue;
      }
      EXPECT_EQ(IO.Bitmap()->Width(), IO.Params.Width);
      EXPECT_EQ(IO.Bitmap()->Height(), IO.Params.Height);
      EXPECT_TRUE(IO.Bitmap()->HasAlphaChannel());
    }
  }
}

// Puts the colours of a page and then its alpha into one array, so that two loads can be compared
// in one step. The alpha is copied by Width bytes a row, which keeps any padding at the end of a
// row out of the comparison.
std::vector<uint8_t> PageBytes(TRasterBitmap& Page) {
  std::vector<uint8_t> Bytes = RgbOf(Page);
  TRasterBitmap& Alpha = Page.AlphaChannel();
  for (int Y = 0; Y < Alpha.Height(); ++Y)
    Bytes.insert(Bytes.end(), Alpha.Scanline(Y), Alpha.Scanline(Y) + Alpha.Width());
  return Bytes;
}

TEST_F(Metafile, EveryPixelAndAlphaIsWrittenWhateverTheStoreHeld) {
  for (const auto& [Name, Bytes] :
       {std::pair{"fresh.wmf", SquareAndTriangle()}, {"fresh.emf", RectangleAndEllipse()}}) {
    SCOPED_TRACE(Name);
    const fs::path File = Saved(Name, Bytes);
    std::vector<uint8_t> Loads[2];
    for (int Fill : {0, 1}) {
      // The same file is loaded twice, with new bitmap stores filled with 0x00 and then with 0xA5.
      // A pixel or alpha value that the drawing leaves unwritten keeps the fill and makes the two
      // loads differ.
      FreshStoreByte() = Fill ? 0xA5 : 0x00;
      TImageIO IO;
      IO.LoadFile(File);
      // Switched back before the ASSERT, which may leave the test and would otherwise carry the
      // fill into the tests that follow.
      FreshStoreByte() = -1;
      ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
      Loads[Fill] = PageBytes(*IO.Bitmap());
    }
    EXPECT_EQ(Loads[0], Loads[1]);
  }
}

TEST_F(Metafile, TheFirstBytesChooseTheDrawingAndTheCodeWhateverTheName) {
  for (const auto& [Name, Bytes, Drawn, Code] :
       {std::tuple{"enhanced.wmf", RectangleAndEllipse(), TBgr{10, 220, 250}, ftEmf},
        {"windows.emf", SquareAndTriangle(), TBgr{0, 160, 0}, ftWmf}}) {
    SCOPED_TRACE(Name);
    TImageIO IO;
    IO.LoadFile(Saved(Name, Bytes));
    ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
    // One point serves both files, as it is yellow in one and green in the other. In the enhanced
    // metafile (170, 80) is inside the ellipse: (35/55)² + (25/35)² is about 0.92. In the Windows
    // metafile it is (2550, 1200) in units, beyond the triangle's edge.
    EXPECT_EQ(PixelOf(*IO.Bitmap(), 170, 80), Drawn);
    EXPECT_EQ(IO.Params.FileType, Code);
    // The description has to find the same code from the bytes as the load does, or the two would
    // disagree on a misnamed file.
    TImageIO Described;
    Described.ReadDocumentParams(Saved(Name, Bytes));
    EXPECT_EQ(Described.Params.FileType, Code);
  }
}

TEST_F(Metafile, MetafilesAreFileLoadsByNameOrCodeWithTheirSizeReadWithoutDrawing) {
  const fs::path Wmf = Saved("route.wmf", SquareAndTriangle());
  const fs::path Emf = Saved("route.emf", RectangleAndEllipse());
  for (const auto& [File, Code] : {std::pair{Wmf, ftWmf}, {Emf, ftEmf}}) {
    SCOPED_TRACE(File.string());
    TImageIO IO;
    IO.LoadFileOfType(File, Code);
    ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
    EXPECT_EQ(IO.Params.FileType, Code);
    EXPECT_TRUE(IO.Bitmap()->HasAlphaChannel());

    TImageIO Describe;
    // The size read without drawing is compared with the bitmap of the load above, so both routes
    // must work it out alike.
    EXPECT_EQ(Describe.ReadDocumentParams(File), 1);
    EXPECT_EQ(Describe.Params.Width, IO.Bitmap()->Width());
    EXPECT_EQ(Describe.Params.Height, IO.Bitmap()->Height());
    EXPECT_EQ(Describe.Params.FileType, Code);

    // The file is intact and has just been loaded with the same code, so the failure expected here
    // comes from the route and not from the contents.
    TFileStream Stream(File, TFileMode::Read);
    TImageIO FromStream;
    FromStream.LoadFromStreamFormat(Stream, Code);
    EXPECT_TRUE(FromStream.Aborting) << "metafiles are file loads only";
  }
}

} // namespace
} // namespace vellora
