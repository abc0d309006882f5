// WriteGif: what an imaging library shows of the files it writes, the file a
// save without an encoder leaves, and the saves it refuses.

#include "../icon/ViewerCompare.h"
#include "imageio/gif/Gif.h"
#include "imageio/lzw/GifLzw.h"
#include "raster/Conversions.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace viewertest;

// Paints test bitmaps, saves them with WriteGif and checks the result by three routes. The
// round-trip test hands the saved file to an imaging library and compares what it shows with
// TExpected, which rebuilds the palette from the same source; another test reads the file back
// with ReadGif; the rest look at bytes and reasons directly. Saves go through Save into memory,
// where WriteLimit can make the stream fall short. WithEncoder supplies the encoder, without which
// a save stops after the image descriptor.
imagetest::TWriteResult Save(TRasterBitmap& Bitmap, TIOParams& Params, int64_t WriteLimit = -1) {
  return imagetest::WrittenInMemory(
      [&](TStream& Stream, TProgressRec& Progress) { WriteGif(Stream, Bitmap, Params, Progress); },
      WriteLimit);
}

TIOParams WithEncoder(int Bits) {
  TIOParams Params;
  Params.BitsPerSample = Bits;
  Params.GifLzwCompress = GifLzwEncode;
  return Params;
}

void Allocate(TRasterBitmap& B, int Width, int Height, TPixelFormat Format) {
  B.SetLocation(slInMemory);
  B.Allocate(Width, Height, Format);
}

// A diagonal pattern of black and white.
void MakeBilevel(TRasterBitmap& B) {
  // 37 is not a multiple of 8, so the last of the five row bytes has 5 pixels in use. Row 0 starts
  // white at X = 0, 1, 5, 6; row 1 at 3, 4, 8, 9.
  Allocate(B, 37, 11, pf1bw);
  for (int Y = 0; Y < B.Height(); ++Y)
    for (int X = 0; X < B.Width(); ++X)
      if ((X + 2 * Y) % 5 < 2) B.Scanline(Y)[X / 8] |= uint8_t(0x80 >> X % 8);
}

// Colour is a plain function pointer, so the lambdas passed in cannot capture anything; a pixel's
// colour depends on X and Y alone.
void PaintBgr(TRasterBitmap& B, int Width, int Height, TBgr (*Colour)(int X, int Y)) {
  Allocate(B, Width, Height, pf24bgr);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      const TBgr C = Colour(X, Y);
      uint8_t* P = B.Scanline(Y) + 3 * X;
      P[0] = C.B;
      P[1] = C.G;
      P[2] = C.R;
    }
}

// Red and blue only: a bilevel save keeps both colours.
void MakeTwoColours(TRasterBitmap& B) {
  PaintBgr(B, 19, 9, [](int X, int Y) { return (X * Y) % 3 ? TBgr{200, 0, 0} : TBgr{0, 0, 180}; });
}

// 60 x 50 distinct colours: more than a table holds.
void MakeManyColours(TRasterBitmap& B) {
  PaintBgr(B, 60, 50, [](int X, int Y) {
    // Green is at most 245 and red at most 236, so neither wraps, and the pair tells all 3000
    // positions apart even where blue repeats.
    return TBgr{uint8_t((X * Y) % 256), uint8_t(Y * 5), uint8_t(X * 4)};
  });
}

// Every grey level once.
void MakeGreys(TRasterBitmap& B) {
  PaintBgr(B, 16, 16, [](int X, int Y) {
    const uint8_t V = uint8_t(16 * Y + X);
    return TBgr{V, V, V};
  });
}

// Eleven colours in a 4-bit table.
void MakeFewColours(TRasterBitmap& B) {
  PaintBgr(B, 23, 17, [](int X, int Y) {
    const int I = (X / 3 + Y) % 11;
    return TBgr{uint8_t(I * 23), uint8_t(255 - I * 20), uint8_t(I * I * 2)};
  });
}

// Transparent, half-transparent and opaque pixels in stripes.
void AddAlpha(TRasterBitmap& B) {
  TRasterBitmap& Alpha = B.AlphaChannel();
  for (int Y = 0; Y < Alpha.Height(); ++Y)
    for (int X = 0; X < Alpha.Width(); ++X)
      Alpha.Scanline(Y)[X] = uint8_t((X + Y) % 4 == 0 ? 0 : (X + Y) % 4 == 1 ? 128 : 255);
}

struct TRoundTrip {
  const char* Name;
  void (*Make)(TRasterBitmap&);
  int Bits;
  bool Alpha;
  bool Interlaced;
};

void PrintTo(const TRoundTrip& C, std::ostream* Os) {
  *Os << C.Name;
}

// What the written file must show at (X, Y): the source colour mapped through
// the palette a quantizer of the same source builds, or nothing where alpha
// is not full.
struct TExpected {
  std::vector<TBgr> Palette;
  // Stays null for a 1-bit case, which is how At knows to choose between Dark and Light.
  std::unique_ptr<TColorQuantizer> Quantizer;
  // Keeps a raster made by the conversion helpers alive while Source points to it.
  std::unique_ptr<TRasterBitmap> Copy;
  const TRasterBitmap* Source = nullptr;

  TExpected(TRasterBitmap& Bitmap, const TRoundTrip& C) {
    if (C.Bits == 1) {
      Source = &TwoColourRaster(Bitmap, Dark, Light, Copy);
      return;
    }
    Source = &InPixelFormat(Bitmap, pf24bgr, Copy);
    // Alpha takes one entry for the transparent index: 6 bits leave 63 colours, 8 bits leave 255.
    // The size must be settled here, since the quantizer is given a pointer to the entries.
    Palette.resize((size_t(1) << C.Bits) - (C.Alpha ? 1 : 0));
    Quantizer = std::make_unique<TColorQuantizer>(*Source, Palette.data(), int(Palette.size()));
  }
  TBgr At(int X, int Y) const {
    // The leftmost pixel is the highest bit: X = 10 reads byte 1, shifted right by 5.
    if (!Quantizer) return (Source->Scanline(Y)[X / 8] >> (7 - X % 8) & 1) ? Light : Dark;
    return Palette[size_t(Quantizer->ColorIndex(PixelOf(*Source, X, Y)))];
  }
  TBgr Dark, Light;
};

// The test for the channel comes first, so a source without alpha counts as opaque. An alpha of
// 128 counts as transparent, because a GIF pixel is shown fully or not at all.
bool Opaque(TRasterBitmap& Bitmap, int X, int Y) {
  return !Bitmap.HasAlphaChannel() || Bitmap.AlphaChannel().Scanline(Y)[X] == 255;
}

class GifRoundTrip : public testing::TestWithParam<TRoundTrip> {};

TEST_P(GifRoundTrip, TheImagingLibraryShowsTheColoursOfOurPalette) {
  const TRoundTrip& C = GetParam();
  TRasterBitmap Source;
  C.Make(Source);
  if (C.Alpha) AddAlpha(Source);
  TIOParams Params = WithEncoder(C.Bits);
  Params.GifInterlaced = C.Interlaced;
  const imagetest::TWriteResult Saved = Save(Source, Params);
  ASSERT_FALSE(Saved.Aborted) << Saved.Reason;
  // Placed after the save so that WriteGif is checked even without the library.
  if (!ViewerAvailable()) GTEST_SKIP() << "no imaging library to compare with";
  const auto File = TempFile(std::string(C.Name) + ".gif");
  imagetest::SaveBytes(File, Saved.File);
  TShown Shown;
  const bool Read = ViewerPixels(File, 0, Shown);
  std::filesystem::remove(File);
  ASSERT_TRUE(Read);
  ASSERT_EQ(Shown.Width, Source.Width());
  ASSERT_EQ(Shown.Height, Source.Height());
  const TExpected Expected(Source, C);
  for (int Y = 0; Y < Shown.Height; ++Y)
    for (int X = 0; X < Shown.Width; ++X) {
      const size_t I = size_t(Y) * size_t(Shown.Width) + size_t(X);
      const bool Visible = Opaque(Source, X, Y);
      ASSERT_EQ(Shown.Alpha[I], Visible ? 255 : 0) << X << ", " << Y;
      if (Visible) {
        ASSERT_EQ(Shown.Pixels[I], Expected.At(X, Y)) << X << ", " << Y;
      }
    }
}

// bilevel_with_alpha must show dark, light and transparent pixels from a 1-bit request, so two
// table entries cannot be enough for it.
INSTANTIATE_TEST_SUITE_P(
    Images, GifRoundTrip,
    testing::Values(TRoundTrip{"bilevel", MakeBilevel, 1, false, false},
                    TRoundTrip{"two_colours_in_one_bit", MakeTwoColours, 1, false, false},
                    TRoundTrip{"bilevel_with_alpha", MakeBilevel, 1, true, false},
                    TRoundTrip{"many_colours", MakeManyColours, 8, false, false},
                    TRoundTrip{"many_colours_interlaced", MakeManyColours, 8, false, true},
                    TRoundTrip{"greys", MakeGreys, 8, false, false},
                    TRoundTrip{"few_colours_four_bits", MakeFewColours, 4, false, true},
                    TRoundTrip{"colours_with_alpha", MakeFewColours, 8, true, false},
                    TRoundTrip{"many_colours_with_alpha", MakeManyColours, 6, true, false}));

TEST(WriteGif, WithoutEncoderStopsAfterTheImageDescriptor) {
  for (int Bits : {1, 3, 8}) {
    TRasterBitmap Source;
    MakeFewColours(Source);
    TIOParams Params;
    Params.BitsPerSample = Bits;
    const imagetest::TWriteResult Saved = Save(Source, Params);
    EXPECT_TRUE(Saved.Aborted) << Bits;
    EXPECT_EQ(Saved.Reason, "GIF: no LZW encoder is installed");
    // For 3 bits this adds up to 13 + 24 + 8 + 10 = 55 bytes.
    const size_t Header = 13, Table = 3 * (size_t(1) << Bits), Control = 8, Descriptor = 10;
    ASSERT_EQ(Saved.File.size(), Header + Table + Control + Descriptor) << Bits;
    // Top bit: a global table follows; bits 4 to 6 hold the colour depth and bits 0 to 2 the table
    // size, both less one. 3 bits give 0xA2.
    EXPECT_EQ(Saved.File[10], 0x80 | (Bits - 1) << 4 | (Bits - 1));
    EXPECT_EQ(Saved.File[Header + Table], 0x21);
    EXPECT_EQ(Saved.File[Header + Table + Control], 0x2C);
  }
}

using TRead = imagetest::TReadResult;

void ReadBack(const std::vector<uint8_t>& Bytes, TRead& R) {
  TMemoryStream Stream(Bytes.data(), Bytes.size());
  TProgressRec Progress = R.Progress();
  R.Params.GifLzwDecompress = GifLzwDecode;
  ReadGif(Stream, R.Bitmap, 0, R.Params, Progress, false, R.Mask, false);
}

TEST(WriteGif, TheParametersReachTheFile) {
  TRasterBitmap Source;
  MakeFewColours(Source);
  TIOParams Params = WithEncoder(4);
  Params.GifXPos = 7;
  // Above 255, so both bytes of the field are tested: 300 is stored as 44, 1.
  Params.GifYPos = 300;
  Params.GifDelayTime = 1234;
  Params.GifTransparent = true;
  Params.GifTranspColor = PixelOf(Source, 4, 2);
  Params.GifComments = {"short", std::string(300, 'x')};
  const imagetest::TWriteResult Saved = Save(Source, Params);
  ASSERT_FALSE(Saved.Aborted) << Saved.Reason;
  TRead R;
  ReadBack(Saved.File, R);
  ASSERT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Params.GifXPos, 7);
  EXPECT_EQ(R.Params.GifYPos, 300);
  EXPECT_EQ(R.Params.GifDelayTime, 1234);
  EXPECT_EQ(R.Params.GifAction, 2);
  EXPECT_TRUE(R.Params.GifTransparent);
  // A text longer than one sub-block comes back in two pieces.
  EXPECT_EQ(R.Params.GifComments,
            (TStringList{"short", std::string(255, 'x'), std::string(45, 'x')}));
  ASSERT_TRUE(R.Mask);
  for (int Y = 0; Y < Source.Height(); ++Y)
    for (int X = 0; X < Source.Width(); ++X)
      EXPECT_EQ(R.Mask->GetPixel(X, Y) == 0, PixelOf(Source, X, Y) == Params.GifTranspColor)
          << X << ", " << Y;
}

TEST(WriteGif, RefusesWhatTheFormatCannotHold) {
  struct TCase {
    int Width, Height, Bits;
    const char* Reason;
  };
  for (const TCase& C :
       {TCase{4, 4, 16, "GIF: 16 bits per sample cannot be written; 1 to 8 can"},
        TCase{4, 4, 0, "GIF: 0 bits per sample cannot be written; 1 to 8 can"},
        TCase{0, 0, 8, "GIF: there is no image to write"},
        TCase{65536, 1, 1, "GIF: 65536 x 1 pixels exceed the format's 16-bit sizes"}}) {
    TRasterBitmap Source;
    if (C.Width) Allocate(Source, C.Width, C.Height, pf1bw);
    TIOParams Params = WithEncoder(C.Bits);
    const imagetest::TWriteResult Saved = Save(Source, Params);
    EXPECT_TRUE(Saved.Aborted);
    EXPECT_EQ(Saved.Reason, C.Reason);
    // The refusal comes before the first byte, signature included, is written.
    EXPECT_TRUE(Saved.File.empty());
  }
}

TEST(WriteGif, AShortWriteFails) {
  // The limits fall in the 13-byte header, in the 768-byte colour table, and past the 799 bytes
  // that precede the image data.
  for (int64_t Limit : {10, 100, 1000}) {
    TRasterBitmap Source;
    MakeManyColours(Source);
    TIOParams Params = WithEncoder(8);
    const imagetest::TWriteResult Saved = Save(Source, Params, Limit);
    EXPECT_TRUE(Saved.Aborted) << Limit;
    EXPECT_EQ(Saved.Reason, "GIF: the file could not be written in full");
  }
}

} // namespace
} // namespace vellora
