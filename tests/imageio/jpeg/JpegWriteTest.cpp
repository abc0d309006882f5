// The JPEG writer: what its files hold, read by our reader and by the
// command-line decoder, and how it fails.

#include "JpegTestSupport.h"
#include "imageio/ImageIO.h"
#include "imageio/Startup.h"

#include <cmath>
#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace jpegtest;

// The mean difference of one channel over the image. Chroma sampled at half
// the resolution blurs the photo's texture by several levels; red and blue
// exchanged would differ by dozens.
double MeanDifference(const TRasterBitmap& A, const TRasterBitmap& B) {
  double Sum = 0;
  // The loop runs over A's size, so B must be at least as large and both must hold 3 bytes a
  // pixel. The bytes are promoted to int before the subtraction: 10 - 250 gives -240 and counts as
  // 240 instead of wrapping.
  for (int Y = 0; Y < A.Height(); ++Y)
    for (int I = 0; I < 3 * A.Width(); ++I) Sum += std::abs(A.Scanline(Y)[I] - B.Scanline(Y)[I]);
  // An empty A would give 0 / 0, a NaN, which fails an EXPECT_LT on the result.
  return Sum / (3.0 * A.Width() * A.Height());
}

// One colour setting of the writer with what the reader must report for it.
struct TSpaceCase {
  const char* Name;
  uint8_t Photometric;
  // Compared with the sample count read back; 1 also turns off the comparison with the colour
  // photo, since a grey file has lost its colours.
  int Samples;
  int ToolTolerance; // the decoder rounds its CMYK conversion, ours truncates
};

class JpegWriteSpaces : public testing::TestWithParam<TSpaceCase> {};

// 37 x 21 is no multiple of the 8 x 8 JPEG block, so the blocks at the right and bottom edges are
// only partly covered by the image.
TEST_P(JpegWriteSpaces, ReadBackByUsAndByTheDecoder) {
  TRasterBitmap Photo;
  FillPhoto(Photo, 37, 21);
  TIOParams Params;
  Params.JpegPhotometric = GetParam().Photometric;
  // Top quality keeps the coding loss small, so the limit on the mean difference is left to catch
  // wrong colours.
  Params.JpegQuality = 100;
  const auto Written = Write(Photo, Params);
  ASSERT_FALSE(Written.Aborted) << Written.Reason;
  TReadResult R;
  ReadInto(R, Written.File);
  ASSERT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Params.JpegPhotometric, GetParam().Photometric);
  EXPECT_EQ(R.Params.SamplesPerPixel, GetParam().Samples);
  if (GetParam().Samples != 1) {
    EXPECT_LT(MeanDifference(R.Bitmap, Photo), 10.0);
  }
  // The skip stands after the checks with our own reader, so those run on machines without the
  // tools too.
  if (!ToolsAvailable() || !viewertest::ViewerAvailable()) GTEST_SKIP() << "no JPEG tools";
  TShown Decoded;
  ASSERT_TRUE(Shown(Written.File, Decoded, "djpeg -ppm -outfile OUT IN"));
  // Both pictures come from the same file, so coding loss cancels out and only differences between
  // the two decoders remain.
  EXPECT_LE(LargestDifference(R.Bitmap, Decoded), GetParam().ToolTolerance);
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegWriteSpaces,
                         testing::Values(TSpaceCase{"Rgb", 0, 3, 0}, TSpaceCase{"Grey", 1, 1, 0},
                                         TSpaceCase{"YCbCr", 2, 3, 0}, TSpaceCase{"Cmyk", 3, 4, 1},
                                         TSpaceCase{"Ycck", 4, 4, 1}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(JpegWrite, OneBitPagesAreWrittenFromAColourCopy) {
  TRasterBitmap Page;
  Page.Allocate(16, 8, pf1bw);
  // 0x0F in both bytes of a row clears pixels 0 to 3 and 8 to 11 and sets 4 to 7 and 12 to 15, the
  // highest bit being the leftmost pixel.
  for (int Y = 0; Y < 8; ++Y) Page.Scanline(Y)[0] = Page.Scanline(Y)[1] = 0x0F;
  TIOParams Params;
  const auto Written = Write(Page, Params);
  ASSERT_FALSE(Written.Aborted) << Written.Reason;
  // The caller's page must keep its format: the conversion to colour may not happen in place.
  EXPECT_EQ(Page.PixelFormat(), pf1bw);
  TReadResult R;
  ReadInto(R, Written.File);
  // Pixel 1 lies in a black stripe and pixel 6 in a white one; the limits 40 and 215 leave room
  // for the error of lossy coding.
  EXPECT_LT(R.Bitmap.Scanline(4)[3 * 1], 40);
  EXPECT_GT(R.Bitmap.Scanline(4)[3 * 6], 215);
}

// Set changes the parameters before the write and Check tests those read back from the file. The
// lambdas in the table capture nothing, which is what lets them convert to these plain function
// pointers.
struct TSettingsCase {
  const char* Name;
  void (*Set)(TIOParams&);
  void (*Check)(const TIOParams& Read);
};

class JpegWriteSettings : public testing::TestWithParam<TSettingsCase> {};

TEST_P(JpegWriteSettings, ReachTheFile) {
  TRasterBitmap Photo;
  FillPhoto(Photo, 24, 24);
  TIOParams Params;
  GetParam().Set(Params);
  const auto Written = Write(Photo, Params);
  ASSERT_FALSE(Written.Aborted) << Written.Reason;
  TReadResult R;
  ReadInto(R, Written.File);
  ASSERT_FALSE(R.Aborted) << R.Reason;
  GetParam().Check(R.Params);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JpegWriteSettings,
    testing::Values(TSettingsCase{"Resolution",
                                  [](TIOParams& P) {
                                    // Two different values, so that an exchange of the horizontal
                                    // and vertical resolution would show.
                                    P.SetDpiX(300);
                                    P.SetDpiY(150);
                                  },
                                  [](const TIOParams& R) {
                                    EXPECT_EQ(R.DpiX(), 300);
                                    EXPECT_EQ(R.DpiY(), 150);
                                  }},
                    TSettingsCase{"NoResolution",
                                  [](TIOParams& P) {
                                    // With zero set for both axes, the reader must come back with
                                    // the defaults and not with 0.
                                    P.SetDpiX(0);
                                    P.SetDpiY(0);
                                  },
                                  [](const TIOParams& R) {
                                    EXPECT_EQ(R.DpiX(), DefaultDpiX());
                                    EXPECT_EQ(R.DpiY(), DefaultDpiY());
                                  }},
                    TSettingsCase{"Progressive", [](TIOParams& P) { P.JpegProgressive = true; },
                                  [](const TIOParams& R) { EXPECT_TRUE(R.JpegProgressive); }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(JpegWrite, LowerQualityGivesASmallerFile) {
  TRasterBitmap Photo;
  FillPhoto(Photo, 64, 64);
  TIOParams Low, High;
  Low.JpegQuality = 10;
  High.JpegQuality = 95;
  // Asks for less than half the size, not just a smaller file: 3000 against 7000 bytes would pass,
  // 4000 against 7000 would not.
  EXPECT_LT(Write(Photo, Low).File.size() * 2, Write(Photo, High).File.size());
}

TEST(JpegWrite, AnEmptyImageWritesNothing) {
  TRasterBitmap Empty;
  TIOParams Params;
  const auto Written = Write(Empty, Params);
  EXPECT_TRUE(Written.Aborted);
  EXPECT_TRUE(Written.File.empty());
}

// One limit ends the write in its first full block, one in the bytes left
// at the end.
TEST(JpegWrite, AShortWriteEndsWithTheAbortFlag) {
  constexpr size_t Block = 65536; // what the writer hands the stream at once
  TRasterBitmap Photo;
  FillPhoto(Photo, 400, 400);
  TIOParams Params;
  Params.JpegQuality = 100;
  // The unlimited file must be longer than the larger limit, or the second round of the loop would
  // never run short.
  ASSERT_GT(Write(Photo, Params).File.size(), Block + 100);
  // A limit of 100 falls inside the first block of 65536 bytes; 65636 lets that block through and
  // leaves room for only 100 bytes more.
  for (int64_t Limit : {int64_t(100), int64_t(Block + 100)}) {
    const auto Written = Write(Photo, Params, Limit);
    EXPECT_TRUE(Written.Aborted) << Limit;
    EXPECT_NE(Written.Reason.find("JPEG: "), std::string::npos);
  }
}

TEST(JpegWrite, ALibraryErrorEndsWithItsText) {
  TRasterBitmap Photo;
  FillPhoto(Photo, 8, 8);
  TIOParams Params;
  // A JPEG marker states its length in 16 bits that count themselves too, so it holds at most
  // 65533 bytes of data and 70000 cannot be written.
  Params.JpegMarkers = {{0xE2, std::vector<uint8_t>(70000, 1)}};
  const auto Written = Write(Photo, Params);
  EXPECT_TRUE(Written.Aborted);
  // rfind from position 0 can match only at the start, so this tests the prefix, where find would
  // accept it further on.
  EXPECT_EQ(Written.Reason.rfind("JPEG: ", 0), 0u) << Written.Reason;
}

TEST(JpegFacade, SavesLoadsAndReadsParameters) {
  StartImageIO();
  const auto File = TempFile("facade.jpg");
  TImageIO Out;
  FillPhoto(*Out.Bitmap(), 30, 20);
  Out.Params.JpegQuality = 90;
  Out.SaveFile(File.string());
  ASSERT_FALSE(Out.Aborting) << Out.FailureReason();
  // In decodes the whole file while Info reads only its parameters, so both ways into the same
  // file are covered.
  TImageIO In, Info;
  In.LoadFile(File.string());
  Info.ParamsFromFile(File.string());
  // Removed before the assertions, since a failing ASSERT returns at once and would leave the file
  // behind.
  std::filesystem::remove(File);
  ASSERT_FALSE(In.Aborting) << In.FailureReason();
  EXPECT_EQ(In.Params.FileType, ftJpeg);
  EXPECT_EQ(In.Bitmap()->Width(), 30);
  EXPECT_LT(MeanDifference(*In.Bitmap(), *Out.Bitmap()), 10.0);
  ASSERT_FALSE(Info.Aborting) << Info.FailureReason();
  EXPECT_EQ(Info.Params.Width, 30);
  EXPECT_EQ(Info.Params.Height, 20);
}

TEST(JpegCli, ConvertsWithTheQualityAsked) {
  TRasterBitmap Photo;
  FillPhoto(Photo, 64, 64);
  TIOParams Params;
  Params.JpegQuality = 100;
  const auto In = TempFile("cli-in.jpg"), Low = TempFile("cli-low.jpg"),
             High = TempFile("cli-high.jpg");
  SaveBytes(In, Write(Photo, Params).File);
  // The single quotes keep the shell from splitting a path that holds spaces.
  const std::string Cli = std::string("'") + VELLORA_CLI + "' ";
  // Gives the result of std::system, 0 when the command succeeds; its output is dropped, so only
  // the exit status counts.
  const auto Run = [&](const std::string& Args) {
    return std::system((Cli + Args + " >/dev/null 2>&1").c_str());
  };
  EXPECT_EQ(Run("convert '" + In.string() + "' '" + Low.string() + "' --quality 10"), 0);
  EXPECT_EQ(Run("convert '" + In.string() + "' '" + High.string() + "' --quality 95"), 0);
  EXPECT_EQ(Run("info '" + Low.string() + "'"), 0);
  // Quality 0 must be refused. The target is the file of the quality 95 run, so the size
  // comparison below also needs that file to have kept its bulk after the refusal.
  EXPECT_NE(Run("convert '" + In.string() + "' '" + High.string() + "' --quality 0"), 0);
  EXPECT_LT(std::filesystem::file_size(Low) * 2, std::filesystem::file_size(High));
  for (const auto& F : {In, Low, High}) std::filesystem::remove(F);
}

} // namespace
} // namespace vellora
