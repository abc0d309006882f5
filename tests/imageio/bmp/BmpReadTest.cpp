/*
 * Checks how ReadBmp turns headers, colour table and pixel data into a raster and a set of params.
 * A test fills a TBmpSpec, MakeBmp lays it out as bytes, and ReadInto runs the reader and gathers
 * raster, params, abort flag and reason in one TReadResult. Pixel bytes go into the file as given,
 * so a test pads its rows to four bytes by hand, and with a positive height the first stored row
 * is the bottom one. Refusals are told apart by a part of the reason text.
 */
#include "BmpTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace bmptest;
using testing::HasSubstr;

// Members run blue, green, red, the byte order of a 24-bit BMP pixel, so {0, 0, 255} is red.
constexpr TBgr White{255, 255, 255};
constexpr TBgr Black{0, 0, 0};
constexpr TBgr Red{0, 0, 255};
constexpr TBgr Green{0, 255, 0};

struct TOneBitCase {
  const char* Name;
  std::vector<TBgr> Table;
  bool Inverted;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the struct's raw bytes.
void PrintTo(const TOneBitCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class OneBitTable : public testing::TestWithParam<TOneBitCase> {};

// Raster bit 1 is white, so only a white-then-black table flips the stored bits.
TEST_P(OneBitTable, InvertsOnlyWhiteThenBlack) {
  TBmpSpec S;
  S.Width = 10;
  S.Height = 2;
  S.BitCount = 1;
  S.Table = GetParam().Table;
  // Ten pixels need two bytes, padded to four. The first group of four is the bottom row, so it is
  // looked for in Scanline(1).
  S.Pixels = {0b10110000, 0b01000000, 0, 0, 0xFF, 0xC0, 0, 0};
  TReadResult R;
  ReadInto(R, MakeBmp(S));
  ASSERT_FALSE(R.Aborted);
  ASSERT_EQ(R.Bitmap.PixelFormat(), pf1bw);
  // XOR with 0xFF complements a whole byte: 0b10110000 becomes 0b01001111. The six unused bits of
  // the second byte are expected to flip as well, 0b01000000 giving 0b10111111.
  const uint8_t Flip = GetParam().Inverted ? 0xFF : 0;
  EXPECT_EQ(R.Bitmap.Scanline(1)[0], 0b10110000 ^ Flip);
  EXPECT_EQ(R.Bitmap.Scanline(1)[1], 0b01000000 ^ Flip);
  EXPECT_EQ(R.Bitmap.Scanline(0)[0], 0xFF ^ Flip);
  // The table is reported in file order even when the bits were flipped, so the bits of an
  // inverted raster do not index it directly.
  EXPECT_EQ(R.Params.ColorMap, GetParam().Table);
  EXPECT_EQ(R.Params.BitsPerSample, 1);
  EXPECT_EQ(R.Params.SamplesPerPixel, 1);
}

INSTANTIATE_TEST_SUITE_P(Tables, OneBitTable,
                         testing::Values(TOneBitCase{"WhiteBlack", {White, Black}, true},
                                         TOneBitCase{"BlackWhite", {Black, White}, false},
                                         TOneBitCase{"RedGreen", {Red, Green}, false}));

TEST(ReadBmp, NegativeHeightPutsTheFirstStoredRowOnTop) {
  TBmpSpec S;
  S.Width = 1;
  S.Height = -2;
  S.Pixels = {1, 2, 3, 0, 4, 5, 6, 0};
  TReadResult R;
  ReadInto(R, MakeBmp(S));
  ASSERT_EQ(R.Bitmap.Height(), 2);
  EXPECT_EQ(PixelAt(R.Bitmap, 0, 0), (TBgr{1, 2, 3}));
  EXPECT_EQ(PixelAt(R.Bitmap, 0, 1), (TBgr{4, 5, 6}));
  // The params carry the height without its sign; the row order shows only in the raster.
  EXPECT_EQ(R.Params.Height, 2);
}

TEST(ReadBmp, PaletteIndicesBeyondTheTableAreBlack) {
  TBmpSpec S;
  S.Width = 3;
  S.BitCount = 8;
  S.ColoursUsed = 2;
  S.Table = {Red, Green};
  // Index 7 lies past the two entries the header announces and must not pick up the bytes that
  // follow the table.
  S.Pixels = {1, 0, 7, 0};
  TReadResult R;
  ReadInto(R, MakeBmp(S));
  EXPECT_EQ(PixelAt(R.Bitmap, 0, 0), Green);
  EXPECT_EQ(PixelAt(R.Bitmap, 1, 0), Red);
  EXPECT_EQ(PixelAt(R.Bitmap, 2, 0), Black);
}

TEST(ReadBmp, ColoursUsedBeyond256ReadsAFullTable) {
  TBmpSpec S;
  S.BitCount = 8;
  S.ColoursUsed = 300;
  // The file holds 256 entries although its header says 300. Eight-bit indices reach no further
  // than 255, so the count is cut to 256, and index 255 checks that the last entry was read.
  S.Table.assign(256, Green);
  S.Pixels = {255, 0, 0, 0};
  TReadResult R;
  ReadInto(R, MakeBmp(S));
  EXPECT_EQ(R.Params.ColorMapCount, 256);
  EXPECT_EQ(PixelAt(R.Bitmap, 0, 0), Green);
}

struct THeaderCase {
  uint32_t HeaderSize;
  int Version;
};

// Longer headers keep their masks inside; the table follows the whole header.
TEST(ReadBmp, HeaderVariantsSetTheVersionAndFindTheirMasks) {
  for (auto [Size, Version] : {THeaderCase{40, 1}, THeaderCase{56, 0}, THeaderCase{64, 3},
                               THeaderCase{108, 0}, THeaderCase{124, 0}}) {
    SCOPED_TRACE(Size);
    TBmpSpec S;
    S.HeaderSize = Size;
    S.Width = 2;
    S.BitCount = 16;
    S.Compression = Size == 64 ? 0 : 3;
    // A 40-byte header has no room for masks, so they are appended after it. The larger headers
    // get theirs patched in below.
    if (Size == 40) S.MasksAfterHeader = {0xF800, 0x07E0, 0x001F};
    S.Pixels = {0x00, 0xF8, 0x1F, 0x00}; // 565: full red, full blue
    auto File = MakeBmp(S);
    if (Size > 40) {
      for (size_t I = 0; I < 3 && Size != 64; ++I) {
        const uint32_t Mask = std::vector<uint32_t>{0xF800, 0x07E0, 0x001F}[I];
        // The masks start 40 bytes into the info header, which itself follows the 14-byte file
        // header: red at offset 54, green at 58, blue at 62, lowest byte first. The header is
        // already zero-filled to its full size, so this overwrites bytes without moving the table
        // or pixels.
        for (int B = 0; B < 4; ++B) File[14 + 40 + 4 * I + B] = uint8_t(Mask >> (8 * B));
      }
    }
    TReadResult R;
    ReadInto(R, File);
    ASSERT_FALSE(R.Aborted);
    EXPECT_EQ(R.Params.BmpVersion, Version);
    // Only the second pixel is checked here: 0xF800 read as 5-5-5 gives red 30 of 31, which is not
    // full red.
    if (Size == 64) {
      // No masks: 5-5-5, where 0x001F is still full blue.
      EXPECT_EQ(PixelAt(R.Bitmap, 1, 0), (TBgr{255, 0, 0}));
    } else {
      EXPECT_EQ(PixelAt(R.Bitmap, 0, 0), Red);
      EXPECT_EQ(PixelAt(R.Bitmap, 1, 0), (TBgr{255, 0, 0}));
    }
  }
}

TEST(ReadBmp, BitFieldMasksComeBeforeTheColourTableInAnInfoHeader) {
  TBmpSpec S;
  S.Width = 1;
  S.BitCount = 16;
  S.Compression = 3;
  S.ColoursUsed = 2;
  // The twelve mask bytes lie between header and table, so the table starts at 14 + 40 + 12 = 66.
  // Taking it from 54 would report mask bytes as colours, which the ColorMap check catches.
  S.MasksAfterHeader = {0xF800, 0x07E0, 0x001F};
  S.Table = {Black, White};
  S.Pixels = {0xE0, 0x07, 0, 0};
  TReadResult R;
  ReadInto(R, MakeBmp(S));
  EXPECT_EQ(PixelAt(R.Bitmap, 0, 0), Green);
  EXPECT_EQ(R.Params.ColorMap, (std::vector<TBgr>{Black, White}));
}

TEST(ReadBmp, CoreHeaderReadsThreeByteEntries) {
  TBmpSpec S;
  S.HeaderSize = 12;
  S.Width = 2;
  S.BitCount = 4;
  S.Table.assign(16, Black);
  S.Table[3] = Red;
  // The high nibble is the left pixel: 0x30 is index 3, then index 0. Entry 3 starts at byte 9 of
  // the table with three-byte entries; a four-byte step would miss it.
  S.Pixels = {0x30, 0, 0, 0};
  TReadResult R;
  ReadInto(R, MakeBmp(S));
  EXPECT_EQ(R.Params.BmpVersion, 2);
  EXPECT_EQ(R.Params.ColorMapCount, 16);
  // The 12-byte header stores no resolution, so the default applies.
  EXPECT_EQ(R.Params.DpiX(), DefaultDpiX());
  EXPECT_EQ(PixelAt(R.Bitmap, 0, 0), Red);
  EXPECT_EQ(PixelAt(R.Bitmap, 1, 0), Black);
}

TEST(ReadBmp, ResolutionFromPixelsPerMetre) {
  for (auto [Ppm, Dpi] : std::vector<std::pair<int32_t, int>>{
           {3780, 96}, {7874, 200}, {11811, 300}, {0, DefaultDpiX()}, {-3780, DefaultDpiX()}}) {
    TBmpSpec S;
    S.PixelsPerMetre = Ppm;
    S.Pixels = {0, 0, 0, 0};
    TReadResult R;
    ReadInto(R, MakeBmp(S));
    EXPECT_EQ(R.Params.DpiX(), Dpi) << Ppm;
    EXPECT_EQ(R.Params.DpiY(), Dpi) << Ppm;
  }
}

TEST(ReadBmp, ParamsOnlyLeavesTheRasterAlone) {
  TBmpSpec S;
  S.Width = 5;
  S.BitCount = 8;
  S.Pixels.assign(8, 1);
  TReadResult R;
  // A raster of another size and format is put in place first, so that any change to it would
  // show.
  R.Bitmap.Allocate(3, 3, pf8gray);
  ReadInto(R, MakeBmp(S), true);
  EXPECT_FALSE(R.Aborted);
  EXPECT_EQ(R.Bitmap.PixelFormat(), pf8gray);
  EXPECT_EQ(R.Params.Width, 5);
  EXPECT_EQ(R.Params.BitsPerSample, 8);
  EXPECT_EQ(R.Params.SamplesPerPixel, 1);
  // ColoursUsed is 0, which stands for the full table of the bit depth, 2^8 = 256 entries.
  EXPECT_EQ(R.Params.ColorMapCount, 256);
}

struct TUndecodableCase {
  const char* Name;
  int32_t Width, Height;
  uint16_t BitCount;
  uint32_t Compression;
  // Part of the expected message; it ties the refusal to this field and not to some other check.
  const char* Reason;
};

void PrintTo(const TUndecodableCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class Undecodable : public testing::TestWithParam<TUndecodableCase> {};

// A header that leaves no page to decode ends with the abort flag: the caller
// must not take the raster it already has for the file's image.
TEST_P(Undecodable, EndsWithTheAbortFlagAndTheRasterUntouched) {
  const auto& C = GetParam();
  TBmpSpec S;
  S.Width = C.Width;
  S.Height = C.Height;
  S.BitCount = C.BitCount;
  S.Compression = C.Compression;
  // 64 bytes are more than the small pages here need (2 x 2 at 24 bits takes 16), so a lack of
  // data cannot be the cause of the refusal.
  S.Pixels.assign(64, 0x11);
  TReadResult R;
  R.Bitmap.Allocate(3, 3, pf8gray);
  ReadInto(R, MakeBmp(S));
  EXPECT_TRUE(R.Aborted);
  EXPECT_EQ(R.Bitmap.PixelFormat(), pf8gray);
  EXPECT_EQ(R.Bitmap.Width(), 3);
  EXPECT_EQ(R.Params.Width, C.Width) << "the header is still reported";
  EXPECT_THAT(R.Reason, HasSubstr(C.Reason));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, Undecodable,
    testing::Values(
        TUndecodableCase{"ZeroWidth", 0, 2, 8, 0, "BMP: width 0 is not a valid"},
        TUndecodableCase{"ZeroHeight", 2, 0, 24, 0, "BMP: height 0 is not a valid"},
        TUndecodableCase{"TwoBitPixels", 2, 2, 2, 0, "BMP: 2 bits per pixel is not supported"},
        TUndecodableCase{"SevenBitPixels", 2, 2, 7, 0, "BMP: 7 bits per pixel"},
        TUndecodableCase{"OneBitRle8", 2, 2, 1, 1, "compression 1 is not supported with 1 bits"},
        TUndecodableCase{"FourBitRle8", 2, 2, 4, 1, "compression 1 is not supported with 4 bits"},
        TUndecodableCase{"EightBitRle4", 2, 2, 8, 2, "compression 2 is not supported"},
        TUndecodableCase{"EightBitJpeg", 2, 2, 8, 4, "compression 4 is not supported"},
        TUndecodableCase{"SixteenBitPng", 2, 2, 16, 5, "compression 5 is not supported"},
        TUndecodableCase{"EightBitUnknown", 2, 2, 8, 99, "BMP: compression 99 is not supported"}));

TEST(ReadBmp, RejectsAnythingButBM) {
  const struct {
    std::vector<uint8_t> File;
    const char* Reason;
  } Cases[] = {
      {{'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0}, "does not begin with BM"},
      {{'B', 'M', 0}, "BMP: the file ends inside its headers"},
      {{}, "ends inside its headers"},
  };
  for (const auto& C : Cases) {
    TReadResult R;
    ReadInto(R, C.File);
    EXPECT_TRUE(R.Aborted);
    EXPECT_FALSE(R.Bitmap.HasPixels());
    EXPECT_THAT(R.Reason, HasSubstr(C.Reason));
  }
}

// Pixels the file does not hold come out white; nothing beyond its bytes is read.
TEST(ReadBmp, TruncatedFileGivesAPartialImage) {
  TBmpSpec S;
  S.Width = 2;
  S.Height = 3;
  // A row takes 6 bytes plus 2 of padding. The 11 bytes given hold the bottom row and just the
  // first pixel of the middle one.
  S.Pixels = {1, 1, 1, 2, 2, 2, 0, 0, 3, 3, 3};
  TReadResult R;
  ReadInto(R, MakeBmp(S));
  ASSERT_FALSE(R.Aborted);
  EXPECT_EQ(PixelAt(R.Bitmap, 0, 2), (TBgr{1, 1, 1}));
  EXPECT_EQ(PixelAt(R.Bitmap, 1, 2), (TBgr{2, 2, 2}));
  EXPECT_EQ(PixelAt(R.Bitmap, 0, 1), (TBgr{3, 3, 3}));
  EXPECT_EQ(PixelAt(R.Bitmap, 1, 1), White);
  EXPECT_EQ(PixelAt(R.Bitmap, 0, 0), White);
}

TEST(ReadBmp, PixelOffsetPastTheEndGivesAWhiteImage) {
  TBmpSpec S;
  S.Width = 2;
  S.Height = 2;
  // The stored pixels are black, so a white result proves that none of them was used.
  S.Pixels.assign(16, 0);
  auto File = MakeBmp(S);
  // The offset's low two bytes become 0xFFFF, or 65535, while the file has only 54 + 16 = 70
  // bytes.
  File[10] = 0xFF;
  File[11] = 0xFF;
  TReadResult R;
  ReadInto(R, File);
  ASSERT_FALSE(R.Aborted);
  for (int Y = 0; Y < 2; ++Y) {
    for (int X = 0; X < 2; ++X) EXPECT_EQ(PixelAt(R.Bitmap, X, Y), White);
  }
}

struct THostileCase {
  const char* Name;
  int32_t Width, Height;
  uint16_t BitCount;
  uint32_t Compression;
  const char* Reason;
};

void PrintTo(const THostileCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class HostileSize : public testing::TestWithParam<THostileCase> {};

// Sizes the data cannot justify are refused before anything is allocated.
TEST_P(HostileSize, IsRefusedBeforeAllocation) {
  const auto& C = GetParam();
  TBmpSpec S;
  S.Width = C.Width;
  S.Height = C.Height;
  S.BitCount = C.BitCount;
  S.Compression = C.Compression;
  // Six bytes justify none of these sizes. As RLE8 they hold at most three two-byte codes, so runs
  // cover no more than 3 x 255 = 765 of the 9,000,000 pixels in the 3000 x 3000 case.
  S.Pixels = {0, 1, 0, 1, 0, 0};
  TReadResult R;
  ReadInto(R, MakeBmp(S));
  EXPECT_TRUE(R.Aborted);
  EXPECT_FALSE(R.Bitmap.HasPixels());
  EXPECT_THAT(R.Reason, HasSubstr(C.Reason));
}

INSTANTIATE_TEST_SUITE_P(
    Claims, HostileSize,
    testing::Values(
        THostileCase{"Huge24Bit", 60000, 60000, 24, 0, "too little data for 60000 x 60000"},
        THostileCase{"Wide1Bit", INT32_MAX, 1, 1, 0, "too little data for 2147483647 x 1"},
        THostileCase{"TallTopDown", 1, INT32_MIN, 24, 0, "BMP: height 2147483648 is too large"},
        THostileCase{"HugeRle8", 3000, 3000, 8, 1, "too little data for 3000 x 3000"},
        THostileCase{"HugeRle4", 30000, 30000, 4, 2, "too little data"},
        THostileCase{"HugeUndecodable", 30000, 30000, 2, 0, "2 bits per pixel"},
        THostileCase{"NegativeWidth", -5, 5, 24, 0, "BMP: width -5 is not a valid"}));

TEST(ReadBmp, Rle8FileDecodesWithSkippedPixelsWhite) {
  TBmpSpec S;
  S.Width = 3;
  S.Height = 2;
  S.BitCount = 8;
  S.Compression = 1;
  S.Table = {Red, Green};
  // A run of two 1s, end of line, a delta two right and none up, one 0, end of bitmap. The first
  // stored line is again the bottom row, and the delta leaves its two pixels unwritten.
  S.Pixels = {2, 1, 0, 0, 0, 2, 2, 0, 1, 0, 0, 1};
  TReadResult R;
  ReadInto(R, MakeBmp(S));
  ASSERT_FALSE(R.Aborted);
  EXPECT_EQ(R.Params.BmpCompression, 1);
  EXPECT_EQ(PixelAt(R.Bitmap, 0, 1), Green);
  EXPECT_EQ(PixelAt(R.Bitmap, 1, 1), Green);
  EXPECT_EQ(PixelAt(R.Bitmap, 2, 1), White);
  EXPECT_EQ(PixelAt(R.Bitmap, 0, 0), White);
  EXPECT_EQ(PixelAt(R.Bitmap, 2, 0), Red);
}

TEST(ReadBmp, ProgressHandlerCanStopReading) {
  TBmpSpec S;
  S.Width = 1;
  S.Height = 4;
  S.Pixels = {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0, 4, 4, 4, 0};
  const auto File = MakeBmp(S);
  TMemoryStream Stream(File);
  TRasterBitmap Bitmap;
  TIOParams Params;
  bool Aborted = false;
  std::vector<int> Seen;
  // The handler is held by pointer, so it must outlive the ReadBmp call. ReadInto installs no
  // handler, hence the direct call.
  TProgressEvent Handler = [&](void*, int Percent) {
    Seen.push_back(Percent);
    if (Percent >= 50) Aborted = true;
  };
  TProgressRec Progress;
  Progress.Handler = &Handler;
  Progress.Aborting = &Aborted;
  ReadBmp(Stream, Bitmap, 0, Params, Progress, false);
  // With four rows each one adds 25 percent. The stop at 50 comes after two rows, so y = 3 and y =
  // 2 are decoded, the third stays white and no later report follows.
  EXPECT_EQ(Seen, (std::vector<int>{0, 25, 50}));
  EXPECT_EQ(PixelAt(Bitmap, 0, 2), (TBgr{2, 2, 2}));
  EXPECT_EQ(PixelAt(Bitmap, 0, 1), White);
}

} // namespace
} // namespace vellora
