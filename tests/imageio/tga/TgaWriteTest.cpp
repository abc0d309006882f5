// The writer's bytes where they are fixed, and a round-trip matrix over
// depths, coding and widths, read back by our reader and by a reference decoder.

#include "TgaTestSupport.h"
#include "imageio/tga/TgaFormat.h"

#include <cstring>
#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace tgatest;

// WriteLimit goes on to the in-memory stream: the short-write test passes 100 to make it fail
// midway, while tests that need a whole file keep the default.
imagetest::TWriteResult Write(TRasterBitmap& Bitmap, TIOParams& Params,
                              const TAlphaMask* Mask = nullptr, int64_t WriteLimit = -1) {
  return imagetest::WrittenInMemory(
      [&](TStream& Stream, TProgressRec& Progress) {
        WriteTga(Stream, Bitmap, Params, Progress, Mask);
      },
      WriteLimit);
}

// Stores blue, green, red, so 0x112233 becomes 33 22 11. The bitmap must already be pf24bgr and at
// least as wide as the list.
void SetRow(TRasterBitmap& Bitmap, int Y, const std::vector<uint32_t>& Rgb) {
  uint8_t* Row = Bitmap.Scanline(Y);
  for (size_t X = 0; X < Rgb.size(); ++X)
    Row[3 * X] = uint8_t(Rgb[X]), Row[3 * X + 1] = uint8_t(Rgb[X] >> 8),
            Row[3 * X + 2] = uint8_t(Rgb[X] >> 16);
}

// The packets of a one-row 24-bit page, as written after the 18-byte header and the ID's zero.
std::vector<uint8_t> PacketsOf(const std::vector<uint32_t>& Rgb) {
  TRasterBitmap Bitmap;
  Bitmap.Allocate(int(Rgb.size()), 1, pf24bgr);
  SetRow(Bitmap, 0, Rgb);
  TIOParams Params;
  Params.TgaCompressed = true;
  const auto Bytes = Write(Bitmap, Params).File;
  // A TGA 2.0 extension area is 495 bytes and the footer 26. Cutting both off the end leaves the
  // packets: for three equal pixels, 19 + 4 + 521 bytes in the file and 4 returned.
  const size_t Tail = 495 + 26;
  return {Bytes.begin() + 19, Bytes.end() - Tail};
}

// The high bit of a packet's first byte marks a run, and the low seven bits hold the pixel count
// less one. So 0x82 is a run of three with one colour after it, while 0x01 announces two colours
// written out in full. Colours follow as blue, green, red.
TEST(TgaWrite, RunLengthPackets) {
  const uint32_t A = 0x010203, B = 0x040506, C = 0x070809;
  EXPECT_EQ(PacketsOf({A, A, A}), (std::vector<uint8_t>{0x82, 3, 2, 1}));
  EXPECT_EQ(PacketsOf({A, B, C, C}), (std::vector<uint8_t>{0x01, 3, 2, 1, 6, 5, 4, 0x81, 9, 8, 7}));
  // A run stops at 128 pixels.
  const auto Long = PacketsOf(std::vector<uint32_t>(130, A));
  // 130 equal pixels split into 128 (0xFF) and 2 (0x81).
  EXPECT_EQ(Long, (std::vector<uint8_t>{0xFF, 3, 2, 1, 0x81, 3, 2, 1}));
}

// With 129 distinct pixels the first packet closes at 127 (count byte 126), and the second,
// starting at byte 1 + 3 * 127 = 382, holds the last two (count byte 1). That makes 2 + 387 = 389
// bytes. One pixel fewer and the row ends just as the packet reaches 128, so a single packet with
// count byte 127 is expected.
TEST(TgaWrite, RawPacketsHold127PixelsUnlessTheyEndTheRow) {
  std::vector<uint32_t> Distinct(129);
  for (size_t I = 0; I < Distinct.size(); ++I) Distinct[I] = uint32_t(I);
  const auto Packets = PacketsOf(Distinct);
  ASSERT_EQ(Packets.size(), 2 + 3 * 129u);
  EXPECT_EQ(Packets[0], 126);
  EXPECT_EQ(Packets[1 + 3 * 127], 1);
  Distinct.pop_back();
  EXPECT_EQ(PacketsOf(Distinct).front(), 127);
}

TEST(TgaWrite, HeaderExtensionAreaAndFooterReadBack) {
  TRasterBitmap Bitmap;
  Bitmap.Allocate(2, 1, pf24bgr);
  SetRow(Bitmap, 0, {0x112233, 0x445566});
  TIOParams Params;
  Params.TgaDescriptor = "page one";
  Params.TgaAuthor = std::string(50, 'a'); // cut to 40 characters
  Params.TgaJobName = "job";
  Params.TgaXPos = 7;
  Params.TgaYPos = 9;
  Params.TgaBackground = {1, 2, 3};
  Params.TgaAspectRatio = 1.5;
  // As a ratio of 16-bit numbers over 10000 this would need the numerator 100000, which does not
  // fit. Reading back exactly 10.0 shows that a smaller denominator was chosen.
  Params.TgaGamma = 10.0; // beyond 65535 / 10000
  TTgaDateTime When{3, 14, 2015, 9, 26, 53};
  ASSERT_TRUE(TgaEncodeDate(When, Params.TgaDate));
  const auto W = Write(Bitmap, Params);
  ASSERT_FALSE(W.Aborted) << W.Reason;
  auto R = ReadBytes(W.File);
  EXPECT_FALSE(R->Aborted) << R->Reason;
  EXPECT_EQ(Pixels(R->Bitmap), (std::vector<uint32_t>{0x112233, 0x445566}));
  EXPECT_EQ(R->Params.TgaDescriptor, "page one");
  EXPECT_EQ(R->Params.TgaAuthor, std::string(40, 'a'));
  EXPECT_EQ(R->Params.TgaJobName, "job");
  EXPECT_EQ(R->Params.TgaXPos, 7);
  EXPECT_EQ(R->Params.TgaYPos, 9);
  EXPECT_EQ(R->Params.TgaBackground, (TBgr{1, 2, 3}));
  EXPECT_DOUBLE_EQ(R->Params.TgaAspectRatio, 1.5);
  EXPECT_DOUBLE_EQ(R->Params.TgaGamma, 10.0);
  // Dates count in days and the file keeps whole seconds, so half a second, 0.5 / 86400 of a day,
  // is allowed for.
  EXPECT_NEAR(R->Params.TgaDate, Params.TgaDate, 0.5 / 86400);
}

// Stored, the page needs 64 * 64 * 3 = 12288 bytes, and coded at least 64 run packets of 4 bytes,
// so the limit of 100 is hit after the header but before the page is complete.
TEST(TgaWrite, ShortWriteAbortsWithAReason) {
  TRasterBitmap Bitmap;
  Bitmap.Allocate(64, 64, pf24bgr);
  TIOParams Params;
  const auto W = Write(Bitmap, Params, nullptr, 100);
  EXPECT_TRUE(W.Aborted);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(W.Reason.rfind("TGA: ", 0), 0u) << W.Reason;
}

// The defaults do not ask for grey output, so the writer has to bring the 8-bit grey page into
// another form. The format check shows that this did not happen in the caller's bitmap.
TEST(TgaWrite, CallersBufferIsNotConverted) {
  TRasterBitmap Bitmap;
  Bitmap.Allocate(3, 2, pf8gray);
  std::memset(Bitmap.Scanline(0), 0x40, 3);
  std::memset(Bitmap.Scanline(1), 0xC0, 3);
  TIOParams Params;
  const auto W = Write(Bitmap, Params);
  EXPECT_FALSE(W.Aborted) << W.Reason;
  EXPECT_EQ(Bitmap.PixelFormat(), pf8gray);
  EXPECT_EQ(Pixels(ReadBytes(W.File)->Bitmap),
            (std::vector<uint32_t>{0x404040, 0x404040, 0x404040, 0xC0C0C0, 0xC0C0C0, 0xC0C0C0}));
}

// One kind of file the writer makes, from Params and a source page.
struct TDepthCase {
  const char* Name;
  int BitsPerSample, SamplesPerPixel;
  // Passed on as TgaGrayLevel; it is what tells Grey8 from Mapped8, whose sample settings are the
  // same.
  bool Grey;
  bool WithMask;
  // Bits1 and TwoColours1 differ only here: one hands the writer a bilevel page, the other a
  // 24-bit page it must reduce itself.
  TPixelFormat Source;
  bool ReferenceReads; // the reference decoder knows no 4-bit files
};

const TDepthCase DepthCases[] = {
    {"Bits1", 1, 1, false, false, pf1bw, true},
    {"TwoColours1", 1, 1, false, false, pf24bgr, true},
    {"Mapped4", 4, 1, false, false, pf24bgr, false},
    {"Mapped8", 8, 1, false, false, pf24bgr, true},
    {"Grey8", 8, 1, true, false, pf24bgr, true},
    {"TrueColour24", 8, 3, false, false, pf24bgr, true},
    {"Alpha32", 8, 3, false, true, pf24bgr, true},
};

// Few colours in short runs, so that palettes are exact and both packet kinds occur.
TBgr SourceColour(const TDepthCase& C, int X, int Y) {
  // The extra 1 at multiples of 7 breaks up the runs of three. Row 0 begins 1, 0, 0, 1, 1, 1, 2,
  // 3, 2, so single pixels stand beside runs. K stays within 0 to 4, and five colours fit even the
  // 4-bit map.
  const int K = (X / 3 + Y * 5 + (X % 7 == 0)) % 5;
  if (C.Source == pf1bw || C.BitsPerSample == 1) return K % 2 ? TBgr{255, 255, 255} : TBgr{0, 0, 0};
  if (C.Grey) return {uint8_t(40 * K), uint8_t(40 * K), uint8_t(40 * K)};
  return {uint8_t(50 * K), uint8_t(255 - 30 * K), uint8_t(17 * K)};
}

void MakeSource(const TDepthCase& C, int Width, int Height, TRasterBitmap& Bitmap,
                TAlphaMask& Mask) {
  // The page is drawn in 24 bits whatever the case, since the loop copies three bytes per pixel. A
  // bilevel source is converted at the end and loses nothing, being pure black and white already.
  Bitmap.Allocate(Width, Height, pf24bgr);
  Mask.Allocate(Width, Height, 8);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      const TBgr Colour = SourceColour(C, X, Y);
      std::memcpy(Bitmap.Scanline(Y) + 3 * X, &Colour, 3);
      // Gives 255, 195, 135 and 75 in turn along diagonals, so a shifted row or column of alpha
      // shows up.
      Mask.SetPixel(X, Y, uint8_t(255 - 60 * ((X + Y) % 4)));
    }
  if (C.Source == pf1bw) Bitmap.ConvertPixelFormat(pf1bw);
}

struct TRoundTrip {
  TDepthCase Depth;
  bool Coded;
  int Width;
};

// GoogleTest finds this by its name and argument type, and uses it to describe the case in a
// failure message.
void PrintTo(const TRoundTrip& C, std::ostream* Os) {
  *Os << C.Depth.Name << (C.Coded ? " coded" : " stored") << " width " << C.Width;
}

// 7 depths, 2 codings and 5 widths make 70 cases. Widths 7, 8 and 9 lie around the byte boundary
// of 1-bit rows, and the odd ones leave half a byte over in 4-bit rows.
std::vector<TRoundTrip> RoundTrips() {
  std::vector<TRoundTrip> Out;
  for (const TDepthCase& D : DepthCases)
    for (bool Coded : {false, true})
      for (int Width : {1, 7, 8, 9, 17}) Out.push_back({D, Coded, Width});
  return Out;
}

class TgaRoundTrip : public ::testing::TestWithParam<TRoundTrip> {};

// The source goes through the writer once, and the same bytes are then judged by two readers. Our
// own reader has to return the exact colours, pixel format and mask.
TEST_P(TgaRoundTrip, OurReaderAndTheReferenceSeeTheSource) {
  const TRoundTrip& C = GetParam();
  const int Height = 3;
  TRasterBitmap Source;
  TAlphaMask Mask;
  MakeSource(C.Depth, C.Width, Height, Source, Mask);
  TIOParams Params;
  Params.BitsPerSample = C.Depth.BitsPerSample;
  Params.SamplesPerPixel = C.Depth.SamplesPerPixel;
  Params.TgaGrayLevel = C.Depth.Grey;
  Params.TgaCompressed = C.Coded;
  const auto W = Write(Source, Params, C.Depth.WithMask ? &Mask : nullptr);
  ASSERT_FALSE(W.Aborted) << W.Reason;

  const auto Expected = Pixels(Source);
  auto R = ReadBytes(W.File);
  ASSERT_FALSE(R->Aborted) << R->Reason;
  EXPECT_EQ(Pixels(R->Bitmap), Expected);
  // Only one-bit files come back bilevel; mapped and grey ones are expanded to 24 bits, so colours
  // are compared and not indices.
  EXPECT_EQ(R->Bitmap.PixelFormat(), C.Depth.BitsPerSample == 1 ? pf1bw : pf24bgr);
  if (C.Depth.WithMask) {
    ASSERT_TRUE(R->Mask);
    for (int Y = 0; Y < Height; ++Y)
      for (int X = 0; X < C.Width; ++X) EXPECT_EQ(R->Mask->GetPixel(X, Y), Mask.GetPixel(X, Y));
  }

  // Returns instead of skipping, because the checks above have already tested something and should
  // count as a pass.
  if (!C.Depth.ReferenceReads || !ReferenceDecoderPresent()) return;
  const auto File = std::filesystem::temp_directory_path() /
                    ("vellora-tga-rt-" + std::to_string(::getpid()) + ".tga");
  imagetest::SaveBytes(File, W.File);
  TRgbaImage Ref;
  const bool Decoded = ReferenceDecode(File, Ref);
  // Removed before the assertions, which leave the test at once when they fail.
  std::filesystem::remove(File);
  ASSERT_TRUE(Decoded);
  ASSERT_EQ(Ref.Width, C.Width);
  ASSERT_EQ(Ref.Height, Height);
  for (size_t I = 0; I < Expected.size(); ++I) {
    const uint8_t* P = &Ref.Rgba[4 * I];
    EXPECT_EQ(uint32_t(P[0]) << 16 | uint32_t(P[1]) << 8 | P[2], Expected[I]) << "pixel " << I;
    if (C.Depth.WithMask) {
      // The index is turned back into a position: at width 7, pixel 9 is (2, 1), where the mask
      // holds 255 - 60 * 3 = 75.
      EXPECT_EQ(P[3], Mask.GetPixel(int(I) % C.Width, int(I) / C.Width));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tga, TgaRoundTrip, ::testing::ValuesIn(RoundTrips()),
                         [](const auto& Info) {
                           const TRoundTrip& C = Info.param;
                           // Yields names such as Mapped4Coded17, which are unique and purely
                           // alphanumeric, as GoogleTest requires.
                           return std::string(C.Depth.Name) + (C.Coded ? "Coded" : "Stored") +
                                  std::to_string(C.Width);
                         });

} // namespace
} // namespace vellora
