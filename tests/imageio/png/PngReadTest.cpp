// The PNG reader on small built files: 1-bit palettes, transparency with and
// without a background, parameters, and hostile or damaged files.

#include "PngTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace vellora {
namespace {

using namespace pngtest;

// PLTE stores red, green, blue, while TBgr lists blue first, so the members are written out by
// name.
std::vector<uint8_t> Rgb(std::initializer_list<TBgr> Colours) {
  std::vector<uint8_t> Out;
  for (const TBgr& C : Colours) Out.insert(Out.end(), {C.R, C.G, C.B});
  return Out;
}

// 8 x 2 pixels of indices 1,0,1,1,0,0,0,0 over 0,0,0,0,1,1,1,1.
std::vector<uint8_t> OneBitFile(uint8_t ColourType, const std::vector<uint8_t>& Palette) {
  TPngBuilder File;
  File.Header(8, 2, 1, ColourType);
  if (!Palette.empty()) File.Chunk("PLTE", Palette);
  // Each row begins with its filter type, 0 for none, followed by eight pixels packed from the
  // high bit down: 0xB0 is 10110000 and 0x0F is 00001111.
  return File.Rows({0, 0xB0, 0, 0x0F}).End().Bytes();
}

// One way to give the two pixel values their colours, with the bitmap format the reader must
// choose for it.
struct TOneBitCase {
  const char* Name;
  uint8_t ColourType;
  TBgr Zero, One; // the colours of indices (or grey values) 0 and 1
  TPixelFormat Format;
};

class PngOneBit : public testing::TestWithParam<TOneBitCase> {};

// A 1-bit palette is read through its colours: a white-then-black palette
// is not shown inverted, nor a coloured one as black and white.
TEST_P(PngOneBit, ShowsTheColoursOfItsPalette) {
  const TOneBitCase& C = GetParam();
  TReadResult R;
  // Only colour type 3 gets a palette; for grey the empty vector makes OneBitFile leave PLTE out.
  ReadInto(R, OneBitFile(C.ColourType,
                         C.ColourType == 3 ? Rgb({C.Zero, C.One}) : std::vector<uint8_t>{}));
  ASSERT_FALSE(R.Aborted) << R.Reason;
  // Black and white in either order stay at one bit per pixel; other colours need the 24-bit
  // format.
  EXPECT_EQ(R.Bitmap.PixelFormat(), C.Format);
  // The same indices that OneBitFile packs into its two rows; the two must change together.
  const int Index[2][8] = {{1, 0, 1, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 1, 1, 1}};
  for (int Y = 0; Y < 2; ++Y)
    for (int X = 0; X < 8; ++X) {
      const TBgr Want = Index[Y][X] ? C.One : C.Zero, Got = PixelOf(R.Bitmap, X, Y);
      EXPECT_TRUE(Got.R == Want.R && Got.G == Want.G && Got.B == Want.B) << X << "," << Y;
    }
}

// The members run blue, green, red, so Red has its 255 last.
const TBgr Black{0, 0, 0}, White{255, 255, 255}, Red{0, 0, 255}, Blue{255, 0, 0};

INSTANTIATE_TEST_SUITE_P(Built, PngOneBit,
                         testing::Values(TOneBitCase{"Grey", 0, Black, White, pf1bw},
                                         TOneBitCase{"BlackWhitePalette", 3, Black, White, pf1bw},
                                         TOneBitCase{"WhiteBlackPalette", 3, White, Black, pf1bw},
                                         TOneBitCase{"ColouredPalette", 3, Red, Blue, pf24bgr}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// 2 x 1 RGBA: a transparent red pixel, then a half-transparent green one.
std::vector<uint8_t> RgbaFile(bool WithBackground) {
  TPngBuilder File;
  File.Header(2, 1, 8, 6);
  // bKGD holds three 16-bit big-endian samples even in an 8-bit file: red 10, green 20, blue 30,
  // which is {30, 20, 10} as a TBgr.
  if (WithBackground) File.Chunk("bKGD", {0, 10, 0, 20, 0, 30});
  return File.Rows({0, 255, 0, 0, 0, 0, 255, 0, 128}).End().Bytes();
}

// The first two flags are the input, the rest the expected outcome. When the background is applied
// there is no mask, because the alpha has been used up in the colours.
struct TAlphaCase {
  const char* Name;
  bool FileBackground, ApplyBackground;
  TBgr First;         // the transparent pixel as read
  bool Mask;          // the mask holds the alpha values
  TBgr PngBackground; // Params.PngBackground afterwards
};

class PngAlpha : public testing::TestWithParam<TAlphaCase> {};

TEST_P(PngAlpha, GoesToTheMaskOrIsComposedOverTheBackground) {
  const TAlphaCase& C = GetParam();
  TReadResult R;
  // Set beforehand to tell the two sources of a background apart: it must survive when the file
  // has none, and give way to the file's own bKGD when that is applied.
  R.Params.PngBackground = {40, 50, 60};
  ReadInto(R, RgbaFile(C.FileBackground), {.ApplyBackground = C.ApplyBackground});
  ASSERT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Bitmap.PixelFormat(), pf24bgr);
  // This pixel has alpha 0, so composing leaves nothing of its red and yields the plain
  // background. Without composing the stored red must remain, with the transparency in the mask
  // alone.
  const TBgr First = PixelOf(R.Bitmap, 0, 0);
  EXPECT_TRUE(First.B == C.First.B && First.G == C.First.G && First.R == C.First.R)
      << int(First.R) << "," << int(First.G) << "," << int(First.B);
  EXPECT_EQ(R.Params.PngBackground.R, C.PngBackground.R);
  EXPECT_EQ(R.Params.PngBackground.B, C.PngBackground.B);
  // An assertion, since the lines below dereference the mask.
  ASSERT_EQ(bool(R.Mask), C.Mask);
  if (!C.Mask) return;
  EXPECT_EQ(R.Mask->GetPixel(0, 0), 0);
  EXPECT_EQ(R.Mask->GetPixel(1, 0), 128);
  EXPECT_FALSE(R.Mask->Full());
}

INSTANTIATE_TEST_SUITE_P(
    Built, PngAlpha,
    testing::Values(TAlphaCase{"MaskKeepsAlpha", false, false, {0, 0, 255}, true, {40, 50, 60}},
                    TAlphaCase{"OverPngBackground", false, true, {40, 50, 60}, false, {40, 50, 60}},
                    TAlphaCase{
                        "OverFileBackground", true, true, {30, 20, 10}, false, {30, 20, 10}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Extra is the body of a pHYs chunk, left out when empty. Samples are X * 40 + Y cut to a byte, so
// they wrap from X = 7 on: 280 becomes 24.
std::vector<uint8_t> GreyFile(uint32_t Width, uint32_t Height, std::vector<uint8_t> Extra = {}) {
  TPngBuilder File;
  File.Header(Width, Height, 8, 0);
  if (!Extra.empty()) File.Chunk("pHYs", Extra);
  std::vector<uint8_t> Rows;
  for (uint32_t Y = 0; Y < Height; ++Y) {
    Rows.push_back(0);
    for (uint32_t X = 0; X < Width; ++X) Rows.push_back(uint8_t(X * 40 + Y));
  }
  return File.Rows(Rows).End().Bytes();
}

// The nine bytes of a pHYs chunk: pixels per unit across and down, then the unit, where 1 is the
// metre and 0 leaves it unknown.
std::vector<uint8_t> Physical(uint32_t X, uint32_t Y, uint8_t Unit) {
  std::vector<uint8_t> Data;
  TPngBuilder::Append32(Data, X);
  TPngBuilder::Append32(Data, Y);
  Data.push_back(Unit);
  return Data;
}

TEST(PngParams, ResolutionComesFromMetricPhysicalSizeOnly) {
  // 11811 pixels per metre times 0.0254 is 299.9994, read as 300 dpi, and 5906 gives 150.01, read
  // as 150. With unit 0 the numbers state only a pixel shape, so the default resolution stands, as
  // it does without the chunk.
  const struct {
    std::vector<uint8_t> Chunk;
    int DpiX, DpiY;
  } Cases[] = {{Physical(11811, 5906, 1), 300, 150},
               {Physical(11811, 11811, 0), DefaultDpiX(), DefaultDpiY()},
               {{}, DefaultDpiX(), DefaultDpiY()}};
  for (const auto& C : Cases) {
    TReadResult R;
    ReadInto(R, GreyFile(3, 2, C.Chunk), {.ParamsOnly = true});
    ASSERT_FALSE(R.Aborted) << R.Reason;
    EXPECT_EQ(R.Params.DpiX(), C.DpiX);
    EXPECT_EQ(R.Params.DpiY(), C.DpiY);
  }
}

TEST(PngParams, DescribeTheFileWithoutDecodingIt) {
  const struct {
    const char* File;
    int Bits, Samples, Colours;
    bool Interlaced;
  } Cases[] = {{"basn0g16.png", 16, 1, 0, false},
               {"basn2c08.png", 8, 3, 0, false},
               {"basi3p04.png", 4, 1, 15, true},
               {"basn4a08.png", 8, 2, 0, false},
               {"basi6a08.png", 8, 4, 0, true}};
  for (const auto& C : Cases) {
    const auto Path = TestData / "pngsuite" / "png" / C.File;
    // The skip leaves the whole test, not just this file.
    if (!std::filesystem::exists(Path)) GTEST_SKIP() << Path << " is not here";
    TFileStream Stream(Path.string(), TFileMode::Read);
    TReadResult R;
    ReadInto(R, Stream, {.ParamsOnly = true});
    ASSERT_FALSE(R.Aborted) << C.File << ": " << R.Reason;
    EXPECT_EQ(R.Params.Width, 32) << C.File;
    EXPECT_EQ(R.Params.BitsPerSample, C.Bits) << C.File;
    EXPECT_EQ(R.Params.SamplesPerPixel, C.Samples) << C.File;
    EXPECT_EQ(R.Params.ColorMapCount, C.Colours) << C.File;
    EXPECT_EQ(R.Params.PngInterlaced, C.Interlaced) << C.File;
    // ParamsOnly must stop before a bitmap is allocated.
    EXPECT_FALSE(R.Bitmap.HasPixels()) << C.File;
  }
}

TEST(PngParams, PaletteBecomesTheColourMapInBlueGreenRed) {
  TReadResult R;
  // The file lists red first, as R, G, B bytes. If the reader copied them without reordering,
  // entry 0 would come out blue.
  ReadInto(R, OneBitFile(3, Rgb({Red, Blue})), {.ParamsOnly = true});
  ASSERT_EQ(R.Params.ColorMapCount, 2);
  EXPECT_EQ(R.Params.ColorMap[0].R, 255);
  EXPECT_EQ(R.Params.ColorMap[0].B, 0);
  EXPECT_EQ(R.Params.ColorMap[1].B, 255);
}

// A chunk whose compressed text or profile inflates to Size bytes of zeros.
std::vector<uint8_t> CompressedChunkData(const char* Keyword, size_t Size, bool International) {
  std::vector<uint8_t> Data(Keyword, Keyword + std::strlen(Keyword));
  Data.push_back(0);
  // After the keyword and its zero byte, iTXt needs a compression flag of 1, method 0 and two
  // empty strings, each ended by a zero. zTXt and iCCP need the method byte only.
  if (International)
    Data.insert(Data.end(), {1, 0, 0, 0});
  else
    Data.push_back(0);
  const auto Packed = TPngBuilder::Deflate(std::vector<uint8_t>(Size, 0));
  Data.insert(Data.end(), Packed.begin(), Packed.end());
  return Data;
}

// The chunk stands between header and image data, so the reader has to get past it to reach the
// pixels. The last sample, 4, shows that it did.
std::vector<uint8_t> WithChunkBeforeData(const char* Type, const std::vector<uint8_t>& Data) {
  TPngBuilder File;
  File.Header(2, 2, 8, 0).Chunk(Type, Data);
  return File.Rows({0, 1, 2, 0, 3, 4}).End().Bytes();
}

// Decompression bombs in chunks the reader never uses: read past, unopened.
TEST(PngHostile, CompressedChunksAreNotInflated) {
  // 64 MiB of zeros, which deflate packs about a thousandfold, so the files themselves stay small.
  const size_t Bomb = size_t(64) << 20;
  const struct {
    const char* Type;
    std::vector<uint8_t> Data;
  } Cases[] = {{"zTXt", CompressedChunkData("Comment", Bomb, false)},
               {"iTXt", CompressedChunkData("Comment", Bomb, true)},
               {"iCCP", CompressedChunkData("Profile", Bomb, false)}};
  for (const auto& C : Cases) {
    TReadResult R;
    ReadInto(R, WithChunkBeforeData(C.Type, C.Data));
    EXPECT_FALSE(R.Aborted) << C.Type << ": " << R.Reason;
    EXPECT_EQ(PixelOf(R.Bitmap, 1, 1).G, 4) << C.Type;
  }
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> File, size_t Keep) {
  // Keep must not exceed the file's size, or resize would append zeros instead of cutting.
  File.resize(Keep);
  return File;
}

// A few bytes of header may announce more pixels than the file can hold.
std::vector<uint8_t> HugeHeader() {
  TPngBuilder File;
  // At three bytes per pixel plus a filter byte per row this announces about 12.9 billion bytes.
  // Deflate expands at most about 1032 times, so the 17 bytes that the thousand zeros pack into
  // could give some 17,500.
  File.Header(65535, 65535, 8, 2);
  return File.Rows(std::vector<uint8_t>(1000, 0)).End().Bytes();
}

TEST(PngHostile, EndsWithTheAbortFlagAndAReason) {
  const auto Good = GreyFile(60, 40);
  // A Budget of 0 does not limit the read. The end chunk takes the last 12 bytes, so cutting 40
  // reaches into the image data, while a budget of size - 12 withholds the end chunk alone.
  // Signature and header chunk take 8 + 25 = 33 bytes, the length kept for "header only".
  const struct {
    const char* Name;
    std::vector<uint8_t> File;
    int64_t Budget;
    std::string Reason;
  } Cases[] = {
      {"huge header", HugeHeader(), 0,
       "PNG: 65535 x 65535 pixels cannot come from the 17 bytes of image data"},
      {"cut in the data", Truncated(Good, Good.size() - 40), 0, "PNG: the file ends early"},
      {"budget cuts it", Good, int64_t(Good.size()) - 12, "PNG: the file ends early"},
      {"header only", Truncated(Good, 33), 0, "PNG: the file ends early"},
      {"empty", {}, 0, "PNG: the file ends early"},
      {"not a PNG", std::vector<uint8_t>(64, 'B'), 0, "PNG: Not a PNG file"},
  };
  for (const auto& C : Cases) {
    TReadResult R;
    ReadInto(R, C.File, {.Budget = C.Budget});
    EXPECT_TRUE(R.Aborted) << C.Name;
    EXPECT_EQ(R.Reason, C.Reason) << C.Name;
  }
}

// Linux counts ru_maxrss in KiB. It is the highest level the process has reached and never falls,
// so a difference shows only growth beyond the earlier peak.
long PeakResidentKiB() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return Usage.ru_maxrss;
}

// A palette image of a thousand megapixels, whose image data are a few bytes
// followed by 128 KiB of padding that a bound by the file's size would count.
std::vector<uint8_t> PaddedAfterTheData() {
  TPngBuilder File;
  // One bit per pixel makes 1000 rows of 125,001 bytes, about 125 million. The padding's 131,072
  // bytes times 1032 would be about 135 million, enough to make the size look possible if they
  // counted as image data.
  File.Header(1000000, 1000, 1, 3).Chunk("PLTE", {10, 20, 30, 40, 50, 60});
  // The small first letter marks the chunk as ancillary, so a reader that does not know it may
  // pass over it.
  File.Rows(std::vector<uint8_t>(1000, 0)).Chunk("paDd", std::vector<uint8_t>(128 << 10, 0));
  return File.End().Bytes();
}

TEST(PngHostile, PaddingAfterTheImageDataDoesNotJustifyTheSize) {
  const long Before = PeakResidentKiB();
  TReadResult R;
  ReadInto(R, PaddedAfterTheData());
  EXPECT_TRUE(R.Aborted);
  EXPECT_EQ(R.Reason, "PNG: 1000000 x 1000 pixels cannot come from the 17 bytes of image data");
  EXPECT_FALSE(R.Bitmap.HasPixels());
  EXPECT_FALSE(R.Mask);
  // The limit is 64 MiB, while a thousand megapixels at 24 bits would take about 3 GB.
  EXPECT_LT(PeakResidentKiB() - Before, 64 * 1024) << "KiB more at the peak";
}

TEST(PngHostile, AHugeHeaderStillGivesItsParameters) {
  TReadResult R;
  // The check of size against image data belongs to decoding; asking for the parameters alone must
  // succeed on the same file that is refused above.
  ReadInto(R, HugeHeader(), {.ParamsOnly = true});
  EXPECT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Params.Width, 65535);
  EXPECT_EQ(R.Params.Height, 65535);
}

TEST(PngHostile, DataBeyondTheImageIsNotInflated) {
  TPngBuilder File;
  File.Header(1, 1, 8, 0);
  std::vector<uint8_t> Rows(size_t(64) << 20, 0);
  // The image needs two bytes, the filter type in Rows[0] and this one sample. The rest of the 64
  // MiB is surplus in the same compressed stream.
  Rows[1] = 77;
  const auto Bytes = File.Rows(Rows).End().Bytes();
  TReadResult R;
  ReadInto(R, Bytes);
  EXPECT_EQ(PixelOf(R.Bitmap, 0, 0).G, 77);
}

TEST(PngDetect, IsPngLooksAtTheSignatureAndPutsThePositionBack) {
  const auto File = GreyFile(1, 1);
  // Three bytes ahead of the signature show that IsPng looks from the current position: it fails
  // at 0 and succeeds at 3. The caller can then read the file from where it stood.
  std::vector<uint8_t> Shifted(3, 0);
  Shifted.insert(Shifted.end(), File.begin(), File.end());
  TMemoryStream Stream(Shifted);
  EXPECT_FALSE(IsPng(Stream));
  Stream.Seek(3);
  EXPECT_TRUE(IsPng(Stream));
  EXPECT_EQ(Stream.Position(), 3);
}

} // namespace
} // namespace vellora
