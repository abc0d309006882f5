/*
 * Small pages are built pixel by pixel, changed in place or reduced to fewer colours, and compared
 * with bytes worked out by hand or by a plain version of the rule. The helpers write and read
 * single pixels, while Pixels flattens a page without its row fill so that two pages can be
 * compared. Most tests follow one path: allocate, fill, convert, look at the rows. Some add a
 * file-backed or platform store, which must give the specified result or fail without losing
 * pixels. Two use rows so wide that bit counts pass the int range.
 */
#include "raster/Conversions.h"

#include "tests/raster/FileFault.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace vellora;

namespace {

// The content is left to the caller: tests that look at bits they did not set clear the rows
// first.
std::unique_ptr<TRasterBitmap> Image(int W, int H, TPixelFormat F) {
  auto B = std::make_unique<TRasterBitmap>();
  B->Allocate(W, H, F);
  return B;
}

void SetBgr(TRasterBitmap& B, int X, int Y, TBgr C) {
  uint8_t* P = B.Scanline(Y) + 3 * X;
  P[0] = C.B;
  P[1] = C.G;
  P[2] = C.R;
}

void FillBgr(TRasterBitmap& B, TBgr C) {
  for (int Y = 0; Y < B.Height(); ++Y)
    for (int X = 0; X < B.Width(); ++X) SetBgr(B, X, Y, C);
}

// The leftmost pixel is the highest bit and a set bit is white. Pixel 10, for example, is mask
// 0x20 of byte 1.
bool Bit(TRasterBitmap& B, int X, int Y) {
  return B.Scanline(Y)[X >> 3] & (0x80 >> (X & 7));
}

void SetBit(TRasterBitmap& B, int X, int Y, bool White) {
  uint8_t& Byte = B.Scanline(Y)[X >> 3];
  Byte = White ? Byte | (0x80 >> (X & 7)) : Byte & ~(0x80 >> (X & 7));
}

std::vector<uint8_t> FloatBytes(float V) {
  std::vector<uint8_t> Out(4);
  std::memcpy(Out.data(), &V, 4);
  return Out;
}

// Row fill is dropped, but the last byte comes whole. A bilevel row of 10 pixels gives (10 + 7) /
// 8 = 2 bytes, so its six unused bits take part in comparisons.
std::vector<uint8_t> Pixels(TRasterBitmap& B) {
  std::vector<uint8_t> Out;
  const int Used = (B.Width() * B.BitCount() + 7) / 8;
  for (int Y = 0; Y < B.Height(); ++Y) {
    const uint8_t* Row = B.Scanline(Y);
    Out.insert(Out.end(), Row, Row + Used);
  }
  return Out;
}

// The C++ standard fixes the output of mt19937, so a seed gives the same page with each library.
std::unique_ptr<TRasterBitmap> NoisyColourPage(int W, int H, unsigned Seed) {
  auto B = Image(W, H, pf24bgr);
  std::mt19937 Rng(Seed);
  for (int Y = 0; Y < H; ++Y) {
    uint8_t* P = B->Scanline(Y);
    for (int I = 0; I < 3 * W; ++I) P[I] = uint8_t(Rng());
  }
  return B;
}

} // namespace

struct TConversionCase {
  const char* Name;
  TPixelFormat From;
  std::vector<uint8_t> Source; // one pixel
  TPixelFormat To;
  std::vector<uint8_t> Expected;
};

TEST(ConvertPixelFormat, TableRows) {
  // 16-bit samples are stored low byte first: {0x00, 0x80} is 32768, and its high byte 0x80 is the
  // grey value. Floats are scaled and cut off, not rounded: 0.5 x 255 = 127.5 gives 127, and 0.5 x
  // 65535 gives 32767, stored as FF 7F. Grey 200 widens to 200 x 256.
  const std::vector<TConversionCase> Cases = {
      {"16-bit half to grey", pf16gray, {0x00, 0x80}, pf8gray, {0x80}},
      {"16-bit half to colour", pf16gray, {0x00, 0x80}, pf24bgr, {128, 128, 128}},
      {"16-bit half to float", pf16gray, {0x00, 0x80}, pf32f, FloatBytes(32768.0f / 65535.0f)},
      {"16-bit to index is the high byte", pf16gray, {0xFF, 0x80}, pf8idx, {0x80}},
      {"grey to 16-bit", pf8gray, {200}, pf16gray, {0x00, 200}},
      {"grey to float", pf8gray, {51}, pf32f, FloatBytes(0.2f)},
      {"float truncates to grey", pf32f, FloatBytes(0.5f), pf8gray, {127}},
      {"float truncates to 16-bit", pf32f, FloatBytes(0.5f), pf16gray, {0xFF, 0x7F}},
      {"float one to colour", pf32f, FloatBytes(1.0f), pf24bgr, {255, 255, 255}},
      {"float to index", pf32f, FloatBytes(0.999f), pf8idx, {254}},
      {"colour to grey is L8", pf24bgr, {10, 20, 30}, pf8gray, {21}},
      {"colour to 16-bit is L16", pf24bgr, {10, 20, 30}, pf16gray, {5470 & 255, 5470 >> 8}},
      {"white to float", pf24bgr, {255, 255, 255}, pf32f, FloatBytes(1.0f)},
      {"set bit to 16-bit", pf1bw, {0x80}, pf16gray, {0xFF, 0xFF}},
      {"set bit to colour", pf1bw, {0x80}, pf24bgr, {255, 255, 255}},
      {"clear bit to float", pf1bw, {0x00}, pf32f, FloatBytes(0.0f)},
      {"set bit to index 1", pf1bw, {0x80}, pf8idx, {1}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto B = Image(1, 1, C.From);
    std::memcpy(B->Scanline(0), C.Source.data(), C.Source.size());
    B->ConvertPixelFormat(C.To);
    ASSERT_EQ(B->PixelFormat(), C.To);
    // The comparison is by bytes, so a float result has to match to the last bit.
    EXPECT_EQ(Pixels(*B), C.Expected);
  }
}

TEST(ConvertPixelFormat, PalettesOfGreyAndBilevelSources) {
  auto Grey = Image(256, 1, pf8gray);
  for (int X = 0; X < 256; ++X) Grey->Scanline(0)[X] = uint8_t(X);
  Grey->ConvertPixelFormat(pf8idx);
  for (int I = 0; I < 256; ++I) {
    ASSERT_EQ(Grey->Palette()[I], (TBgr{uint8_t(I), uint8_t(I), uint8_t(I)}));
    ASSERT_EQ(Grey->Scanline(0)[I], I);
  }
  auto Bw = Image(2, 1, pf1bw);
  // 0x40 sets the second of the two pixels, hence the indices 0 and 1.
  Bw->Scanline(0)[0] = 0x40;
  Bw->ConvertPixelFormat(pf8idx);
  EXPECT_EQ(Bw->Palette()[0], (TBgr{0, 0, 0}));
  EXPECT_EQ(Bw->Palette()[1], (TBgr{255, 255, 255}));
  EXPECT_EQ(Pixels(*Bw), (std::vector<uint8_t>{0, 1}));

  // A changed palette entry shows that the way back to colour looks the index up and does not
  // assume black and white.
  Bw->Palette()[1] = TBgr{10, 20, 30};
  Bw->ConvertPixelFormat(pf24bgr);
  EXPECT_EQ(Pixels(*Bw), (std::vector<uint8_t>{0, 0, 0, 10, 20, 30}));
}

TEST(ConvertPixelFormat, BilevelRowsExpandExactlyAndBack) {
  // The widths lie on and around byte borders, where the handling of the last partial byte
  // changes.
  for (int W : {1, 7, 8, 9, 17, 257}) {
    SCOPED_TRACE(W);
    auto B = Image(W, 3, pf1bw);
    // Clearing whole rows also zeroes the unused bits, which Pixels compares after the round trip.
    for (int Y = 0; Y < 3; ++Y) std::memset(B->Scanline(Y), 0, size_t(B->RowLen()));
    // The noise must hold both colours, because a page of one colour thresholds to all white. At
    // width 1 there are just three pixels, so a different seed could give an all-black page that
    // does not come back.
    std::mt19937 Rng(W);
    for (int Y = 0; Y < 3; ++Y)
      for (int X = 0; X < W; ++X) SetBit(*B, X, Y, Rng() & 1);
    const auto Before = Pixels(*B);
    B->ConvertPixelFormat(pf24bgr);
    for (int X = 0; X < W; ++X) {
      const uint8_t V = B->Scanline(1)[3 * X];
      ASSERT_TRUE(V == 0 || V == 255);
    }
    B->ConvertPixelFormat(pf1bw);
    EXPECT_EQ(Pixels(*B), Before);
  }
}

// Width x 24 passes INT32_MAX while the row itself (270 MB) is a legal store.
TEST(ConvertPixelFormat, RowOfMoreThanTwoGigabitsConverts) {
  const int W = 90000000;
  auto B = Image(W, 1, pf1bw);
  std::memset(B->Scanline(0), 0, size_t(B->RowLen()));
  SetBit(*B, 0, 0, true);
  SetBit(*B, W - 1, 0, true);
  B->ConvertPixelFormat(pf24bgr);
  ASSERT_EQ(B->RowLen(), 270000000);
  const uint8_t* Row = B->Scanline(0);
  EXPECT_EQ(Row[0], 255);
  EXPECT_EQ(Row[3], 0);
  // This is the last byte of the pixel before the final one. With the checks around it, it shows
  // that both ends of the row landed on the right pixels.
  EXPECT_EQ(Row[3 * size_t(W) - 4], 0);
  EXPECT_EQ(Row[3 * size_t(W) - 1], 255);
}

TEST(ConvertPixelFormat, KeepsTheAlphaChannel) {
  auto B = Image(4, 2, pf24bgr);
  FillBgr(*B, TBgr{1, 2, 3});
  // The marked sample is neither in the first row nor in the first column, so a mask that was
  // moved or rebuilt would show.
  B->AlphaChannel().Scanline(1)[2] = 7;
  B->ConvertPixelFormat(pf8gray);
  ASSERT_TRUE(B->HasAlphaChannel());
  EXPECT_EQ(B->AlphaChannel().Scanline(1)[2], 7);
}

TEST(ConvertPixelFormat, FileBackedBufferGivesTheSamePixels) {
  for (TPixelFormat To : {pf1bw, pf8gray, pf16gray, pf32f, pf8idx}) {
    SCOPED_TRACE(int(To));
    auto Memory = NoisyColourPage(37, 23, 5);
    TRasterBitmap File;
    // A row takes 37 x 3 = 111 bytes, already above the threshold of 64, so the copy goes to a
    // temporary file.
    File.SetMemoryThreshold(64);
    File.Assign(*Memory);
    ASSERT_EQ(File.Location(), slTempFile);
    Memory->ConvertPixelFormat(To);
    File.ConvertPixelFormat(To);
    EXPECT_EQ(File.Location(), slTempFile);
    EXPECT_EQ(Pixels(File), Pixels(*Memory));
    // Pixels compares only the stored indices of an indexed page. Going back to colour brings the
    // two palettes into the comparison as well.
    Memory->ConvertPixelFormat(pf24bgr);
    File.ConvertPixelFormat(pf24bgr);
    EXPECT_EQ(Pixels(File), Pixels(*Memory));
  }
}

TEST(ConvertPixelFormat, PlatformStoreRefusingFloatKeepsThePixels) {
  auto B = Image(3, 2, pf8gray);
  std::memset(B->Scanline(1), 99, 3);
  B->SetLocation(slPlatformBitmap);
  // The refusal must come before anything is changed: format and pixels are checked to be the old
  // ones.
  EXPECT_THROW(B->ConvertPixelFormat(pf32f), ERasterError);
  ASSERT_EQ(B->PixelFormat(), pf8gray);
  EXPECT_EQ(B->Scanline(1)[2], 99);
}

TEST(ConvertPixelFormat, PlatformStoreDitherKeepsOnlyNearWhite) {
  auto B = Image(3, 1, pf24bgr);
  SetBgr(*B, 0, 0, TBgr{251, 251, 251});
  SetBgr(*B, 1, 0, TBgr{255, 250, 255});
  SetBgr(*B, 2, 0, TBgr{255, 255, 255});
  B->SetLocation(slPlatformBitmap);
  B->SetMonoConversion(mcOrderedDither);
  B->ConvertPixelFormat(pf1bw);
  // 0xA0 is white, black, white. Grey 251 still counts as white, while a single channel at 250
  // makes the middle pixel black, whatever the dither matrix would say.
  EXPECT_EQ(B->Scanline(0)[0], 0xA0);
}

TEST(Threshold, OneColourPageIsAllWhite) {
  // Grey 77 puts every pixel exactly on the threshold sum 100 T.
  for (TBgr Colour : {TBgr{40, 90, 200}, TBgr{77, 77, 77}}) {
    auto B = Image(20, 3, pf24bgr);
    FillBgr(*B, Colour);
    B->ConvertPixelFormat(pf1bw);
    // A pixel equal to the threshold counts as white, and on a page of one colour each pixel
    // equals it.
    for (int Y = 0; Y < 3; ++Y)
      for (int X = 0; X < 20; ++X) ASSERT_TRUE(Bit(*B, X, Y)) << int(Colour.B);
  }
}

TEST(Threshold, RowMeansOfAGreyPageWithOneBlackPixelGive127) {
  for (TPixelFormat F : {pf24bgr, pf8gray}) {
    SCOPED_TRACE(int(F));
    auto B = Image(200, 2, pf24bgr);
    FillBgr(*B, TBgr{128, 128, 128});
    // Row 1 sums to 199 x 128 = 25472, and 25472 / 200 is cut to 127. With 128 from row 0 the mean
    // is 255 / 2, cut to 127 again, so the grey pixels stay white.
    SetBgr(*B, 150, 1, TBgr{0, 0, 0});
    // The first round leaves the page in colour; the second sends it through grey, so both source
    // formats meet the threshold.
    B->ConvertPixelFormat(F);
    B->ConvertPixelFormat(pf1bw);
    for (int Y = 0; Y < 2; ++Y)
      for (int X = 0; X < 200; ++X) ASSERT_EQ(Bit(*B, X, Y), X != 150 || Y != 1) << X;
  }
}

TEST(Threshold, PixelJustBelowTheMeanIsBlack) {
  // Mean (0 + 74 + 75 + 151) / 4 = 75: 74 is black, 75 white.
  auto B = Image(4, 1, pf8gray);
  const uint8_t Row[4] = {0, 74, 75, 151};
  std::memcpy(B->Scanline(0), Row, 4);
  B->ConvertPixelFormat(pf1bw);
  // 0x30 has the bits of pixels 2 and 3 set, the values 75 and 151.
  EXPECT_EQ(B->Scanline(0)[0], 0x30);
}

TEST(Threshold, EveryWidthMatchesTheRuleOnNoise) {
  for (int W : {1, 7, 9, 10, 17, 33, 100, 301}) {
    SCOPED_TRACE(W);
    auto B = NoisyColourPage(W, 5, unsigned(W));
    int Mean[3] = {0, 0, 0};
    for (int Y = 0; Y < 5; ++Y)
      for (int C = 0; C < 3; ++C) {
        int Sum = 0;
        for (int X = 0; X < W; ++X) Sum += B->Scanline(Y)[3 * X + C];
        // The division is cut off for each row, before the rows are added. Two rows of width 7
        // that each sum to 13 give 1 + 1 = 2, while 26 / 7 would give 3. Expected values hold only
        // with this order.
        Mean[C] += Sum / W;
      }
    // Rows store blue first, but L8 takes red, green, blue, hence the reversed indices.
    const int T = L8(Mean[2] / 5, Mean[1] / 5, Mean[0] / 5);
    std::vector<bool> Expected;
    for (int Y = 0; Y < 5; ++Y)
      for (int X = 0; X < W; ++X) {
        const uint8_t* P = B->Scanline(Y) + 3 * X;
        Expected.push_back(L8(P[2], P[1], P[0]) >= T);
      }
    B->ConvertPixelFormat(pf1bw);
    for (int Y = 0; Y < 5; ++Y) {
      for (int X = 0; X < W; ++X) ASSERT_EQ(Bit(*B, X, Y), Expected[size_t(Y * W + X)]) << X;
      const int Used = (W + 7) / 8;
      // Masks the unused low bits of the last byte: width 10 uses two bits there, and 0xFF >> 2 =
      // 0x3F covers the other six. A width divisible by 8 would shift by 8 and leave nothing to
      // check.
      const int PaddingBits = 0xFF >> (W % 8 ? W % 8 : 8);
      ASSERT_EQ(B->Scanline(Y)[Used - 1] & PaddingBits, 0);
      for (int I = Used; I < B->RowLen(); ++I) ASSERT_EQ(B->Scanline(Y)[I], 0);
    }
  }
}

TEST(OrderedDither, Grey128IsWhiteWhereTheMatrixIsBelow32) {
  auto B = Image(16, 16, pf24bgr);
  FillBgr(*B, TBgr{128, 128, 128});
  B->SetMonoConversion(mcOrderedDither);
  B->ConvertPixelFormat(pf1bw);
  int White = 0;
  for (int Y = 0; Y < 16; ++Y)
    for (int X = 0; X < 16; ++X) White += Bit(*B, X, Y);
  // Half of the matrix entries are below 32, so half of the 256 pixels turn white.
  EXPECT_EQ(White, 128);
  EXPECT_TRUE(Bit(*B, 0, 0));  // entry 0
  EXPECT_FALSE(Bit(*B, 1, 0)); // entry 48: the column picks the matrix row
  EXPECT_FALSE(Bit(*B, 0, 1)); // entry 32 is not below 32
}

struct TTwoColourCase {
  const char* Name;
  std::vector<TBgr> Colours; // cycled over a 45 x 3 page
  // False means that a null result is expected; Dark and Light are then not looked at.
  bool Reduced;
  TBgr Dark, Light;
  // -1 matches no pixel, as the count starts at 0. The value 130 is row 2, column 40 on a page 45
  // wide, only a few pixels before the end.
  int RedAt = -1; // one stray red pixel, counted across the rows
};

TEST(ReduceToTwoColours, Cases) {
  const TBgr Black{0, 0, 0}, White{255, 255, 255}, Red{0, 0, 255};
  const std::vector<TTwoColourCase> Cases = {
      {"white first, then black", {White, Black, Black}, true, Black, White},
      {"red and white", {Red, White}, true, Red, White},
      {"white and red", {White, White, Red}, true, Red, White},
      {"long runs",
       {White, White, White, White, White, White, White, White, White, Black},
       true,
       Black,
       White},
      {"one colour", {Red}, false, {}, {}},
      {"three colours", {Black, White, Red}, false, {}, {}},
      {"a third colour late in a run", {White, Black}, false, {}, {}, 130},
  };
  const int W = 45, N = 3 * W;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto B = Image(W, 3, pf24bgr);
    // The cycle runs on across row ends, so with two colours and an odd width each row starts with
    // the other colour than the one above.
    auto ColourAt = [&](int I) { return I == C.RedAt ? Red : C.Colours[I % C.Colours.size()]; };
    for (int I = 0; I < N; ++I) SetBgr(*B, I % W, I / W, ColourAt(I));
    TBgr Dark, Light;
    auto Result = ReduceToTwoColours(*B, Dark, Light);
    ASSERT_EQ(Result != nullptr, C.Reduced);
    if (!Result) continue;
    EXPECT_EQ(Dark, C.Dark);
    EXPECT_EQ(Light, C.Light);
    // A set bit stands for the light colour, whichever colour the page starts with.
    for (int I = 0; I < N; ++I) ASSERT_EQ(Bit(*Result, I % W, I / W), ColourAt(I) == C.Light) << I;
    // 45 pixels use five bits of the sixth byte, so its low three bits are padding.
    for (int Y = 0; Y < 3; ++Y) ASSERT_EQ(Result->Scanline(Y)[W / 8] & 0x07, 0) << "padding";
  }
}

TEST(ReduceToTwoColours, ReadsGreyFormatsByTheirColour) {
  auto B = Image(9, 1, pf8gray);
  std::memset(B->Scanline(0), 200, 9);
  B->Scanline(0)[8] = 10;
  TBgr Dark, Light;
  auto Result = ReduceToTwoColours(*B, Dark, Light);
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Dark, (TBgr{10, 10, 10}));
  // The first eight pixels are the light 200 and fill one byte; the ninth is the dark 10.
  EXPECT_EQ(Result->Scanline(0)[0], 0xFF);
  EXPECT_EQ(Result->Scanline(0)[1], 0x00);
}

TEST(ColorQuantizer, FewColoursAreExactInTheOrderMet) {
  auto B = Image(20, 20, pf24bgr);
  for (int I = 0; I < 400; ++I) {
    // 7 and 200 share no factor, so the first 200 steps meet 200 different colours, in the order
    // 0, 7, 14 and so on, and the next 200 repeat them. Palette entry 1 must therefore be colour
    // 7, not colour 1.
    const int C = (I * 7) % 200; // each of 200 colours twice, first met in this order
    SetBgr(*B, I % 20, I / 20, TBgr{uint8_t(C), uint8_t(255 - C), uint8_t(C / 2)});
  }
  // The fill value is not a colour of the page, so it marks entries the quantizer did not write.
  std::vector<TBgr> Palette(256, TBgr{1, 2, 3});
  TColorQuantizer Q(*B, Palette.data(), 256);
  EXPECT_FALSE(Q.GrayOnly());
  for (int I = 0; I < 200; ++I) {
    const int C = (I * 7) % 200;
    ASSERT_EQ(Palette[I], (TBgr{uint8_t(C), uint8_t(255 - C), uint8_t(C / 2)}));
    ASSERT_EQ(Q.ColorIndex(Palette[I]), I);
  }
  EXPECT_EQ(Palette[200], (TBgr{1, 2, 3}));
  // A colour that the page does not contain maps to the last index.
  EXPECT_EQ(Q.ColorIndex(TBgr{9, 9, 9}), 255);
}

TEST(ColorQuantizer, GreyPageGetsTheRamp) {
  auto B = Image(300, 2, pf24bgr);
  FillBgr(*B, TBgr{5, 5, 5});
  // All 256 greys occur, but the page starts with 5. Entry 77 holding grey 77 shows that the ramp
  // goes by value, not by the order met.
  for (int X = 0; X < 256; ++X) SetBgr(*B, X, 1, TBgr{uint8_t(X), uint8_t(X), uint8_t(X)});
  std::vector<TBgr> Palette(256);
  TColorQuantizer Q(*B, Palette.data(), 256);
  EXPECT_TRUE(Q.GrayOnly());
  EXPECT_EQ(Palette[77], (TBgr{77, 77, 77}));
  EXPECT_EQ(Q.ColorIndex(TBgr{200, 200, 200}), 200);
}

// Mean absolute channel error of mapping every pixel through the palette.
double MappingError(TRasterBitmap& B, const TColorQuantizer& Q, const std::vector<TBgr>& Palette,
                    int Count) {
  double Error = 0;
  for (int Y = 0; Y < B.Height(); ++Y) {
    const uint8_t* P = B.Scanline(Y);
    for (int X = 0; X < B.Width(); ++X, P += 3) {
      const int I = Q.ColorIndex(TBgr{P[0], P[1], P[2]});
      EXPECT_GE(I, 0);
      EXPECT_LT(I, Count);
      // EXPECT does not stop the function, so a bad index must leave before it reaches the
      // palette. The huge error then fails the caller's limit too.
      if (I < 0 || I >= Count) return 1e9;
      const TBgr C = Palette[size_t(I)];
      Error += std::abs(C.B - P[0]) + std::abs(C.G - P[1]) + std::abs(C.R - P[2]);
    }
  }
  // Three channels for each pixel make this the mean error of one channel. The rows are read as
  // 24-bit colour.
  return Error / (3.0 * B.Width() * B.Height());
}

TEST(ColorQuantizer, MedianCutFindsSixteenColourClusters) {
  auto B = Image(64, 64, pf24bgr);
  std::mt19937 Rng(3);
  for (int Y = 0; Y < 64; ++Y)
    for (int X = 0; X < 64; ++X) {
      // Pixel (20, 40) lies in tile 1 + 4 x 2 = 9, whose base colour is blue 80, green 160, red
      // 228.
      const int K = (X / 16) + 4 * (Y / 16); // 16 tiles of distinct base colours
      // Adds -2 to 2. The remainder is made an int before 2 is taken off, and the clamp stops
      // values near 0 from wrapping round as bytes.
      auto Jitter = [&](int V) { return uint8_t(std::clamp(V + int(Rng() % 5) - 2, 0, 255)); };
      SetBgr(*B, X, Y, TBgr{Jitter(K % 4 * 80), Jitter(K / 4 * 80), Jitter(128 + (K % 2) * 100)});
    }
  std::vector<TBgr> Palette(16);
  TColorQuantizer Q(*B, Palette.data(), 16);
  // The jitter alone costs at most about 1.2 on average, so the limit of 6 leaves room for palette
  // entries somewhat off the base colours.
  EXPECT_LT(MappingError(*B, Q, Palette, 16), 6.0);
}

TEST(ColorQuantizer, NeuralMapsEveryPixelToAValidIndex) {
  // 10,800 random pixels hold far more than 256 colours, so no exact palette can exist and the
  // quantizer has to approximate.
  auto B = NoisyColourPage(120, 90, 11);
  std::vector<TBgr> Palette(256);
  TColorQuantizer Q(*B, Palette.data(), 256);
  EXPECT_FALSE(Q.GrayOnly());
  // Uniform noise spread over 256 cells: the nearest palette colour is close.
  EXPECT_LT(MappingError(*B, Q, Palette, 256), 20.0);
}

TEST(Flip, MirrorsABilevelRowOfWidthTen) {
  auto B = Image(10, 2, pf1bw);
  std::memset(B->Scanline(0), 0, 4);
  std::memset(B->Scanline(1), 0, 4);
  SetBit(*B, 0, 0, true);
  SetBit(*B, 2, 1, true);
  SetBit(*B, 9, 1, true);
  // Direction 0 mirrors left to right: pixel x goes to 9 - x, so 2 lands on 7 and 9 on 0. As 10 is
  // no multiple of 8, reversing whole bytes is not enough; the bits must shift as well.
  Flip(*B, 0);
  EXPECT_EQ(B->Scanline(0)[0], 0x00);
  EXPECT_EQ(B->Scanline(0)[1], 0x40); // pixel 9
  EXPECT_EQ(B->Scanline(1)[0], 0x81); // pixels 0 and 7
  EXPECT_EQ(B->Scanline(1)[1], 0x00);
  // Direction 1 turns the page upside down, so the two mirrored rows change places.
  Flip(*B, 1);
  EXPECT_EQ(B->Scanline(0)[0], 0x81);
  EXPECT_EQ(B->Scanline(1)[1], 0x40);
}

// Width + 7 passes INT32_MAX here; the row itself is 268 MB.
TEST(Flip, MirrorsTheWidestBilevelRow) {
  // This width leaves 6 pixels in the last byte, so the mirrored row needs a bit shift here too.
  // Pixel 0 goes to W - 1 and pixel 9 to W - 10.
  const int W = INT32_MAX - 1;
  auto B = Image(W, 1, pf1bw);
  std::memset(B->Scanline(0), 0, size_t(B->RowLen()));
  SetBit(*B, 0, 0, true);
  SetBit(*B, 9, 0, true);
  Flip(*B, 0);
  EXPECT_FALSE(Bit(*B, 0, 0));
  EXPECT_TRUE(Bit(*B, W - 1, 0));
  EXPECT_TRUE(Bit(*B, W - 10, 0));
  EXPECT_FALSE(Bit(*B, W - 2, 0));
}

TEST(Rotate, QuarterTurnsOfThreeByTwo) {
  // Source pixel (x, y) holds blue 10 x + y.
  struct TCase {
    int Angle;
    std::vector<uint8_t> Expected; // rows of the turned image, blue only
  };
  // The source rows are 0 10 20 and 1 11 21. A turn by 90 is counter-clockwise: the right column
  // 20, 21 becomes the top row. -90 means the same as 270.
  const std::vector<TCase> Cases = {
      {90, {20, 21, 10, 11, 0, 1}},
      {270, {1, 0, 11, 10, 21, 20}},
      {-90, {1, 0, 11, 10, 21, 20}},
      {180, {21, 11, 1, 20, 10, 0}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Angle);
    auto B = Image(3, 2, pf24bgr);
    for (int Y = 0; Y < 2; ++Y)
      for (int X = 0; X < 3; ++X) SetBgr(*B, X, Y, TBgr{uint8_t(10 * X + Y), 0, 0});
    Rotate(*B, C.Angle);
    // A quarter turn swaps width and height, so the turned page is 2 wide; a half turn keeps 3.
    const int W = C.Angle == 180 ? 3 : 2;
    ASSERT_EQ(B->Width(), W);
    std::vector<uint8_t> Blue;
    for (int Y = 0; Y < B->Height(); ++Y)
      for (int X = 0; X < W; ++X) Blue.push_back(B->Scanline(Y)[3 * X]);
    EXPECT_EQ(Blue, C.Expected);
  }
}

// A turn that fails half-way must leave the rows of a file-backed buffer
// written back as before, not read-only.
TEST(Rotate, FailureKeepsTheAccessModeOfAFileBackedBuffer) {
  TRasterBitmap B;
  // A threshold of one byte sends the page to a temporary file, which the fault below needs.
  B.SetMemoryThreshold(1);
  B.Allocate(3, 2, pf24bgr);
  ASSERT_EQ(B.Location(), slTempFile);
  FillBgr(B, TBgr{1, 2, 3});
  {
    // A descriptor opened with O_WRONLY refuses reads, which makes the turn fail. The block ends
    // the fault before the rows are used again.
    TFileFault Fault(B, "/dev/null", O_WRONLY);
    EXPECT_THROW(Rotate(B, 90), ERasterError);
  }
  EXPECT_EQ(B.AccessMode(), amRead | amWrite);
  SetBgr(B, 2, 1, TBgr{7, 8, 9});
  EXPECT_EQ(B.GetPixelRGB(0, 0), (TBgr{1, 2, 3}));
  // The new pixel must still be there after row 0 was read in between.
  EXPECT_EQ(B.GetPixelRGB(2, 1), (TBgr{7, 8, 9}));
}

TEST(Rotate, BilevelBitsFollowThePixels) {
  auto B = Image(11, 3, pf1bw);
  for (int Y = 0; Y < 3; ++Y) std::memset(B->Scanline(Y), 0, size_t(B->RowLen()));
  SetBit(*B, 10, 0, true);
  SetBit(*B, 1, 2, true);
  Rotate(*B, 90);
  ASSERT_EQ(B->Width(), 3);
  ASSERT_EQ(B->Height(), 11);
  // For a turn by 90, source (x, y) goes to (y, 10 - x): (10, 0) lands on (0, 0) and (1, 2) on (2,
  // 9).
  EXPECT_TRUE(Bit(*B, 0, 0));
  EXPECT_TRUE(Bit(*B, 2, 9));
  int White = 0;
  for (int Y = 0; Y < 11; ++Y)
    for (int X = 0; X < 3; ++X) White += Bit(*B, X, Y);
  // Counting the white pixels shows that no stray bit was set elsewhere.
  EXPECT_EQ(White, 2);
}

TEST(InvertBits, ComplementsPaddingToo) {
  auto B = Image(3, 1, pf1bw);
  std::memset(B->Scanline(0), 0x0F, 4);
  InvertBits(*B);
  // Byte 3 holds no pixel of a row 3 wide, yet it is inverted from 0x0F to 0xF0.
  EXPECT_EQ(B->Scanline(0)[3], 0xF0);
}

TEST(Lab, KnownValuesOfWhiteAndBlack) {
  const uint8_t White[3] = {255, 255, 255}, Black[3] = {0, 0, 0};
  uint8_t Lab[3], Back[3];
  BgrToLab(White, Lab);
  // L is an unsigned byte, while a and b are signed ones, so they are cast before the comparison.
  // White does not give the ideal 255, 0, 0 here.
  EXPECT_EQ(std::vector<int>({Lab[0], int8_t(Lab[1]), int8_t(Lab[2])}),
            (std::vector<int>{242, -24, -6}));
  BgrToLab(Black, Lab);
  EXPECT_EQ(std::vector<int>({Lab[0], Lab[1], Lab[2]}), (std::vector<int>{0, 0, 0}));
  LabToBgr(Lab, Back);
  for (int C = 0; C < 3; ++C) EXPECT_LE(Back[C], 5);
  const uint8_t TiffWhite[3] = {255, 0, 0}; // L* 100, a* = b* = 0
  LabToBgr(TiffWhite, Back);
  for (int C = 0; C < 3; ++C) EXPECT_GE(Back[C], 250);
}

TEST(Lab, RoundTripKeepsTheDominantChannel) {
  // The byte forms are not exact inverses; saturated colours must at least
  // come back as themselves, the extreme a and b included.
  const uint8_t Colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // C numbers both the colour and its full channel, since the table goes pure blue, green, red in
  // byte order.
  for (int C = 0; C < 3; ++C) {
    SCOPED_TRACE(C);
    uint8_t Lab[3], Back[3];
    BgrToLab(Colours[C], Lab);
    LabToBgr(Lab, Back);
    EXPECT_GE(Back[C], 250);
    for (int O = 0; O < 3; ++O) {
      if (O != C) {
        EXPECT_LT(Back[O], 140);
      }
    }
  }
}

TEST(ColorConvertHook, DefaultConvertsCmykAndLeavesOtherPairs) {
  // The hook is a global pointer, so a test that replaces it must put it back or this one fails.
  ASSERT_EQ(ColorConvertHook, &DefaultColorConvert);
  // 255 stands for no ink, so a channel is the product of its sample and K: red 255 x 200 / 255 =
  // 200, green 128 x 200 / 255 cut to 100, blue 0.
  const uint8_t Cmyk[4] = {255, 128, 0, 200};
  uint8_t Bgr[3] = {};
  ColorConvertHook(Cmyk, ckCmyk, Bgr, 1, ckBgr);
  EXPECT_EQ(Bgr[2], 200);
  EXPECT_EQ(Bgr[1], 100);
  EXPECT_EQ(Bgr[0], 0);
  const uint8_t Colour[3] = {50, 100, 200};
  uint8_t Out[4] = {};
  ColorConvertHook(Colour, ckBgr, Out, 1, ckCmyk);
  // K is the largest channel, 200, and the others are scaled by it: 100 x 255 / 200 is cut to 127
  // and 50 x 255 / 200 to 63.
  EXPECT_EQ(std::vector<uint8_t>(Out, Out + 4), (std::vector<uint8_t>{255, 127, 63, 200}));
  // The default converter does not handle CMYK to Lab, and the output must then keep its old
  // bytes.
  uint8_t Untouched[4] = {1, 2, 3, 4};
  ColorConvertHook(Cmyk, ckCmyk, Untouched, 1, ckLab);
  EXPECT_EQ(Untouched[0], 1);
}
