// The PNG writer: each kind of file it makes, plain and interlaced, checked
// by pngcheck and read back by an imaging library and by our reader.

#include "PngTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace pngtest;

// Paints small synthetic pages, writes them as PNG and compares what comes back with the painted
// pixels. ColourAt is the one definition of each picture: Paint turns it into the writer's raster,
// and the kinds test calls it again to build the expected image. Files are read back through
// ReadInto, and in the kinds test also by an outside viewer when one is available. At 17 x 5 a
// 1-bit row ends inside its third byte, and all seven Adam7 passes hold pixels, the third of them
// starting only at row 4.
constexpr int Width = 17, Height = 5;

enum class TSource { Bilevel, TwoColours, FewColours, Greys };

// Pixels as the file must show them.
TBgr ColourAt(TSource Source, int X, int Y) {
  const bool Set = (X * 7 + Y * 3) % 5 < 2;
  switch (Source) {
  case TSource::Bilevel:
  case TSource::TwoColours:
    return Set ? TBgr{255, 255, 255} : TBgr{0, 0, 0};
  case TSource::FewColours: {
    // Entries are in blue, green, red order, so the first one is red.
    static const TBgr Colours[] = {{0, 0, 255}, {0, 200, 0}, {90, 0, 0}, {10, 20, 30}};
    return Colours[(X + 2 * Y) % 4];
  }
  case TSource::Greys: {
    // The sum reaches 16 * 15 + 4 * 50 = 440 and wraps, which makes the last pixel grey 184.
    const uint8_t Grey = uint8_t((X * 15 + Y * 50) % 256);
    return {Grey, Grey, Grey};
  }
  }
  return {};
}

void Paint(TRasterBitmap& Bitmap, TSource Source) {
  // Bilevel alone gives the writer a 1-bit raster. TwoColours holds the same black and white in 24
  // bits, so a 1-bit file of it needs a reduction.
  Bitmap.Allocate(Width, Height, Source == TSource::Bilevel ? pf1bw : pf24bgr);
  for (int Y = 0; Y < Height; ++Y) {
    uint8_t* Row = Bitmap.Scanline(Y);
    for (int X = 0; X < Width; ++X) {
      const TBgr C = ColourAt(Source, X, Y);
      if (Source == TSource::Bilevel) {
        const uint8_t Bit = uint8_t(0x80 >> (X % 8));
        // The leftmost pixel is the highest bit: X = 9 is 0x40 in byte 1. Set and clear are both
        // written, so nothing depends on what the row held before.
        Row[X / 8] = C.R ? Row[X / 8] | Bit : Row[X / 8] & ~Bit;
      } else {
        Row[3 * X] = C.B;
        Row[3 * X + 1] = C.G;
        Row[3 * X + 2] = C.R;
      }
    }
  }
}

// Transparent, half and opaque pixels in turn.
void PaintMask(TAlphaMask& Mask) {
  // With K = (X + Y) % 3 the value is 127 * K + K / 2 in integer arithmetic: 0, 127 and 254 + 1 =
  // 255.
  Mask.Allocate(Width, Height, 8);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X)
      Mask.SetPixel(X, Y, uint8_t((X + Y) % 3 * 127 + (X + Y) % 3 / 2));
}

// Bits and Samples are what the caller asks for, ColourType and Depth what the header must then
// say. They can differ: RgbOfBilevel asks for 1 bit a sample and expects 8.
struct TKindCase {
  const char* Name;
  TSource Source;
  int Bits, Samples;
  bool Masked;
  uint8_t ColourType, Depth; // the file's
  bool AlphaOnOff;           // transparency kept only as fully transparent or opaque
};

class PngWriteKinds : public testing::TestWithParam<std::tuple<TKindCase, bool>> {};

TEST_P(PngWriteKinds, MakeValidFilesOfTheSamePixels) {
  const auto& [C, Interlaced] = GetParam();
  TRasterBitmap Bitmap;
  Paint(Bitmap, C.Source);
  TAlphaMask Mask;
  PaintMask(Mask);
  TIOParams Params;
  Params.BitsPerSample = C.Bits;
  Params.SamplesPerPixel = C.Samples;
  Params.PngInterlaced = Interlaced;
  const TWriteResult W = Write(Bitmap, Params, C.Masked ? &Mask : nullptr);
  ASSERT_FALSE(W.Aborted) << W.Reason;
  // The signature (8 bytes) and the IHDR chunk (25) make 33, so stopping here keeps the fixed
  // offsets below inside the file. IHDR's data starts at 16 with 8 bytes of width and height,
  // which puts depth at 24, colour type at 25 and interlacing at 28.
  ASSERT_GT(W.File.size(), 33u);
  EXPECT_EQ(W.File[24], C.Depth);
  EXPECT_EQ(W.File[25], C.ColourType);
  EXPECT_EQ(W.File[28], Interlaced ? 1 : 0);
  if (PngcheckAvailable()) {
    EXPECT_TRUE(PngcheckAccepts(W.File));
  }

  TAlphaMask Expected;
  Expected.Allocate(Width, Height, 8);
  // Kinds written without a mask must read as opaque, so 255 stands unless the loop below replaces
  // it.
  Expected.Fill(255);
  TRasterBitmap Truth;
  Truth.Allocate(Width, Height, pf24bgr);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      const TBgr P = ColourAt(C.Source, X, Y);
      // Copies the colour as it lies in memory, which relies on TBgr starting with blue, green and
      // red in scanline order.
      std::memcpy(Truth.Scanline(Y) + 3 * X, &P, 3);
      const uint8_t A = Mask.GetPixel(X, Y);
      // Pixel (1, 0) has mask value 127: MaskedPalette must give 0 for it, Rgba must keep 127.
      if (C.Masked) Expected.SetPixel(X, Y, C.AlphaOnOff && A != 255 ? 0 : A);
    }
  if (ViewerAvailable()) {
    TShown Shown;
    ASSERT_TRUE(ViewerPixels(W.File, Shown));
    EXPECT_EQ(FirstDifference(Truth, &Expected, Shown), "") << "imaging library";
  }
  TReadResult R;
  ReadInto(R, W.File);
  ASSERT_FALSE(R.Aborted) << R.Reason;
  TShown Ours{Width, Height, {}, {}};
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      Ours.Pixels.push_back(PixelOf(R.Bitmap, X, Y));
      Ours.Alpha.push_back(R.Mask->GetPixel(X, Y));
    }
  EXPECT_EQ(FirstDifference(Truth, &Expected, Ours), "") << "our reader";
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, PngWriteKinds,
    testing::Combine(
        testing::Values(TKindCase{"Bilevel", TSource::Bilevel, 1, 1, false, 0, 1, false},
                        TKindCase{"TwoColourPage", TSource::TwoColours, 1, 1, false, 0, 1, false},
                        TKindCase{"Palette8", TSource::FewColours, 8, 1, false, 3, 8, false},
                        TKindCase{"Palette4", TSource::FewColours, 4, 1, false, 3, 4, false},
                        TKindCase{"Palette2", TSource::FewColours, 2, 1, false, 3, 2, false},
                        TKindCase{"MaskedPalette", TSource::FewColours, 8, 1, true, 3, 8, true},
                        TKindCase{"GreyPage", TSource::Greys, 8, 1, false, 0, 8, false},
                        TKindCase{"GreyPage16", TSource::Greys, 16, 1, false, 0, 16, false},
                        TKindCase{"Rgb", TSource::FewColours, 8, 3, false, 2, 8, false},
                        TKindCase{"RgbOfBilevel", TSource::Bilevel, 1, 3, false, 2, 8, false},
                        TKindCase{"Rgba", TSource::FewColours, 8, 3, true, 6, 8, false}),
        testing::Bool()),
    [](const auto& Info) {
      // gtest needs a unique name for each parameter, so the interlaced twin of Palette4 becomes
      // Palette4Adam7.
      return std::string(std::get<0>(Info.param).Name) + (std::get<1>(Info.param) ? "Adam7" : "");
    });

TEST(PngWrite, EveryFilterChoiceGivesTheSamePixels) {
  TRasterBitmap Bitmap;
  Paint(Bitmap, TSource::FewColours);
  for (uint8_t Filter : {0, 1, 2, 7}) {
    TIOParams Params;
    Params.PngFilter = Filter;
    const TWriteResult W = Write(Bitmap, Params, nullptr);
    ASSERT_FALSE(W.Aborted) << W.Reason;
    TReadResult R;
    ReadInto(R, W.File);
    ASSERT_FALSE(R.Aborted) << R.Reason;
    // Compares the 51 pixel bytes of each row and leaves out any padding after them.
    for (int Y = 0; Y < Height; ++Y)
      EXPECT_EQ(std::memcmp(R.Bitmap.Scanline(Y), Bitmap.Scanline(Y), 3 * Width), 0)
          << "filter " << int(Filter) << ", row " << Y;
  }
}

TEST(PngWrite, ResolutionAndBackgroundComeBack) {
  TRasterBitmap Bitmap;
  Paint(Bitmap, TSource::FewColours);
  TAlphaMask Mask;
  PaintMask(Mask);
  TIOParams Params;
  // PNG keeps resolution in whole pixels per metre, and 300 dpi is 11811.02 of them, so getting
  // exactly 300 back depends on rounding. Unequal sides would also show a swap of X and Y.
  Params.SetDpiX(300);
  Params.SetDpiY(150);
  Params.PngBackground = {10, 20, 30};
  const TWriteResult W = Write(Bitmap, Params, &Mask);
  ASSERT_FALSE(W.Aborted) << W.Reason;
  TReadResult R;
  // Cleared first, so the colour checked below can only have come from the file.
  R.Params.PngBackground = {};
  ReadInto(R, W.File, {.ApplyBackground = true});
  ASSERT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Params.DpiX(), 300);
  EXPECT_EQ(R.Params.DpiY(), 150);
  EXPECT_EQ(R.Params.PngBackground.B, 10);
  EXPECT_EQ(R.Params.PngBackground.R, 30);
  // The mask is 0 at (0, 0), where red was painted, so finding the background colour there proves
  // it was applied.
  const TBgr Transparent = PixelOf(R.Bitmap, 0, 0);
  EXPECT_TRUE(Transparent.B == 10 && Transparent.G == 20 && Transparent.R == 30);
}

TEST(PngWrite, FailuresSayWhy) {
  TRasterBitmap Page, Empty;
  Paint(Page, TSource::FewColours);
  TIOParams Params;
  EXPECT_EQ(Write(Empty, Params, nullptr).Reason, "PNG: there is no image to write");
  // The same page is written successfully in the filter test, so the last argument alone accounts
  // for this failure.
  const TWriteResult Short = Write(Page, Params, nullptr, 60);
  EXPECT_TRUE(Short.Aborted);
  EXPECT_EQ(Short.Reason, "PNG: the file could not be written in full");
}

TEST(PngWrite, TheCallersBufferIsNotChanged) {
  TRasterBitmap Bitmap;
  Paint(Bitmap, TSource::Bilevel);
  TIOParams Params;
  // Asking for 8 bits from a 1-bit raster calls for a conversion, which must not show in the
  // caller's bitmap.
  Params.BitsPerSample = 8;
  Params.SamplesPerPixel = 1;
  ASSERT_FALSE(Write(Bitmap, Params, nullptr).Aborted);
  EXPECT_EQ(Bitmap.PixelFormat(), pf1bw);
}

} // namespace
} // namespace vellora
