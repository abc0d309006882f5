// The writer: what it codes, read back by our reader and by the library's own
// decoder; a pf1bw page, grey and colour pages, both kinds, lossless and lossy,
// both progression orders.

#include "Jpeg2000TestSupport.h"
#include "imageio/ImageIO.h"
#include "imageio/Startup.h"
#include "raster/Conversions.h"

#include <cmath>
#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace j2ktest;

// 37 is not a multiple of 8, so a 1-bit row takes (37 + 7) / 8 = 5 bytes and leaves 3 bits of the
// last one unused.
constexpr int Width = 37, Height = 23;

// Blue follows the column and green the row without wrapping (36 * 7 = 252, 22 * 11 = 242); red
// keeps only the low byte of its product, which reaches 792.
void PaintColour(TRasterBitmap& B) {
  B.Allocate(Width, Height, pf24bgr);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      uint8_t* P = B.Scanline(Y) + 3 * X;
      P[0] = uint8_t(X * 7);
      P[1] = uint8_t(Y * 11);
      P[2] = uint8_t((X * Y) ^ 0x5A);
    }
}

void PaintBits(TRasterBitmap& B) {
  B.Allocate(Width, Height, pf1bw);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < (Width + 7) / 8; ++X) B.Scanline(Y)[X] = uint8_t(0x3C ^ (Y * 29) ^ X);
}

// What the reader must give back from a lossless file of Source.
std::vector<uint8_t> LosslessPixels(const TRasterBitmap& Source, int Photometric) {
  std::vector<uint8_t> Rgb = RgbBytes(Source);
  // Photometric 0 stores a colour source as one grey sample, so all three bytes come back as its
  // L8 value. A pf1bw source is already black and white.
  if (Photometric == 0 && Source.PixelFormat() != pf1bw)
    for (size_t I = 0; I < Rgb.size(); I += 3)
      Rgb[I] = Rgb[I + 1] = Rgb[I + 2] = uint8_t(L8(Rgb[I], Rgb[I + 1], Rgb[I + 2]));
  return Rgb;
}

// The progression order in the code stream's COD marker (0 layer first, 1
// resolution first), or -1.
int CodedProgression(const std::vector<uint8_t>& File) {
  // After the two marker bytes come two of length and one of coding style, so the progression byte
  // sits 5 past the 0xFF. Scanning byte by byte finds the marker in a bare code stream and behind
  // the boxes of a JP2 file alike; the first match wins.
  for (size_t I = 0; I + 5 < File.size(); ++I)
    if (File[I] == 0xFF && File[I + 1] == 0x52) return File[I + 5];
  return -1;
}

struct TWriteCase {
  const char* Name;
  bool OneBit;
  int Photometric, Bits;
  TJpeg2000Kind Kind;
  // A fraction of the uncompressed size; from 1 upwards the test expects exact pixels.
  double Rate;
  int Progression;
};

void PrintTo(const TWriteCase& C, std::ostream* Out) {
  *Out << C.Name;
}

class Jpeg2000Write : public testing::TestWithParam<TWriteCase> {};

TEST_P(Jpeg2000Write, ReadsBackAsTheLibrarysDecoderShowsIt) {
  const TWriteCase& C = GetParam();
  TRasterBitmap Source;
  C.OneBit ? PaintBits(Source) : PaintColour(Source);
  TIOParams Params;
  Params.J2kPhotometric = uint8_t(C.Photometric);
  Params.BitsPerSample = C.Bits;
  Params.J2kRate = C.Rate;
  Params.J2kProgression = uint8_t(C.Progression);
  const TWriteResult Written = Write(Source, Params, C.Kind);
  ASSERT_FALSE(Written.Aborted) << Written.Reason;

  TMemoryStream Check(Written.File);
  EXPECT_EQ(C.Kind == TJpeg2000Kind::File ? IsJp2File(Check) : IsJ2kCodeStream(Check), true);
  EXPECT_EQ(CodedProgression(Written.File), C.Progression == 0 ? 0 : 1);

  TReadResult Read;
  ReadInto(Read, Written.File);
  ASSERT_FALSE(Read.Aborted) << Read.Reason;
  EXPECT_EQ(Read.Bitmap.PixelFormat(), C.OneBit ? pf1bw : pf24bgr);
  EXPECT_EQ(Read.Params.SamplesPerPixel, C.Photometric == 0 || C.OneBit ? 1 : 3);
  EXPECT_EQ(Read.Params.BitsPerSample, C.OneBit ? 1 : C.Bits);
  const std::vector<uint8_t> Ours = RgbBytes(Read.Bitmap);
  if (C.Rate >= 1) {
    EXPECT_EQ(Ours, LosslessPixels(Source, C.Photometric));
  } else {
    // A lossy file is held to a size, not to pixels. GreyStreamLossy has 37 * 23 * 1 * 8 / 8 = 851
    // raw bytes, so 0.1 of that plus 300 allows 385; the fixed 300 leaves room for headers, which
    // do not shrink with the rate.
    const size_t Raw = size_t(Width) * Height * (C.Photometric == 0 ? 1 : 3) * C.Bits / 8;
    EXPECT_LE(Written.File.size(), Raw * C.Rate + 300);
  }

  // Comes after the checks on our own reader, so those run without the tool too.
  if (!ToolAvailable()) GTEST_SKIP() << "no decoder to compare with";
  TShown Shown;
  const bool Grey = C.OneBit || C.Photometric == 0;
  ASSERT_TRUE(
      ToolPixels(Written.File, C.Kind == TJpeg2000Kind::File ? ".jp2" : ".j2k", Grey, Shown));
  // With a maximum value of 1, ReadAnymap turns white into 1 << 31 >> 24 = 128 where RgbBytes
  // gives 255, so any non-zero byte is raised to 255.
  if (C.OneBit)
    for (uint8_t& Byte : Shown.Rgb) Byte = Byte ? 255 : 0;
  // Exact even for the lossy cases: both decoders start from the same coded data, so the loss
  // against Source plays no part.
  EXPECT_EQ(Ours, Shown.Rgb);
}

constexpr auto File = TJpeg2000Kind::File, Stream = TJpeg2000Kind::CodeStream;

// The one-bit cases ask for photometric 1 and 8 bits, yet must read back as one 1-bit sample: the
// bitmap's format overrides the request.
INSTANTIATE_TEST_SUITE_P(Matrix, Jpeg2000Write,
                         testing::Values(TWriteCase{"OneBitFile", true, 1, 8, File, 1, 0},
                                         TWriteCase{"OneBitStreamRlcp", true, 1, 8, Stream, 1, 1},
                                         TWriteCase{"GreyFile", false, 0, 8, File, 1, 0},
                                         TWriteCase{"GreyStreamLossy", false, 0, 8, Stream, 0.1, 1},
                                         TWriteCase{"RgbFile", false, 1, 8, File, 1, 0},
                                         TWriteCase{"RgbStreamRlcp", false, 1, 8, Stream, 1, 1},
                                         TWriteCase{"YccAsRgbFileLossy", false, 2, 8, File, 0.1, 0},
                                         TWriteCase{"Rgb12BitsStream", false, 1, 12, Stream, 1, 0},
                                         TWriteCase{"RgbRateAboveOneIsLossless", false, 1, 8, File,
                                                    1.5, 1}));

// The writer puts what it really coded into the caller's Params: 8 bits become 1, photometric 1
// becomes 0.
TEST(Jpeg2000WriteParams, APf1bwPageBecomesOneBitGrey) {
  TRasterBitmap Source;
  PaintBits(Source);
  TIOParams Params;
  Params.BitsPerSample = 8;
  Params.J2kPhotometric = 1;
  ASSERT_FALSE(Write(Source, Params, TJpeg2000Kind::CodeStream).Aborted);
  EXPECT_EQ(Params.BitsPerSample, 1);
  EXPECT_EQ(Params.J2kPhotometric, 0);
}

struct TRefusal {
  const char* Name;
  int Photometric, Bits;
  double Rate;
  bool Empty;
};

void PrintTo(const TRefusal& R, std::ostream* Out) {
  *Out << R.Name;
}

class Jpeg2000WriteRefusal : public testing::TestWithParam<TRefusal> {};

TEST_P(Jpeg2000WriteRefusal, WritesNothingAndSaysWhy) {
  const TRefusal& R = GetParam();
  TRasterBitmap Source;
  if (!R.Empty) PaintColour(Source);
  TIOParams Params;
  Params.J2kPhotometric = uint8_t(R.Photometric);
  Params.BitsPerSample = R.Bits;
  Params.J2kRate = R.Rate;
  const TWriteResult Written = Write(Source, Params, TJpeg2000Kind::File);
  EXPECT_TRUE(Written.Aborted);
  EXPECT_EQ(Written.Reason.rfind("JPEG 2000: ", 0), 0u) << Written.Reason;
  // The refusal must come before the first byte goes to the stream.
  EXPECT_TRUE(Written.File.empty());
}

// Each case is wrong in a single respect, so the refusal can be pinned on it. NaN compares false
// with every number, so a plain Rate <= 0 check would let it pass.
INSTANTIATE_TEST_SUITE_P(Cases, Jpeg2000WriteRefusal,
                         testing::Values(TRefusal{"NoImage", 1, 8, 1, true},
                                         TRefusal{"Photometric3", 3, 8, 1, false},
                                         TRefusal{"Bits0", 1, 0, 1, false},
                                         TRefusal{"Bits17", 1, 17, 1, false},
                                         TRefusal{"RateZero", 1, 8, 0, false},
                                         TRefusal{"RateNotANumber", 1, 8, std::nan(""), false}));

TEST(Jpeg2000WriteStream, AShortWriteEndsWithTheAbortFlag) {
  TRasterBitmap Source;
  PaintColour(Source);
  TIOParams Params;
  // The file's content is not checked here, since a part may be written before the 100-byte limit
  // is hit.
  const auto W = Write(Source, Params, TJpeg2000Kind::File, 100);
  EXPECT_TRUE(W.Aborted);
  EXPECT_EQ(W.Reason.rfind("JPEG 2000: ", 0), 0u) << W.Reason;
}

TEST(Jpeg2000Facade, SavesAndLoadsBothKindsByExtension) {
  StartImageIO();
  for (const auto& [Extension, Code] : {std::pair{".jp2", ftJp2}, std::pair{".j2c", ftJ2k}}) {
    const auto Path = TempFile(std::string("facade") + Extension);
    TImageIO Writer;
    PaintColour(*Writer.Bitmap());
    Writer.SaveFile(Path.string());
    ASSERT_FALSE(Writer.Aborting) << Writer.FailureReason();
    TImageIO Reader;
    Reader.LoadFile(Path.string());
    std::filesystem::remove(Path);
    ASSERT_FALSE(Reader.Aborting) << Reader.FailureReason();
    EXPECT_EQ(Reader.Params.FileType, Code);
    // The writer's Params keep their defaults, so this holds only while those save in colour and
    // without loss.
    EXPECT_EQ(RgbBytes(*Reader.Bitmap()), RgbBytes(*Writer.Bitmap()));
  }
}

} // namespace
} // namespace vellora
