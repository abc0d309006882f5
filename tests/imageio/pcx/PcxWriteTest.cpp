// The run-length coder, the header a save writes for each depth, and the
// round trip of every depth through our reader and through an imaging library.

#include "PcxTestSupport.h"

#include <gtest/gtest.h>
#include <string>

namespace vellora {
namespace {

using namespace pcxtest;

// Codes every Stride-th byte from Offset on. Offset may not exceed the size, or the unsigned
// subtraction wraps.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& Bytes, size_t Stride = 1,
                            size_t Offset = 0) {
  // Rounds up so that a last partial step still counts: 12 bytes with Stride 3 and Offset 2 give
  // (12 - 2 + 2) / 3 = 4 samples.
  const size_t Count = (Bytes.size() - Offset + Stride - 1) / Stride;
  // The coder writes into a raw buffer, so room for the longest result is made first and cut to
  // the returned length afterwards.
  std::vector<uint8_t> Out(PcxLineCapacity(Count));
  Out.resize(EncodePcxLine(Bytes.data() + Offset, Count, Stride, Out.data()));
  return Out;
}

TEST(PcxEncodeLine, CodesRunsLiteralsAndThePad) {
  // A run is 0xC0 plus its length, at most 63, then the value. 200 equal bytes are three runs of
  // 63 and one of 11, hence 0xCB. A lone 0xC5 needs the prefix 0xC1, as a reader would otherwise
  // take it for a run length.
  struct {
    const char* Name;
    std::vector<uint8_t> Line;
    std::vector<uint8_t> Expected;
  } Cases[] = {
      {"200 equal bytes",
       std::vector<uint8_t>(200, 0x41),
       {0xFF, 0x41, 0xFF, 0x41, 0xFF, 0x41, 0xCB, 0x41}},
      {"a lone byte above 191 is a run of one", {0xC5, 0x12}, {0xC1, 0xC5, 0x12}},
      {"bytes below 192 stand alone", {0x12, 0x34}, {0x12, 0x34}},
      {"an odd line gets a zero pad", {7, 7, 7}, {0xC3, 7, 0}},
      {"a run of 64 splits after 63", std::vector<uint8_t>(64, 0xFF), {0xFF, 0xFF, 0xC1, 0xFF}},
  };
  for (const auto& C : Cases) EXPECT_EQ(Encode(C.Line), C.Expected) << C.Name;
}

TEST(PcxEncodeLine, StrideTakesOnePlaneOutOfPixels) {
  // Four pixels, two of each colour. From offset 2 the coder sees 3, 3, 0xD0, 0xD0, and from
  // offset 0 it sees 1, 1, 9, 9: runs that exist only within a plane.
  const std::vector<uint8_t> Bgr{1, 2, 3, 1, 2, 3, 9, 2, 0xD0, 9, 2, 0xD0};
  EXPECT_EQ(Encode(Bgr, 3, 2), (std::vector<uint8_t>{0xC2, 3, 0xC2, 0xD0}));
  EXPECT_EQ(Encode(Bgr, 3, 0), (std::vector<uint8_t>{0xC2, 1, 0xC2, 9}));
}

// Picks colour (3X + Y) modulo the list size, so the list may not be empty. Two colours form a
// chequerboard, three give each row a single colour, and six alternate two per row, so that three
// rows at least two pixels wide show all six.
void MakeBgr(TRasterBitmap& Bitmap, int Width, int Height, const std::vector<TBgr>& Colours) {
  Bitmap.Allocate(Width, Height, pf24bgr);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      const TBgr& C = Colours[size_t(X * 3 + Y) % Colours.size()];
      uint8_t* P = Bitmap.Scanline(Y) + 3 * X;
      P[0] = C.B, P[1] = C.G, P[2] = C.R;
    }
}

void MakeBilevel(TRasterBitmap& Bitmap, int Width, int Height) {
  Bitmap.Allocate(Width, Height, pf1bw);
  for (int Y = 0; Y < Height; ++Y) {
    uint8_t* Row = Bitmap.Scanline(Y);
    // The loop below only sets bits, so the whole row, padding included, has to be zero first. Row
    // 0 then starts with 0xA5: pixels 0, 2, 5 and 7 are white.
    std::fill(Row, Row + Bitmap.RowLen(), 0);
    for (int X = 0; X < Width; ++X)
      if ((X * 3 + Y) % 5 < 2) Row[X / 8] |= uint8_t(0x80 >> (X % 8));
  }
}

// Uses at(), so a file that is too short throws and fails the test instead of being read past its
// end.
uint16_t Le16(const std::vector<uint8_t>& File, size_t At) {
  return uint16_t(File.at(At) | File.at(At + 1) << 8);
}

// The file stores red, green, blue; the result is in the blue-green-red order of TBgr.
TBgr HeaderEntry(const std::vector<uint8_t>& File, size_t Index) {
  const size_t At = 16 + 3 * Index;
  return {File.at(At + 2), File.at(At + 1), File.at(At)};
}

TEST(PcxWrite, HeaderFollowsTheDepth) {
  // At 101 pixels a line needs 13, 51 or 101 bytes per plane, each rounded up to even: 14, 52,
  // 102. The first case asks for three samples of one bit and still expects a single plane.
  struct {
    int BitsPerSample, SamplesPerPixel;
    uint8_t Bits, Planes;
    uint16_t BytesPerLine, PaletteInfo;
  } Cases[] = {
      {1, 3, 1, 1, 14, 1}, {4, 1, 4, 1, 52, 1}, {8, 1, 8, 1, 102, 1}, {8, 3, 8, 3, 102, 0}};
  TRasterBitmap Bitmap;
  MakeBgr(Bitmap, 101, 2, {{0, 0, 0}, {255, 255, 255}, {10, 200, 30}});
  for (const auto& C : Cases) {
    TIOParams Params;
    Params.BitsPerSample = C.BitsPerSample;
    Params.SamplesPerPixel = C.SamplesPerPixel;
    Params.PcxVersion = 3;
    Params.PcxCompression = 0;
    Params.SetDpiX(300);
    // Too large for the 16-bit field; the check below expects its low 16 bits, 4464.
    Params.SetDpiY(70000);
    const auto Saved = Write(Bitmap, Params);
    ASSERT_FALSE(Saved.Aborted) << Saved.Reason;
    const auto& F = Saved.File;
    SCOPED_TRACE(C.BitsPerSample * C.SamplesPerPixel);
    EXPECT_EQ(F.at(0), 10);
    EXPECT_EQ(F.at(1), 3);
    EXPECT_EQ(F.at(2), 0);
    EXPECT_EQ(F.at(3), C.Bits);
    EXPECT_EQ(Le16(F, 4), 0);
    // Xmax and Ymax are inclusive, so 101 x 2 pixels give 100 and 1.
    EXPECT_EQ(Le16(F, 8), 100);
    EXPECT_EQ(Le16(F, 10), 1);
    EXPECT_EQ(Le16(F, 12), 300);
    EXPECT_EQ(Le16(F, 14), 70000 & 0xFFFF);
    EXPECT_EQ(F.at(65), C.Planes);
    EXPECT_EQ(Le16(F, 66), C.BytesPerLine);
    EXPECT_EQ(Le16(F, 68), C.PaletteInfo);
    // Only 8-bit one-plane files end in the marker byte and 768 palette bytes.
    const size_t Trailing = C.Bits == 8 && C.Planes == 1 ? 769 : 0;
    // Exact because PcxCompression is 0 and lines are stored at full length: the 24-bit case is
    // 128 + 2 * 3 * 102 = 740 bytes.
    EXPECT_EQ(F.size(), 128 + 2u * C.Planes * C.BytesPerLine + Trailing);
    if (Trailing) {
      EXPECT_EQ(F.at(F.size() - 769), 12);
    }
  }
}

TEST(PcxWrite, BilevelSaveCarriesTheTwoColoursOfThePage) {
  const TBgr Red{0, 0, 255}, White{255, 255, 255};
  TRasterBitmap Bitmap;
  // A chequerboard that starts white: pixel 0,0 is white and pixel 1,0 red.
  MakeBgr(Bitmap, 9, 2, {White, Red});
  TIOParams Params;
  Params.BitsPerSample = 1;
  const auto Saved = Write(Bitmap, Params);
  ASSERT_FALSE(Saved.Aborted) << Saved.Reason;
  // Red comes first although the page starts with white, so the entries do not follow the order of
  // appearance. The set and clear bits checked further down depend on this order.
  EXPECT_EQ(HeaderEntry(Saved.File, 0), Red);
  EXPECT_EQ(HeaderEntry(Saved.File, 1), White);
  EXPECT_EQ(Bitmap.PixelFormat(), pf24bgr) << "the caller's buffer was converted";
  TReadResult Read;
  ReadInto(Read, Saved.File);
  ASSERT_EQ(Read.Bitmap.PixelFormat(), pf1bw);
  EXPECT_TRUE(BitAt(Read.Bitmap, 0, 0));
  EXPECT_FALSE(BitAt(Read.Bitmap, 1, 0));

  // A source that is already 1-bit has no colours of its own to carry; its entries must be black,
  // then white.
  TRasterBitmap Bilevel;
  MakeBilevel(Bilevel, 9, 2);
  const auto BilevelSaved = Write(Bilevel, Params);
  EXPECT_EQ(HeaderEntry(BilevelSaved.File, 0), (TBgr{0, 0, 0}));
  EXPECT_EQ(HeaderEntry(BilevelSaved.File, 1), White);
}

TEST(PcxWrite, RefusesWhatTheFormatCannotHold) {
  // 65537 pixels would need an Xmax of 65536. A width of 65535 still fits there, but its odd plane
  // line pads to 65536 bytes, one more than the bytes-per-line field holds.
  struct {
    const char* Name;
    int Width, Height, BitsPerSample, SamplesPerPixel;
    const char* Reason;
  } Cases[] = {{"16-bit grey", 4, 4, 16, 1, "16 bits per pixel cannot be written"},
               {"wider than 16 bits", 65537, 1, 8, 3, "exceed the format's 16-bit sizes"},
               {"a 24-bit line beyond 65535 bytes", 65535, 1, 8, 3, "16-bit sizes"}};
  for (const auto& C : Cases) {
    TRasterBitmap Bitmap;
    Bitmap.Allocate(C.Width, C.Height, pf24bgr);
    TIOParams Params;
    Params.BitsPerSample = C.BitsPerSample;
    Params.SamplesPerPixel = C.SamplesPerPixel;
    const auto Saved = Write(Bitmap, Params);
    EXPECT_TRUE(Saved.Aborted) << C.Name;
    EXPECT_NE(Saved.Reason.find(C.Reason), std::string::npos) << C.Name << ": " << Saved.Reason;
    // A refusal has to come before the first byte is written, so no partial file is left.
    EXPECT_TRUE(Saved.File.empty()) << C.Name;
  }
}

TEST(PcxWrite, AShortWriteFails) {
  TRasterBitmap Bitmap;
  // Neighbouring pixels differ in all three channels, so no colour plane has runs that would
  // shorten it. The limit of 1000 lies beyond the 128-byte header.
  MakeBgr(Bitmap, 300, 40, {{1, 2, 3}, {200, 100, 50}});
  TIOParams Params;
  const auto W = Write(Bitmap, Params, 1000);
  EXPECT_TRUE(W.Aborted);
  EXPECT_EQ(W.Reason, "PCX: the file could not be written in full");
}

// Depth counts all bits of a pixel: 24 stands for three samples of 8 bits, the rest for one
// sample.
struct TRoundTrip {
  int Depth;
  bool Coded;
  int Width;
};

// GoogleTest finds this by argument lookup and names a failing case with it; it has to stay in the
// namespace of TRoundTrip.
void PrintTo(const TRoundTrip& C, std::ostream* Os) {
  *Os << C.Depth << " bits, " << (C.Coded ? "coded" : "stored") << ", width " << C.Width;
}

// The library decodes runs whatever the encoding byte says, knows no 4-bit
// one-plane files, and takes the pad byte of a one-pixel 24-bit line for a sample.
bool ViewerReadsAsWritten(const TRoundTrip& C) {
  // In a stored file a plain white byte 0xFF would be decoded as the start of a run of 63.
  return C.Coded && C.Depth != 4 && !(C.Depth == 24 && C.Width == 1);
}

class PcxRoundTrip : public testing::TestWithParam<TRoundTrip> {};

// Colours chosen so that a swapped palette or plane order shows.
const std::vector<TBgr> Six{{0, 0, 0},     {255, 255, 255}, {0, 0, 255},
                            {20, 200, 90}, {250, 10, 0},    {0xC8, 0xC9, 0xCA}};

// Three rows of Six bring in all its colours from width 2 on. Six colours fit a 16-entry palette,
// so the 4-bit and 8-bit trips can be exact, and the last colour's bytes above 191 exercise the
// coder's run-of-one escape.
TEST_P(PcxRoundTrip, OurReaderAndAnImagingLibraryAgree) {
  const TRoundTrip& C = GetParam();
  TRasterBitmap Source;
  if (C.Depth == 1)
    MakeBilevel(Source, C.Width, 3);
  else
    MakeBgr(Source, C.Width, 3, Six);
  TIOParams Params;
  Params.BitsPerSample = C.Depth == 24 ? 8 : C.Depth;
  Params.SamplesPerPixel = C.Depth == 24 ? 3 : 1;
  Params.PcxCompression = C.Coded;
  const auto Saved = Write(Source, Params);
  ASSERT_FALSE(Saved.Aborted) << Saved.Reason;
  // Taken after the save, so it relies on Write leaving the caller's bitmap as it was.
  const auto Expected = Pixels(Source);

  TReadResult Read;
  ReadInto(Read, Saved.File);
  ASSERT_FALSE(Read.Aborted) << Read.Reason;
  EXPECT_EQ(Read.Bitmap.PixelFormat(), C.Depth == 1 ? pf1bw : pf24bgr);
  EXPECT_EQ(Pixels(Read.Bitmap), Expected);

  // Returns instead of skipping: our own reader has been checked by now, and the case counts as
  // passed.
  if (!ViewerReadsAsWritten(C)) return;
  if (!ViewerAvailable()) GTEST_SKIP() << "no imaging library to compare with";
  int Width = 0, Height = 0;
  std::vector<TBgr> Shown;
  ASSERT_TRUE(ViewerPixels(Saved.File, Width, Height, Shown));
  EXPECT_EQ(Width, C.Width);
  EXPECT_EQ(Height, 3);
  EXPECT_EQ(Shown, Expected);
}

std::vector<TRoundTrip> RoundTrips() {
  std::vector<TRoundTrip> Out;
  // 48 cases. The widths lie on and around byte borders, most are odd and so need a pad, and 257
  // is longer than several full runs.
  for (int Depth : {1, 4, 8, 24})
    for (bool Coded : {false, true})
      for (int Width : {1, 7, 8, 9, 17, 257}) Out.push_back({Depth, Coded, Width});
  return Out;
}

INSTANTIATE_TEST_SUITE_P(Matrix, PcxRoundTrip, testing::ValuesIn(RoundTrips()));

} // namespace
} // namespace vellora
