// The reader on files the library codes to order: precisions, signed
// samples, colour families, subsampled chroma; and on hostile headers and cut files.

#include "Jpeg2000TestSupport.h"
#include "imageio/CodecRegistry.h"
#include "imageio/ImageIO.h"
#include "imageio/Startup.h"
#include "imageio/jpeg2000/Jpeg2000Library.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace j2ktest;
using namespace jpeg2000;

// Codes small images to order with the library's own encoder, reads them back through ReadInto,
// and compares the pixels, or the reason for the refusal, with what each test expects. LibraryFile
// is the source of nearly all the data; the hostile tests then overwrite size or colour fields in
// its bytes with PutBig32, at offsets that depend on whether a bare code stream or a JP2 file was
// asked for. The blank pages come from fixture files instead and also go through the TImageIO
// facade, after StartImageIO.
struct TComponent {
  OPJ_UINT32 Prec = 8;
  bool Signed = false;
  OPJ_UINT32 Step = 1;
  // X and Y count in the component's own grid, not in image pixels: with a Step of 2, X = 1
  // belongs to image column 2.
  std::function<OPJ_INT32(int X, int Y)> Sample;
};

// A lossless file of the given components, coded by the library itself.
std::vector<uint8_t> LibraryFile(int Width, int Height, const std::vector<TComponent>& Components,
                                 OPJ_COLOR_SPACE Space, bool Jp2) {
  std::vector<opj_image_cmptparm_t> Parameters(Components.size());
  for (size_t C = 0; C < Components.size(); ++C) {
    auto& P = Parameters[C];
    P = {};
    P.dx = P.dy = Components[C].Step;
    // Rounded up, so that a partly covered last step still has a sample: a width of 5 at Step 2
    // gives (5 + 2 - 1) / 2 = 3 samples.
    P.w = (OPJ_UINT32(Width) + P.dx - 1) / P.dx;
    P.h = (OPJ_UINT32(Height) + P.dy - 1) / P.dy;
    P.prec = Components[C].Prec;
    P.sgnd = Components[C].Signed;
  }
  TImagePtr Image(opj_image_create(OPJ_UINT32(Parameters.size()), Parameters.data(), Space));
  // opj_image_create sizes the components only; the extent of the image on the reference grid has
  // to be set by the caller.
  Image->x1 = OPJ_UINT32(Width);
  Image->y1 = OPJ_UINT32(Height);
  for (size_t C = 0; C < Components.size(); ++C) {
    const auto& P = Parameters[C];
    for (OPJ_UINT32 Y = 0; Y < P.h; ++Y)
      for (OPJ_UINT32 X = 0; X < P.w; ++X)
        Image->comps[C].data[Y * P.w + X] = Components[C].Sample(int(X), int(Y));
  }
  opj_cparameters_t Coding;
  opj_set_default_encoder_parameters(&Coding);
  // A single resolution means no wavelet halvings, which suits images as small as 3 x 1. The other
  // defaults keep the coding reversible, so the tests can compare samples exactly.
  Coding.numresolution = 1;
  // Declared before the codec that is given it, as Window is before its stream, so that each is
  // destroyed after its user.
  TLibraryMessages Messages;
  TCodecPtr Codec = MakeCodec(Jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K, true, Messages);
  TMemoryStream Out;
  TWriteWindow Window{Out, 0};
  TStreamPtr Stream = MakeWriteStream(Window);
  // The calls must run in this order, and the first failure skips the rest. The expectation below
  // only records a failure: the bytes written so far are still returned.
  const bool Done = opj_setup_encoder(Codec.get(), &Coding, Image.get()) &&
                    opj_start_compress(Codec.get(), Image.get(), Stream.get()) &&
                    opj_encode(Codec.get(), Stream.get()) &&
                    opj_end_compress(Codec.get(), Stream.get());
  EXPECT_TRUE(Done) << Messages.Text("");
  return Out.Data();
}

// Value is captured by copy because the returned function outlives this call.
std::function<OPJ_INT32(int, int)> Constant(OPJ_INT32 Value) {
  return [Value](int, int) { return Value; };
}

struct TReadCase {
  const char* Name;
  int Width, Height;
  std::vector<TComponent> Components;
  OPJ_COLOR_SPACE Space;
  bool Jp2;
  TPixelFormat Format;
  std::function<TBgr(int X, int Y)> Expected;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of TReadCase; without
// it a failing case would be printed as raw bytes.
void PrintTo(const TReadCase& C, std::ostream* Out) {
  *Out << C.Name;
}

class Jpeg2000Read : public testing::TestWithParam<TReadCase> {};

TEST_P(Jpeg2000Read, GivesThePixelsOfTheSamples) {
  const TReadCase& C = GetParam();
  TReadResult Read;
  ReadInto(Read, LibraryFile(C.Width, C.Height, C.Components, C.Space, C.Jp2));
  ASSERT_FALSE(Read.Aborted) << Read.Reason;
  // Format and size are asserted before the loop, so the pixel reads below stay within the bitmap.
  ASSERT_EQ(Read.Bitmap.PixelFormat(), C.Format);
  ASSERT_EQ(Read.Bitmap.Width(), C.Width);
  ASSERT_EQ(Read.Bitmap.Height(), C.Height);
  for (int Y = 0; Y < C.Height; ++Y)
    for (int X = 0; X < C.Width; ++X) {
      const TBgr Got = Read.Bitmap.GetPixelRGB(X, Y), Want = C.Expected(X, Y);
      ASSERT_TRUE(Got.R == Want.R && Got.G == Want.G && Got.B == Want.B)
          << X << "," << Y << ": " << int(Got.R) << " " << int(Got.G) << " " << int(Got.B);
    }
}

TBgr Grey(int V) {
  return {uint8_t(V), uint8_t(V), uint8_t(V)};
}

// Y 100, Cb 150, Cr 90 by the tables: red 100 - 53, green 100 - 8 + 27, blue 100 + 39.
const TBgr YccColour{139, 119, 47};

// Samples come down to 8 bits by shifting: 0xABC >> 4 is 0xAB. Signed ones are first moved up by
// half their range, so -128, 0 and 127 become 0, 128 and 255. The last three cases share the
// samples 100, 150, 90: a stated sYCC space or subsampled chroma makes them YCC, while full-size
// components of unspecified space are taken as RGB.
INSTANTIATE_TEST_SUITE_P(
    Cases, Jpeg2000Read,
    testing::Values(
        TReadCase{"OneBitGreyIsPf1bw",
                  13,
                  5,
                  {{1, false, 1, [](int X, int Y) { return (X + Y) % 2; }}},
                  OPJ_CLRSPC_GRAY,
                  false,
                  pf1bw,
                  [](int X, int Y) { return Grey((X + Y) % 2 ? 255 : 0); }},
        TReadCase{"TwelveBitsKeepTheirTopEight",
                  4,
                  3,
                  {{12, false, 1, Constant(0xABC)}},
                  OPJ_CLRSPC_GRAY,
                  true,
                  pf24bgr,
                  [](int, int) { return Grey(0xAB); }},
        TReadCase{"SignedSamplesCentreOnMidGrey",
                  3,
                  1,
                  {{8, true, 1, [](int X, int) { return X == 0   ? -128
                                                        : X == 1 ? 0
                                                                 : 127; }}},
                  OPJ_CLRSPC_GRAY,
                  false,
                  pf24bgr,
                  [](int X, int) { return Grey(X == 0   ? 0
                                               : X == 1 ? 128
                                                        : 255); }},
        TReadCase{
            "FourBitRgbIsShiftedNotScaled",
            2,
            2,
            {{4, false, 1, Constant(15)}, {4, false, 1, Constant(8)}, {4, false, 1, Constant(0)}},
            OPJ_CLRSPC_SRGB,
            true,
            pf24bgr,
            [](int, int) {
              // Blue comes first in TBgr. Shifting gives 15 << 4 = 240 and 8 << 4 = 128, where
              // scaling to the full range would give 255 and 136.
              return TBgr{0, 128, 240};
            }},
        TReadCase{"SyccFile",
                  5,
                  4,
                  {{8, false, 1, Constant(100)},
                   {8, false, 1, Constant(150)},
                   {8, false, 1, Constant(90)}},
                  OPJ_CLRSPC_SYCC,
                  true,
                  pf24bgr,
                  [](int, int) { return YccColour; }},
        TReadCase{"SubsampledChromaStreamIsYcc",
                  6,
                  4,
                  {{8, false, 1, Constant(100)},
                   {8, false, 2, Constant(150)},
                   {8, false, 2, Constant(90)}},
                  OPJ_CLRSPC_UNSPECIFIED,
                  false,
                  pf24bgr,
                  [](int, int) { return YccColour; }},
        TReadCase{"FullChromaStreamIsRgb",
                  3,
                  2,
                  {{8, false, 1, Constant(100)},
                   {8, false, 1, Constant(150)},
                   {8, false, 1, Constant(90)}},
                  OPJ_CLRSPC_UNSPECIFIED,
                  false,
                  pf24bgr,
                  [](int, int) {
                    // The components are red 100, green 150 and blue 90, listed here in blue,
                    // green, red order.
                    return TBgr{90, 150, 100};
                  }}));

// Overwrites four bytes in place, highest first: 12000 becomes 00 00 2E E0. The file must already
// reach At + 4.
void PutBig32(std::vector<uint8_t>& File, size_t At, uint32_t Value) {
  for (int I = 0; I < 4; ++I) File[At + I] = uint8_t(Value >> (24 - 8 * I));
}

// A small grey code stream whose SIZ marker claims Side x Side pixels in one tile.
std::vector<uint8_t> ClaimingSize(uint32_t Side) {
  auto File = LibraryFile(16, 16, {{8, false, 1, Constant(7)}}, OPJ_CLRSPC_GRAY, false);
  // Image width and height at 8 and 12, tile width and height at 24 and 28, counted from the start
  // of a bare code stream; a JP2 file would have its boxes in front.
  for (size_t At : {8, 12, 24, 28}) PutBig32(File, At, Side);
  return File;
}

TEST(Jpeg2000Hostile, AHugeClaimIsRefusedBeforeDecodingYetItsHeaderReads) {
  // 12000 x 12000 is 144000000 samples, over the ceiling of 67108864. A side of 4000000000 does
  // not even fit a signed 32-bit integer, so it meets a different reason.
  const std::pair<uint32_t, const char*> Claims[] = {
      {12000, "exceed"}, {60000, "exceed"}, {4000000000u, "2^31 - 1"}};
  for (const auto& [Side, Why] : Claims) {
    TReadResult Read;
    ReadInto(Read, ClaimingSize(Side));
    EXPECT_TRUE(Read.Aborted) << Side;
    EXPECT_NE(Read.Reason.find(Why), std::string::npos) << Read.Reason;
    EXPECT_FALSE(Read.Bitmap.HasPixels());
  }
  TReadResult Header;
  // The same claim that was refused above, now with only the header asked for.
  ReadInto(Header, ClaimingSize(60000), true);
  EXPECT_FALSE(Header.Aborted) << Header.Reason;
  EXPECT_EQ(Header.Params.Width, 60000);
}

// Blank pages coded by the reference encoder: a few hundred bytes state any
// size, which only the ceiling, and beyond what any page needs the bytes, bound.
struct TBlankPage {
  const char* File;
  int Side;
  // The text after the "JPEG 2000: " prefix, compared whole, so rewording the reader's message
  // means changing it here too.
  const char* Reason;
};

// 11000 x 11000 is 121000000 samples and breaks the ceiling. 8192 x 8192 is exactly 67108864,
// which the ceiling still admits, so it reaches the second rule: at a byte per 1024 samples the
// page would need 65536 bytes, not 324.
const TBlankPage BlankPages[] = {
    {"blank-11000x11000.j2k", 11000,
     "11000 x 11000 pixels in 1 components exceed 67108864 samples"},
    {"blank-8192x8192.j2k", 8192,
     "8192 x 8192 pixels in 1 components cannot come from 324 bytes: beyond 33554432 samples a "
     "code stream holds a byte per 1024"},
};

std::vector<uint8_t> Fixture(const char* Name) {
  return FileBytes(std::filesystem::path(VELLORA_FIXTURES_DIR) / "imageio" / Name);
}

TEST(Jpeg2000Hostile, ABlankCodeStreamBeyondAPageFailsBeforeDecoding) {
  for (const TBlankPage& Page : BlankPages) {
    TReadResult Read;
    ReadInto(Read, Fixture(Page.File));
    EXPECT_TRUE(Read.Aborted) << Page.File;
    EXPECT_EQ(Read.Reason, std::string("JPEG 2000: ") + Page.Reason);
    EXPECT_FALSE(Read.Bitmap.HasPixels()) << Page.File;
  }
}

// A description stops at the header: these pages would not decode.
TEST(Jpeg2000Params, TheFacadeDescribesAFileFromItsHeaderAlone) {
  StartImageIO();
  for (const TBlankPage& Page : BlankPages) {
    TImageIO IO;
    IO.ParamsFromFile(
        (std::filesystem::path(VELLORA_FIXTURES_DIR) / "imageio" / Page.File).string());
    EXPECT_FALSE(IO.Aborting) << IO.FailureReason();
    EXPECT_EQ(IO.Params.Width, Page.Side);
    EXPECT_EQ(IO.Params.Height, Page.Side);
    EXPECT_EQ(IO.Params.FileType, ftJ2k);
    // Asserted, since the next line dereferences the result.
    ASSERT_TRUE(FindCodec(ftJ2k));
    EXPECT_TRUE(FindCodec(ftJ2k)->DescribedByHeader);
  }
}

// A JP2 palette box of 255 channels makes every pixel 255 samples; the
// library would expand them only while decoding.
TEST(Jpeg2000Hostile, APalettesChannelsCountTowardsTheCeiling) {
  auto File = LibraryFile(16, 16, {{8, false, 1, Constant(0)}}, OPJ_CLRSPC_GRAY, true);
  const size_t Header = 32; // after the signature and file type boxes
  ASSERT_EQ(std::string(File.begin() + Header + 4, File.begin() + Header + 8), "jp2h");
  // Box header, then entry count (2 bytes) and channel count (1), a depth byte per channel, and
  // one entry of 255 values. The fill of 7 also serves as the depth, which is stored less one: 8
  // bits.
  std::vector<uint8_t> Palette(8 + 3 + 255 + 255, 7);
  PutBig32(Palette, 0, uint32_t(Palette.size()));
  Palette[4] = 'p', Palette[5] = 'c', Palette[6] = 'l', Palette[7] = 'r';
  Palette[8] = 0, Palette[9] = 1, Palette[10] = 255;
  const uint32_t Jp2h = uint32_t(File[Header]) << 24 | File[Header + 1] << 16 |
                        File[Header + 2] << 8 | File[Header + 3];
  // The palette goes in at the end of the jp2h box, whose length must then grow by the same 521
  // bytes; otherwise the palette would lie outside the header.
  File.insert(File.begin() + std::ptrdiff_t(Header + Jp2h), Palette.begin(), Palette.end());
  PutBig32(File, Header, Jp2h + uint32_t(Palette.size()));
  // Points just past the SIZ marker code, so the fields sit 4 lower than in ClaimingSize: 4, 8, 20
  // and 24.
  const size_t Siz = Header + Jp2h + Palette.size() + 8 + 4; // jp2c box header, SOC, SIZ
  // 1024 x 1024 is 1048576 samples for one component, well under the ceiling; times 255 channels
  // it is 267386880, well over.
  for (size_t At : {Header + 16, Header + 20, Siz + 4, Siz + 8, Siz + 20, Siz + 24})
    PutBig32(File, At, 1024); // the image header box's and the SIZ marker's sizes

  TReadResult Read;
  ReadInto(Read, File);
  EXPECT_TRUE(Read.Aborted);
  EXPECT_NE(Read.Reason.find("exceed"), std::string::npos) << Read.Reason;
}

TEST(Jpeg2000Hostile, EveryCutOfAFileReadsWholeOrEndsWithAReason) {
  const auto File = LibraryFile(
      9, 7, {{8, false, 1, [](int X, int Y) { return X * Y; }}, {8, false, 1, Constant(3)}},
      OPJ_CLRSPC_GRAY, true);
  // Runs from the empty file to one byte short of the whole. A cut may still read, but then it
  // must give the full width; otherwise the reason must begin with the reader's prefix.
  for (size_t Length = 0; Length < File.size(); ++Length) {
    TReadResult Read;
    ReadInto(Read, {File.begin(), File.begin() + std::ptrdiff_t(Length)});
    if (Read.Aborted)
      EXPECT_EQ(Read.Reason.rfind("JPEG 2000: ", 0), 0u) << Length << ": " << Read.Reason;
    else
      EXPECT_EQ(Read.Bitmap.Width(), 9) << Length;
  }
}

// The library states a JP2 file's colour space only once it has decoded it.
TEST(Jpeg2000Families, ACmykFileIsRefusedWithItsColourSpace) {
  const std::vector<TComponent> Inks(4, TComponent{8, false, 1, Constant(9)});
  auto File = LibraryFile(4, 4, Inks, OPJ_CLRSPC_SRGB, true);
  const std::string Colr = "colr";
  const auto Box = std::search(File.begin(), File.end(), Colr.begin(), Colr.end());
  // Without a match the offset below would lie past the end of the file.
  ASSERT_NE(Box, File.end());
  // Box points at the type, so 4 bytes of type and one each of method, precedence and
  // approximation come before the value.
  PutBig32(File, size_t(Box - File.begin()) + 7, 12); // the enumerated colour space: CMYK
  TReadResult Read;
  ReadInto(Read, File);
  EXPECT_TRUE(Read.Aborted);
  EXPECT_EQ(Read.Reason, "JPEG 2000: CMYK colours are not supported");
}

TEST(Jpeg2000Hostile, OtherBytesAreNotTakenForJpeg2000) {
  TReadResult Read;
  // A code stream starts with FF 4F, so these bytes agree with it in the first byte only.
  ReadInto(Read, std::vector<uint8_t>(64, 0xFF));
  EXPECT_TRUE(Read.Aborted);
  EXPECT_EQ(Read.Reason, "JPEG 2000: neither the JP2 signature nor the start of a code stream");
}

} // namespace
} // namespace vellora
