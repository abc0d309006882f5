// Small crafted files for every layout, the header's parameters, truncated
// data and hostile headers.

#include "PcxTestSupport.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace vellora {
namespace {

using namespace pcxtest;

// Members are in the order blue, green, red, so {0, 0, 255} is red.
const TBgr K{0, 0, 0}, W{255, 255, 255}, R{0, 0, 255}, G{0, 255, 0}, B{255, 0, 0}, Y{0, 255, 255};

// Expected pixels row after row, one letter each.
std::vector<TBgr> Colours(const std::string& Letters) {
  // A letter outside this legend makes at() throw, so a typing mistake in an expected picture
  // cannot pass as a colour.
  const std::map<char, TBgr> Legend{{'K', K}, {'W', W}, {'R', R}, {'G', G}, {'B', B}, {'Y', Y}};
  std::vector<TBgr> Out;
  for (char C : Letters) Out.push_back(Legend.at(C));
  return Out;
}

std::vector<TBgr> Sixteen(std::map<int, TBgr> Entries) {
  // Entries not named keep the default TBgr, which the cases below expect to be black (K). Indices
  // are not checked and must lie in 0 to 15.
  std::vector<TBgr> Palette(16);
  for (const auto& [Index, C] : Entries) Palette[size_t(Index)] = C;
  return Palette;
}

struct TDecodeCase {
  const char* Name;
  TPcxSpec Spec;
  TPixelFormat Format;
  std::string Expected;
  // These are the values reported to the caller, not the header's own: four planes of 1 bit are
  // reported as 4 bits and 1 sample. ColorMapCount is 0 for 24-bit images.
  int BitsPerSample, SamplesPerPixel, ColorMapCount;
};

// GoogleTest finds this through the namespace of the argument type, so it has to stay in the same
// namespace as the struct. It shows the case name instead of the raw bytes of the struct.
void PrintTo(const TDecodeCase& C, std::ostream* Os) {
  *Os << C.Name;
}

// Width and Height are int rather than uint16_t, which lets a case pass -4 for a window that ends
// before it starts.
TPcxSpec Spec(uint8_t Bits, uint8_t Planes, uint8_t Encoding, int Width, int Height,
              uint16_t BytesPerLine, std::vector<uint8_t> Data) {
  TPcxSpec S;
  S.Bits = Bits;
  S.Planes = Planes;
  S.Encoding = Encoding;
  S.Width = Width;
  S.Height = Height;
  S.BytesPerLine = BytesPerLine;
  S.Data = std::move(Data);
  return S;
}

TPcxSpec WithPalette(TPcxSpec S, std::vector<TBgr> Header, std::vector<TBgr> Trailing = {}) {
  S.HeaderPalette = std::move(Header);
  S.TrailingPalette = std::move(Trailing);
  return S;
}

// Only the window's origin moves; width and height stay as given, so the decoded picture must not
// change.
TPcxSpec At(TPcxSpec S, uint16_t XMin, uint16_t YMin) {
  S.XMin = XMin;
  S.YMin = YMin;
  return S;
}

std::vector<TBgr> TrailingWith(std::map<int, TBgr> Entries) {
  // Always 256 entries, the size of a trailing palette; indices must lie in 0 to 255.
  std::vector<TBgr> Palette(256);
  for (const auto& [Index, C] : Entries) Palette[size_t(Index)] = C;
  return Palette;
}

class PcxDecode : public testing::TestWithParam<TDecodeCase> {};

TEST_P(PcxDecode, GivesThePixelsAndParameters) {
  const TDecodeCase& C = GetParam();
  TReadResult Read;
  ReadInto(Read, MakePcx(C.Spec));
  // An aborted read ends the test here with its reason, before the bitmap is looked at.
  ASSERT_FALSE(Read.Aborted) << Read.Reason;
  EXPECT_EQ(Read.Bitmap.PixelFormat(), C.Format);
  EXPECT_EQ(Read.Bitmap.Width(), C.Spec.Width);
  EXPECT_EQ(Read.Bitmap.Height(), C.Spec.Height);
  EXPECT_EQ(Pixels(Read.Bitmap), Colours(C.Expected));
  EXPECT_EQ(Read.Params.Width, C.Spec.Width);
  EXPECT_EQ(Read.Params.Height, C.Spec.Height);
  EXPECT_EQ(Read.Params.BitsPerSample, C.BitsPerSample);
  EXPECT_EQ(Read.Params.SamplesPerPixel, C.SamplesPerPixel);
  EXPECT_EQ(Read.Params.ColorMapCount, C.ColorMapCount);
  EXPECT_EQ(int(Read.Params.ColorMap.size()), C.ColorMapCount);
}

// In coded data a byte with its two top bits set is a count in the low six bits: 0xC3 0xF0 means
// three times 0xF0. A value of 0xC0 or more therefore needs a count of its own, as in 0xC1 0xC8
// for index 200. In the EGA case the first plane holds bit 0 of the index, so 0x81, 0x41, 0x21,
// 0x11 give 1, 2, 4, 8, 0, 0, 0, 15. The 24-bit coded case expands to 12 bytes, two rows of three
// 2-byte planes. The names contain spaces, so no name generator is passed.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PcxDecode,
    testing::Values(
        // Set bits are white whatever the header palette says.
        TDecodeCase{"bilevel stored",
                    WithPalette(Spec(1, 1, 0, 10, 2, 2, {0xA0, 0xC0, 0x7F, 0xFF}), {W, K}), pf1bw,
                    "WKWKKKKKWW"
                    "KWWWWWWWWW",
                    1, 1, 2},
        TDecodeCase{"bilevel coded, a run carries over the line end",
                    Spec(1, 1, 1, 16, 2, 2, {0xC3, 0xF0, 0x0F}), pf1bw,
                    "WWWWKKKKWWWWKKKK"
                    "WWWWKKKKKKKKWWWW",
                    1, 1, 2},
        TDecodeCase{"a run longer than the image ends with it",
                    Spec(1, 1, 1, 8, 1, 2, {0xFF, 0x0F}), pf1bw, "KKKKWWWW", 1, 1, 2},
        TDecodeCase{"2-bit packed through the header palette",
                    WithPalette(Spec(2, 1, 0, 5, 1, 2, {0x1B, 0x40}), {K, R, G, B}), pf24bgr,
                    "KRGBR", 2, 1, 4},
        TDecodeCase{"4-bit packed, odd width, high nibble first",
                    WithPalette(Spec(4, 1, 1, 3, 1, 2, {0x12, 0xC1, 0xF0}),
                                Sixteen({{1, R}, {2, G}, {15, W}})),
                    pf24bgr, "RGW", 4, 1, 16},
        TDecodeCase{
            "EGA planes give one 4-bit index",
            WithPalette(Spec(1, 4, 1, 8, 1, 2, {0x81, 0x00, 0x41, 0x00, 0x21, 0x00, 0x11, 0x00}),
                        Sixteen({{1, R}, {2, G}, {4, B}, {8, Y}, {15, W}})),
            pf24bgr, "RGBYKKKW", 4, 1, 16},
        TDecodeCase{
            "8-bit coded through the trailing palette",
            WithPalette(Spec(8, 1, 1, 3, 2, 4, {0x01, 0xC1, 0xC8, 0xC1, 0xFF, 0x00, 0xC4, 0x00}),
                        {}, TrailingWith({{1, R}, {200, G}, {255, W}})),
            pf24bgr,
            "RGW"
            "KKK",
            8, 1, 256},
        TDecodeCase{"24-bit stored planes, red first, window off the origin",
                    At(Spec(8, 3, 0, 2, 1, 2, {255, 0, 0, 255, 0, 0}), 5, 7), pf24bgr, "RG", 8, 3,
                    0},
        TDecodeCase{"24-bit coded, runs carry over planes and rows",
                    Spec(8, 3, 1, 2, 2, 2, {0xC3, 0xFF, 0x00, 0xC4, 0x00, 0xC2, 0x00, 0xC2, 0xFF}),
                    pf24bgr,
                    "YR"
                    "BB",
                    8, 3, 0}));

TEST(PcxRead, PaletteOfA256ColourFileComesFromItsLast768Bytes) {
  TPcxSpec S = Spec(8, 1, 1, 100, 50, 100, {});
  // Each row is 63 + 37 = 100 bytes of value 7, since 0xE5 carries the count 37. The four bytes
  // per row make 200 bytes of coded data before the palette.
  for (int Row = 0; Row < 50; ++Row) S.Data.insert(S.Data.end(), {0xFF, 7, 0xE5, 7});
  // Three different channel values would reveal a swap of red and blue, which a grey entry would
  // hide.
  S.TrailingPalette = TrailingWith({{7, TBgr{0x30, 0x20, 0x10}}});
  TReadResult Read;
  ReadInto(Read, MakePcx(S));
  ASSERT_FALSE(Read.Aborted) << Read.Reason;
  ASSERT_EQ(Read.Params.ColorMapCount, 256);
  EXPECT_EQ(Read.Params.ColorMap[7], (TBgr{0x30, 0x20, 0x10}));
  EXPECT_EQ(PixelAt(Read.Bitmap, 99, 49), (TBgr{0x30, 0x20, 0x10}));
  EXPECT_EQ(Read.Params.PcxVersion, 5);
}

TEST(PcxRead, ResolutionZeroInEitherDirectionGivesTheDefaultForBoth) {
  struct {
    uint16_t X, Y;
    // The first two cases have one usable value, yet both directions must fall back; keeping 300
    // beside a default would distort the page's proportions. The last case shows that two nonzero
    // values are passed through.
    int ExpectX, ExpectY;
  } Cases[] = {{300, 0, DefaultDpiX(), DefaultDpiY()},
               {0, 200, DefaultDpiX(), DefaultDpiY()},
               {300, 200, 300, 200}};
  for (const auto& C : Cases) {
    TPcxSpec S = Spec(1, 1, 0, 8, 1, 2, {0, 0});
    S.DpiX = C.X;
    S.DpiY = C.Y;
    TReadResult Read;
    // The last argument asks for the parameters only, so no pixels are decoded.
    ReadInto(Read, MakePcx(S), true);
    EXPECT_EQ(Read.Params.DpiX(), C.ExpectX) << C.X << " x " << C.Y;
    EXPECT_EQ(Read.Params.DpiY(), C.ExpectY) << C.X << " x " << C.Y;
  }
}

TEST(PcxRead, ParametersOnlyLeavesTheRasterAlone) {
  TReadResult Read;
  // Data is empty: the size, depth and colour map have to come from the header alone. Four planes
  // of 1 bit give 2^4 = 16 colours.
  ReadInto(Read, MakePcx(Spec(1, 4, 0, 8, 3, 2, {})), true);
  EXPECT_FALSE(Read.Aborted) << Read.Reason;
  EXPECT_FALSE(Read.Bitmap.HasPixels());
  EXPECT_EQ(Read.Params.Width, 8);
  EXPECT_EQ(Read.Params.Height, 3);
  EXPECT_EQ(Read.Params.BitsPerSample, 4);
  EXPECT_EQ(Read.Params.ColorMapCount, 16);
}

// A file cut short keeps the rows it holds; the rest is white, as a page
// scanned into paper would be, and the read does not fail.
TEST(PcxRead, RowsATruncatedFileLacksComeOutWhite) {
  TReadResult Read;
  // The run 0xC2 0x00 fills the first row's two bytes. The next 0x00 is only half of the second
  // row, and 0xC5 is a count whose value is absent. A partly decoded row counts as lacking, so its
  // 16 pixels are white too.
  ReadInto(Read, MakePcx(Spec(1, 1, 1, 16, 3, 2, {0xC2, 0x00, 0x00, 0xC5})));
  ASSERT_FALSE(Read.Aborted) << Read.Reason;
  EXPECT_EQ(Pixels(Read.Bitmap), Colours(std::string(16, 'K') + std::string(32, 'W')));
}

TEST(PcxRead, AProgressHandlerStopsDecodingAtItsRow) {
  TReadResult Read;
  // The handler sets the same flag that Progress.Aborting points to below, which is how the
  // decoder learns that it should stop.
  TProgressEvent Handler = [&](void*, int Percent) {
    if (Percent >= 50) Read.Aborted = true;
  };
  TMemoryStream Stream(MakePcx(Spec(1, 1, 0, 8, 4, 2, std::vector<uint8_t>(8, 0))));
  TProgressRec Progress;
  // Progress holds plain pointers to Read.Aborted and Handler, so both must outlive the ReadPcx
  // call.
  Progress.Aborting = &Read.Aborted;
  Progress.Handler = &Handler;
  ReadPcx(Stream, Read.Bitmap, 0, Read.Params, Progress, false);
  EXPECT_TRUE(Read.Aborted);
  // Of four rows, two are done at 50 percent. The stored bytes are all zero, so decoded rows are
  // black and can be told from the white of the rows not reached.
  EXPECT_EQ(Pixels(Read.Bitmap), Colours(std::string(16, 'K') + std::string(16, 'W')));
}

struct THostileCase {
  const char* Name;
  std::vector<uint8_t> File;
  // A part of the message that must appear; the test checks the common "PCX: " prefix separately.
  const char* Reason;
};

void PrintTo(const THostileCase& C, std::ostream* Os) {
  *Os << C.Name;
}

std::vector<uint8_t> Sized(TPcxSpec S, size_t FileSize) {
  auto File = MakePcx(S);
  // Cuts the file or pads it with 0x55 to exactly FileSize, whatever length MakePcx gave it. A
  // size below 128 cuts into the header itself.
  File.resize(FileSize, 0x55);
  return File;
}

TPcxSpec Huge(uint8_t Bits, uint8_t Encoding, uint16_t BytesPerLine) {
  // 65535 is the largest value a 16-bit field holds. BytesPerLine has to be enough for the width,
  // or the line length would be the reason reported: 8192 bytes hold 65536 pixels of 1 bit.
  return Spec(Bits, 1, Encoding, 65535, 65535, BytesPerLine, {});
}

TPcxSpec Header(uint8_t Manufacturer, uint8_t Bits, uint8_t Encoding) {
  // Apart from the three arguments the header describes a plain 8 x 1 image, so the argument under
  // test is what causes the failure.
  TPcxSpec S = Spec(Bits, 1, Encoding, 8, 1, 2, {0, 0});
  S.Manufacturer = Manufacturer;
  return S;
}

class PcxHostile : public testing::TestWithParam<THostileCase> {};

TEST_P(PcxHostile, FailsWithAReasonAndAllocatesNothing) {
  const THostileCase& C = GetParam();
  TReadResult Read;
  ReadInto(Read, C.File);
  EXPECT_TRUE(Read.Aborted);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(Read.Reason.rfind("PCX: ", 0), 0u) << Read.Reason;
  EXPECT_NE(Read.Reason.find(C.Reason), std::string::npos) << Read.Reason;
  // The read has to fail before the bitmap gets its pixels; otherwise a tiny file could demand
  // memory for 65535 x 65535 of them.
  EXPECT_FALSE(Read.Bitmap.HasPixels());
}

// In 200 bytes, 72 remain after the header; as count and value pairs they expand to at most 36 x
// 63 = 2268 bytes, less than one line of 8192. A 500-byte file has 372 bytes after the header, too
// few for a palette of 768. The last case differs from the truncated file above in that not even
// one row is complete, which makes the read fail instead of filling with white.
INSTANTIATE_TEST_SUITE_P(
    BadInput, PcxHostile,
    testing::Values(
        THostileCase{"65535 x 65535 coded in 200 bytes", Sized(Huge(1, 1, 8192), 200),
                     "65535 x 65535 pixels cannot come from 72 bytes"},
        THostileCase{"65535 x 65535 stored in 200 bytes", Sized(Huge(1, 0, 8192), 200),
                     "cannot come from"},
        THostileCase{"65535 x 65535 with its palette", Sized(Huge(8, 1, 65535), 2000),
                     "cannot come from"},
        THostileCase{"256-colour palette past the end", Sized(Huge(8, 1, 65535), 500),
                     "palette lies past the end"},
        THostileCase{"header cut short", Sized(Header(10, 1, 0), 100), "128-byte header"},
        THostileCase{"not a PCX", MakePcx(Header(11, 1, 0)), "first byte is 11"},
        THostileCase{"16 bits per plane", MakePcx(Header(10, 16, 0)), "16 bits"},
        THostileCase{"encoding 2", MakePcx(Header(10, 1, 2)), "encoding 2"},
        THostileCase{"Xmin beyond Xmax", MakePcx(At(Spec(1, 1, 0, -4, 1, 2, {0, 0}), 10, 0)),
                     "is empty"},
        THostileCase{"two planes of 8 bits", MakePcx(Spec(8, 2, 0, 2, 1, 2, {0, 0, 0, 0})),
                     "2 planes of 8 bits"},
        THostileCase{"lines too short for the width", MakePcx(Spec(8, 3, 0, 100, 1, 10, {})),
                     "10 bytes per line cannot hold 100 pixels"},
        THostileCase{"a count byte with no value before the first row ends",
                     MakePcx(Spec(1, 1, 1, 16, 2, 2, {0xC1})), "before the first row"}));

} // namespace
} // namespace vellora
