/*
 * Saves small rasters with WriteBmp into memory and checks the outcome from two sides: header
 * fields read as little-endian numbers at fixed offsets, and pixels after ReadInto has loaded the
 * bytes again. Paint makes a source, ParamsFor the settings, and Write runs the save and returns
 * the file, the abort flag and the reason. The settings are an output too: at palette depths the
 * writer leaves its colour table in them, so tests look at Params after Write. The last tests
 * cover saves that are cut short, stopped or refused.
 */
#include "BmpTestSupport.h"
#include "tests/imageio/ImageTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tuple>

namespace vellora {
namespace {

using namespace bmptest;
using testing::HasSubstr;

constexpr TBgr White{255, 255, 255};
constexpr TBgr Black{0, 0, 0};
constexpr TBgr Red{0, 0, 255};

// A pf24bgr raster whose pixel (x, y) is Colours[(x + 2 y) mod count].
void Paint(TRasterBitmap& B, int Width, int Height, const std::vector<TBgr>& Colours) {
  B.Allocate(Width, Height, pf24bgr);
  for (int Y = 0; Y < Height; ++Y) {
    uint8_t* Row = B.Scanline(Y);
    for (int X = 0; X < Width; ++X) {
      // With three colours row 1 starts at Colours[2], so a flipped row order would show; with two
      // colours 2 Y drops out and all rows are alike.
      const TBgr& C = Colours[size_t(X + 2 * Y) % Colours.size()];
      Row[3 * X] = C.B;
      Row[3 * X + 1] = C.G;
      Row[3 * X + 2] = C.R;
    }
  }
}

imagetest::TWriteResult Write(TRasterBitmap& B, TIOParams& Params, int64_t Limit = -1) {
  return imagetest::WrittenInMemory(
      [&](TStream& Stream, TProgressRec& Progress) { WriteBmp(Stream, B, Params, Progress); },
      Limit);
}

TIOParams ParamsFor(int Depth, int Version, int Compression) {
  TIOParams P;
  P.BitsPerSample = Depth == 24 ? 8 : Depth;
  P.SamplesPerPixel = Depth == 24 ? 3 : 1;
  P.BmpVersion = uint8_t(Version);
  P.BmpCompression = uint8_t(Compression);
  // The axes differ so that a swap would show in the header.
  P.SetDpiX(200);
  P.SetDpiY(300);
  return P;
}

TBgr ShownColour(const TReadResult& R, int X, int Y) {
  if (R.Bitmap.PixelFormat() != pf1bw) return PixelAt(R.Bitmap, X, Y);
  // A 1-bit raster holds table indexes, so the bit is looked up in the table that was read; at()
  // throws if the table is too short.
  return R.Params.ColorMap.at(BitAt(R.Bitmap, X, Y));
}

class WriteRoundTrip : public testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(WriteRoundTrip, ReadsBackTheSamePixelsAndHeaders) {
  const auto [Depth, Version, Compression] = GetParam();
  const std::vector<TBgr> Colours =
      Depth == 1 ? std::vector<TBgr>{Red, White}
                 : std::vector<TBgr>{Red, White, Black, {10, 200, 30}, {1, 2, 3}, {90, 90, 90}};
  TRasterBitmap Source;
  Paint(Source, 13, 5, Colours);
  TIOParams Params = ParamsFor(Depth, Version, Compression);
  const auto W = Write(Source, Params, -1);
  ASSERT_FALSE(W.Aborted);

  const auto& F = W.File;
  const bool Core = Version == 2;
  const size_t InfoSize = Core ? 12 : Version == 3 ? 64 : 40;
  // Compression is only a request: 1-bit and 24-bit images and version 2 files are expected
  // uncompressed even when it is 1.
  const bool Rle = Compression == 1 && !Core && (Depth == 4 || Depth == 8);
  const uint32_t OffBits = GetLe(F, 10, 4);
  EXPECT_EQ(GetLe(F, 0, 2), 0x4D42u);
  EXPECT_EQ(GetLe(F, 2, 4), F.size());
  EXPECT_EQ(GetLe(F, 14, 4), InfoSize);
  // Version 2 table entries take 3 bytes, the others 4. At 8 bits with the 40-byte header the
  // pixels start at 14 + 40 + 1024 = 1078.
  const size_t TableSize = Depth <= 8 ? (size_t(1) << Depth) * (Core ? 3 : 4) : 0;
  EXPECT_EQ(OffBits, 14 + InfoSize + TableSize);
  // Version 2 stores width and height in 16 bits each, which moves the bit count from offset 28 to
  // 24.
  EXPECT_EQ(GetLe(F, Core ? 24 : 28, 2), uint32_t(Depth));
  if (!Core) {
    EXPECT_EQ(GetLe(F, 30, 4), Rle ? (Depth == 8 ? 1u : 2u) : 0u);
    EXPECT_EQ(GetLe(F, 34, 4), F.size() - OffBits);
    // 200 dpi / 0.0254 = 7874.02 pixels per metre, and 300 dpi gives 11811.02.
    EXPECT_EQ(GetLe(F, 38, 4), 7874u);
    EXPECT_EQ(GetLe(F, 42, 4), 11811u);
    EXPECT_EQ(GetLe(F, 46, 4), Depth <= 8 ? 1u << Depth : 0u);
    EXPECT_EQ(GetLe(F, 50, 4), 1u << Depth);
  }
  if (Rle) {
    EXPECT_EQ(std::vector<uint8_t>(F.end() - 4, F.end()), (std::vector<uint8_t>{0, 0, 0, 1}));
  } else {
    // Rows are padded to 4 bytes: 13 pixels at 24 bits are 312 bits, hence 40 bytes a row and 200
    // for five rows.
    EXPECT_EQ(F.size() - OffBits, size_t((13 * Depth + 31) / 32 * 4 * 5));
  }
  EXPECT_EQ(Params.ColorMapCount, Depth <= 8 ? 1 << Depth : 0);

  TReadResult R;
  ReadInto(R, F);
  ASSERT_FALSE(R.Aborted);
  ASSERT_EQ(R.Bitmap.Width(), 13);
  ASSERT_EQ(R.Bitmap.Height(), 5);
  for (int Y = 0; Y < 5; ++Y) {
    for (int X = 0; X < 13; ++X)
      ASSERT_EQ(ShownColour(R, X, Y), PixelAt(Source, X, Y)) << X << "," << Y;
  }
}

INSTANTIATE_TEST_SUITE_P(DepthsHeadersCompression, WriteRoundTrip,
                         testing::Combine(testing::Values(1, 4, 8, 24), testing::Values(0, 1, 2, 3),
                                          testing::Values(0, 1)));

// The engine's page: two colours keep their own table, darker first.
TEST(WriteBmp, RedAndWhitePageGivesTableRedWhite) {
  TRasterBitmap Source;
  // White is painted first, so the order red, white cannot come from the order of appearance.
  Paint(Source, 9, 2, {White, Red, Red});
  TIOParams Params = ParamsFor(1, 1, 0);
  const auto W = Write(Source, Params);
  ASSERT_FALSE(W.Aborted);
  EXPECT_EQ(Params.ColorMap, (std::vector<TBgr>{Red, White}));
  const uint32_t OffBits = GetLe(W.File, 10, 4);
  EXPECT_EQ(std::vector<uint8_t>(W.File.begin() + 54, W.File.begin() + 62),
            (std::vector<uint8_t>{0, 0, 255, 0, 255, 255, 255, 0}));
  // Red pixels are bit 0.
  TReadResult R;
  ReadInto(R, W.File);
  for (int Y = 0; Y < 2; ++Y) {
    for (int X = 0; X < 9; ++X) EXPECT_EQ(BitAt(R.Bitmap, X, Y), PixelAt(Source, X, Y) == White);
  }
  EXPECT_EQ(OffBits, 62u);
}

TEST(WriteBmp, OneBitPageIsWrittenUnchangedWithTableBlackWhite) {
  TRasterBitmap Source;
  Source.Allocate(12, 2, pf1bw);
  Source.Scanline(0)[0] = 0b10100101;
  Source.Scanline(0)[1] = 0b11110000;
  Source.Scanline(1)[0] = 0b00001111;
  Source.Scanline(1)[1] = 0b01010000;
  TIOParams Params = ParamsFor(1, 1, 0);
  // A leftover table goes in to show that the writer replaces it.
  Params.SetColorMap(&Red, 1);
  const auto W = Write(Source, Params);
  ASSERT_FALSE(W.Aborted);
  EXPECT_EQ(Params.ColorMap, (std::vector<TBgr>{Black, White}));
  const size_t P = GetLe(W.File, 10, 4);
  // The bottom row comes first in the file; 12 pixels fill 2 bytes, padded to 4, so row 0 starts
  // at P + 4.
  EXPECT_EQ(W.File[P], 0b00001111);
  EXPECT_EQ(W.File[P + 1], 0b01010000);
  EXPECT_EQ(W.File[P + 4], 0b10100101);
  EXPECT_EQ(W.File[P + 5], 0b11110000);
  EXPECT_EQ(GetLe(W.File, 46, 4), 2u);
  EXPECT_EQ(GetLe(W.File, 50, 4), 2u);
}

// More than two colours: threshold at the mean colour, table black, white.
TEST(WriteBmp, ManyColoursAreThresholded) {
  TRasterBitmap Source;
  Paint(Source, 4, 1, {Black, {40, 40, 40}, White, {250, 250, 250}});
  TIOParams Params = ParamsFor(1, 1, 0);
  const auto W = Write(Source, Params);
  ASSERT_FALSE(W.Aborted);
  EXPECT_EQ(Params.ColorMap, (std::vector<TBgr>{Black, White}));
  // The mean of the greys 0, 40, 255 and 250 is 136.25, so the last two become 1; the shift drops
  // the padding bits.
  EXPECT_EQ(W.File[GetLe(W.File, 10, 4)] >> 4, 0b0011);
}

TEST(WriteBmp, TwentyFourBitsDeclareAllColoursImportant) {
  TRasterBitmap Source;
  Paint(Source, 2, 2, {Red});
  TIOParams Params = ParamsFor(24, 1, 1);
  Params.SetColorMap(&Red, 1);
  const auto W = Write(Source, Params);
  EXPECT_EQ(GetLe(W.File, 46, 4), 0u);
  EXPECT_EQ(GetLe(W.File, 50, 4), 16777216u);
  EXPECT_EQ(GetLe(W.File, 30, 4), 0u);
  EXPECT_EQ(Params.ColorMap, (std::vector<TBgr>{Red}));
}

TEST(WriteBmp, ResolutionRoundTripsThroughPixelsPerMetre) {
  // 96 dpi is 3779.53 pixels per metre, so writing must round to get 3780; 7874 reads back as
  // 199.9996, so reading must round too.
  for (auto [Dpi, Ppm] : {std::pair{96, 3780u}, std::pair{200, 7874u}, std::pair{300, 11811u}}) {
    TRasterBitmap Source;
    Paint(Source, 1, 1, {Red});
    TIOParams Params = ParamsFor(24, 1, 0);
    Params.SetDpiX(Dpi);
    Params.SetDpiY(Dpi);
    const auto W = Write(Source, Params);
    EXPECT_EQ(GetLe(W.File, 38, 4), Ppm);
    TReadResult R;
    ReadInto(R, W.File);
    EXPECT_EQ(R.Params.DpiX(), Dpi);
    EXPECT_EQ(R.Params.DpiY(), Dpi);
  }
}

// A stream that takes fewer bytes than asked ends the save with the abort
// flag and no final headers.
TEST(WriteBmp, ShortWriteSetsTheAbortFlag) {
  for (int Depth : {1, 8, 24}) {
    SCOPED_TRACE(Depth);
    TRasterBitmap Source;
    Paint(Source, 300, 300, {Red, White});
    TIOParams Params = ParamsFor(Depth, 1, 0);
    const auto W = Write(Source, Params, 5000);
    EXPECT_TRUE(W.Aborted);
    EXPECT_LE(W.File.size(), 5000u);
    // The size field is filled in only at the end of a full save, so zero marks a broken-off one.
    EXPECT_EQ(GetLe(W.File, 2, 4), 0u);
    EXPECT_EQ(W.Reason, "BMP: writing stopped after " + std::to_string(W.File.size()) + " bytes");
  }
}

TEST(WriteBmp, ProgressHandlerCanStopWriting) {
  TRasterBitmap Source;
  Paint(Source, 4, 10, {Red, White});
  TIOParams Params = ParamsFor(24, 1, 0);
  TMemoryStream Stream;
  bool Aborted = false;
  int Calls = 0;
  TProgressEvent Handler = [&](void*, int Percent) {
    ++Calls;
    if (Percent >= 30) Aborted = true;
  };
  std::string Reason;
  TProgressRec Progress;
  Progress.Handler = &Handler;
  Progress.Aborting = &Aborted;
  Progress.Reason = &Reason;
  WriteBmp(Stream, Source, Params, Progress);
  EXPECT_TRUE(Aborted);
  EXPECT_EQ(Reason, "") << "the user stopped it: nothing to explain";
  // Ten rows reported as 0, 10, 20 and 30 percent make four calls; a writer that ignored the flag
  // would make more.
  EXPECT_EQ(Calls, 4);
  EXPECT_EQ(GetLe(Stream.Data(), 2, 4), 0u);
}

TEST(WriteBmp, CoreHeaderRefusesSidesBeyond16Bits) {
  TRasterBitmap Source;
  Source.Allocate(70000, 1, pf1bw);
  TIOParams Params = ParamsFor(1, 2, 0);
  const auto W = Write(Source, Params);
  EXPECT_TRUE(W.Aborted);
  EXPECT_TRUE(W.File.empty());
  EXPECT_THAT(W.Reason, HasSubstr("70000 x 1 pixels do not fit"));
}

// 40000 x 40000 pixels at 24 bits make a 4.8 GB file, beyond what the 32-bit
// size fields can say; the 1-bit page behind it takes 200 MB that no row
// ever touches, since the file is refused before anything is written.
TEST(WriteBmp, RefusesAFileTheSizeFieldsCannotHold) {
  TRasterBitmap Source;
  Source.SetMemoryThreshold(0);
  Source.Allocate(40000, 40000, pf1bw);
  ASSERT_TRUE(Source.HasPixels());
  TIOParams Params = ParamsFor(24, 1, 0);
  const auto W = Write(Source, Params, 1 << 20);
  EXPECT_TRUE(W.Aborted);
  EXPECT_TRUE(W.File.empty()) << "nothing claimed";
  // 40000 rows of 120000 bytes are 4800000000 bytes, above the 32-bit limit of 4294967296; divided
  // by 2^30 that is 4.47, shown as 4.5.
  EXPECT_EQ(W.Reason, "BMP: the image is too large for a BMP file (4.5 GiB)");
}

} // namespace
} // namespace vellora
