// The JPEG reader on files our writer, the imaging library and the JPEG tools
// make, and on files cut, patched and built to do harm.

#include "JpegTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace jpegtest;

// Builds JPEG files in memory, reads them back and checks pixels, parameters, warnings and the
// abort flag. Most inputs start as a photo-like image from the writer; Segments cuts such a file
// at its markers, a test changes, drops or repeats parts, and Joined puts them together again.
// Other inputs come from the imaging library or cjpeg, and those tests skip when the tools are
// absent. Decoded pixels are compared either with the viewer's, allowing a difference of 1 per
// channel, or with another read of the same image.
std::vector<uint8_t> Written(int Width, int Height, uint8_t Photometric = 2) {
  TRasterBitmap Bitmap;
  FillPhoto(Bitmap, Width, Height);
  TIOParams Params;
  Params.JpegPhotometric = Photometric;
  Params.SetDpiX(300);
  Params.SetDpiY(300);
  return Write(Bitmap, Params).File;
}

// One marker segment, or the scan data that follows a start of scan.
struct TSegment {
  // The second byte of the marker, such as 0xDA for a start of scan.
  uint8_t Marker;
  std::vector<uint8_t> Bytes; // as in the file, from the 0xFF
};

// The file as segments; entropy-coded data stays with its start of scan.
std::vector<TSegment> Segments(const std::vector<uint8_t>& File) {
  std::vector<TSegment> Out;
  size_t At = 0;
  while (At + 1 < File.size()) {
    const uint8_t Marker = File[At + 1];
    size_t End = At + 2;
    // Start and end of image carry no length. Elsewhere the big-endian length counts its own two
    // bytes, so adding it to their position lands on the next marker: a segment at 2 with length
    // 16 ends at 4 + 16 = 20.
    if (Marker != 0xD8 && Marker != 0xD9 && End + 1 < File.size())
      End += size_t(File[End] << 8 | File[End + 1]);
    // Scan data have no length, so their end is searched for. 0xFF 0x00 is a stuffed data byte and
    // 0xD0 to 0xD7 are restart markers; both belong to the scan, and any other marker ends it.
    if (Marker == 0xDA)
      while (End + 1 < File.size() &&
             !(File[End] == 0xFF && File[End + 1] != 0 && (File[End + 1] & 0xF8) != 0xD0))
        ++End;
    // A length that points past the end of the file is cut to what is there.
    End = std::min(End, File.size());
    Out.push_back({Marker, {File.begin() + long(At), File.begin() + long(End)}});
    At = End;
  }
  return Out;
}

std::vector<uint8_t> Joined(const std::vector<TSegment>& Parts) {
  std::vector<uint8_t> Out;
  for (const TSegment& S : Parts) Out.insert(Out.end(), S.Bytes.begin(), S.Bytes.end());
  return Out;
}

// The marker must be present, since the search result is dereferenced unchecked. The first match
// is returned as a reference into Parts, so edits show up in Joined, but adding or erasing
// segments may invalidate it.
TSegment& SegmentOf(std::vector<TSegment>& Parts, uint8_t Marker) {
  return *std::find_if(Parts.begin(), Parts.end(),
                       [&](const TSegment& S) { return S.Marker == Marker; });
}

// The frame header's height and width (after its length and precision).
void SetFrameSize(std::vector<uint8_t>& Frame, int Side) {
  // Counted from the 0xFF: marker 0-1, length 2-3, precision 4, height 5-6, width 7-8, high byte
  // first. A side of 65500 (0xFFDC) puts 0xFF in bytes 5 and 7 and 0xDC in 6 and 8.
  Frame[5] = Frame[7] = uint8_t(Side >> 8);
  Frame[6] = Frame[8] = uint8_t(Side);
}

// Junk is the number of bytes put before the start of image. With 99 the start is the hundredth
// byte and is still found; with 100 it is not.
struct TJunkCase {
  size_t Junk;
  bool Read;
};

class JpegJunkBefore : public testing::TestWithParam<TJunkCase> {};

TEST_P(JpegJunkBefore, FindsTheStartWithinOneHundredBytes) {
  std::vector<uint8_t> File(GetParam().Junk, 0x20);
  const auto Jpeg = Written(24, 16);
  File.insert(File.end(), Jpeg.begin(), Jpeg.end());
  TReadResult R;
  ReadInto(R, File);
  EXPECT_EQ(R.Aborted, !GetParam().Read) << R.Reason;
  if (GetParam().Read) {
    EXPECT_EQ(R.Bitmap.Width(), 24);
  }
  TMemoryStream Stream(File);
  EXPECT_EQ(FindJpegStart(Stream), GetParam().Read ? int64_t(GetParam().Junk) : -1);
  // The search puts the stream back where it was, whether or not it found a start.
  EXPECT_EQ(Stream.Position(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegJunkBefore,
                         testing::Values(TJunkCase{0, true}, TJunkCase{99, true},
                                         TJunkCase{100, false}));

struct TDensityCase {
  uint8_t Unit;
  uint16_t Density;
  int Dpi;
};

class JpegDensity : public testing::TestWithParam<TDensityCase> {};

TEST_P(JpegDensity, BecomesDotsPerInch) {
  auto File = Written(8, 8);
  // The patches below use fixed offsets, which hold only if the JFIF marker directly follows the
  // start of image: its unit is then at 13, the horizontal density at 14-15 and the vertical at
  // 16-17.
  ASSERT_EQ(std::memcmp(&File[6], "JFIF", 4), 0);
  File[13] = GetParam().Unit;
  File[14] = File[16] = uint8_t(GetParam().Density >> 8);
  File[15] = File[17] = uint8_t(GetParam().Density);
  TReadResult R;
  ReadInto(R, File, {.ParamsOnly = true});
  ASSERT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Params.DpiX(), GetParam().Dpi);
  EXPECT_EQ(R.Params.DpiY(), GetParam().Dpi);
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegDensity,
                         testing::Values(TDensityCase{0, 72, 72}, TDensityCase{1, 300, 300},
                                         TDensityCase{2, 118, 299}));

// With Scale 0 the wanted size decides, and neither side may fall below it: 1000 x 800 for 200 x
// 150 stops at 1/4 (250 x 200), because 1/8 would give 125 x 100. A wanted size of 0 x 0 means
// full size. Scale 2 halves and Scale 4 takes an eighth, rounding up: 100 / 8 = 12.5 becomes 13.
struct TScaleCase {
  int Width, Height;
  uint8_t Scale;
  int WantWidth, WantHeight;
  int OutWidth, OutHeight, Denominator;
};

class JpegScaling : public testing::TestWithParam<TScaleCase> {};

TEST_P(JpegScaling, ChoosesTheDenominator) {
  const TScaleCase& C = GetParam();
  TRasterBitmap Blank;
  Blank.Allocate(C.Width, C.Height, pf24bgr);
  Blank.Fill(255);
  TIOParams WriteParams;
  const auto File = Write(Blank, WriteParams).File;
  TReadResult R;
  R.Params.JpegScale = C.Scale;
  // Width and Height carry the wanted size into the read and the size actually produced out of it;
  // the file's own size comes back in the JpegOriginal fields.
  R.Params.Width = C.WantWidth;
  R.Params.Height = C.WantHeight;
  ReadInto(R, File);
  ASSERT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Bitmap.Width(), C.OutWidth);
  EXPECT_EQ(R.Bitmap.Height(), C.OutHeight);
  EXPECT_EQ(R.Params.Width, C.OutWidth);
  EXPECT_EQ(R.Params.JpegScaleDenominator, C.Denominator);
  EXPECT_EQ(R.Params.JpegOriginalWidth, C.Width);
  EXPECT_EQ(R.Params.JpegOriginalHeight, C.Height);
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegScaling,
                         testing::Values(TScaleCase{1600, 1200, 0, 200, 150, 200, 150, 8},
                                         TScaleCase{1000, 800, 0, 200, 150, 250, 200, 4},
                                         TScaleCase{1000, 800, 0, 0, 0, 1000, 800, 1},
                                         TScaleCase{100, 80, 0, 101, 10, 100, 80, 1},
                                         TScaleCase{100, 80, 2, 0, 0, 50, 40, 2},
                                         TScaleCase{100, 80, 4, 0, 0, 13, 10, 8}));

// Photometric and Samples describe the coded file, not the bitmap: the CMYK case expects 3 and 4,
// yet its rows are still pf24bgr.
struct TMadeCase {
  const char* Name;
  const char* Script;
  uint8_t Photometric;
  int Samples;
  bool Progressive;
};

class JpegFromTheImagingLibrary : public testing::TestWithParam<TMadeCase> {};

TEST_P(JpegFromTheImagingLibrary, ReadsAsTheLibraryShowsIt) {
  if (!viewertest::ViewerAvailable()) GTEST_SKIP() << "no imaging library";
  const auto File = MadeByImagingLibrary(GetParam().Script);
  ASSERT_FALSE(File.empty());
  TReadResult R;
  ReadInto(R, File);
  ASSERT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Bitmap.PixelFormat(), pf24bgr);
  EXPECT_EQ(R.Params.JpegPhotometric, GetParam().Photometric);
  EXPECT_EQ(R.Params.SamplesPerPixel, GetParam().Samples);
  EXPECT_EQ(R.Params.BitsPerSample, 8);
  EXPECT_EQ(R.Params.JpegProgressive, GetParam().Progressive);
  TShown Reference;
  ASSERT_TRUE(Shown(File, Reference));
  // Differing sizes count as 256, so this checks the dimensions as well.
  EXPECT_LE(LargestDifference(R.Bitmap, Reference), 1);
}

// The CMYK image's last column differs from the rest, so that a conversion
// stopping one pixel short shows.
INSTANTIATE_TEST_SUITE_P(
    Kinds, JpegFromTheImagingLibrary,
    testing::Values(
        TMadeCase{"Grey", "im = Image.linear_gradient('L').resize((33, 17))", 1, 1, false},
        TMadeCase{"YCbCr",
                  "g = Image.linear_gradient('L').resize((40, 24))\n"
                  "im = Image.merge('RGB', (g, g.transpose(0), g.transpose(1).point(lambda "
                  "v: 255 - v)))",
                  2, 3, false},
        TMadeCase{"Progressive",
                  "g = Image.radial_gradient('L').resize((50, 30))\n"
                  "im = Image.merge('RGB', (g, g.transpose(0), g.transpose(1)))\n"
                  "opts['progressive'] = True",
                  2, 3, true},
        TMadeCase{"Cmyk",
                  "im = Image.new('CMYK', (17, 5), (10, 200, 30, 40))\n"
                  "im.paste((250, 5, 90, 0), (16, 0, 17, 5))\n"
                  "opts['quality'] = 100",
                  3, 4, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A P6 file of the photo, for the command-line encoder.
std::filesystem::path PhotoPpm(int Width, int Height) {
  // The caller removes the file. Bitmap rows hold blue, green, red while P6 wants red first, hence
  // the reversed order below.
  TRasterBitmap Photo;
  FillPhoto(Photo, Width, Height);
  std::string Text = "P6\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n255\n";
  std::vector<uint8_t> Bytes(Text.begin(), Text.end());
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      const uint8_t* P = Photo.Scanline(Y) + 3 * X;
      Bytes.insert(Bytes.end(), {P[2], P[1], P[0]});
    }
  const auto Path = TempFile("photo.ppm");
  SaveBytes(Path, Bytes);
  return Path;
}

TEST(JpegRgbCoded, ReadsAsBlueGreenRedOrAsCodedWhenToldTheDataAreRgb) {
  if (!ToolsAvailable() || !viewertest::ViewerAvailable()) GTEST_SKIP() << "no JPEG tools";
  const auto Ppm = PhotoPpm(21, 13);
  // Made replaces the first OUT it finds, so the placeholder stands ahead of the path, which might
  // contain those letters itself.
  const auto File = Made("cjpeg -rgb -quality 95 -outfile OUT '" + Ppm.string() + "'");
  std::filesystem::remove(Ppm);
  ASSERT_FALSE(File.empty());
  TReadResult Normal, AsCoded;
  ReadInto(Normal, File);
  ReadInto(AsCoded, File, {.DataIsRgb = true});
  ASSERT_FALSE(Normal.Aborted) << Normal.Reason;
  ASSERT_FALSE(AsCoded.Aborted) << AsCoded.Reason;
  EXPECT_EQ(Normal.Params.JpegPhotometric, 0);
  TShown Reference;
  ASSERT_TRUE(Shown(File, Reference));
  EXPECT_LE(LargestDifference(Normal.Bitmap, Reference), 1);
  for (int Y = 0; Y < 13; ++Y)
    for (int X = 0; X < 21; ++X) {
      const uint8_t *N = Normal.Bitmap.Scanline(Y) + 3 * X, *C = AsCoded.Bitmap.Scanline(Y) + 3 * X;
      // The read told that the data are RGB keeps the coded order, so its first and third bytes
      // are swapped against the normal read.
      ASSERT_TRUE(N[0] == C[2] && N[1] == C[1] && N[2] == C[0]) << X << "," << Y;
    }
}

// Splits one file into a tables-only stream (0xDB quantization and 0xC4 Huffman segments) and an
// image without them. Start and end of image go into both, as each has to be a complete stream.
TEST(JpegTables, AbbreviatedDataReadWithTheirTables) {
  const auto File = Written(40, 24);
  auto Parts = Segments(File);
  std::vector<TSegment> Tables, Image;
  for (const TSegment& S : Parts) {
    const bool Table = S.Marker == 0xDB || S.Marker == 0xC4;
    const bool Both = S.Marker == 0xD8 || S.Marker == 0xD9;
    if (Table || Both) Tables.push_back(S);
    if (!Table) Image.push_back(S);
  }
  const auto TableBytes = Joined(Tables), ImageBytes = Joined(Image);
  TReadResult Whole, Split, Alone;
  ReadInto(Whole, File);
  ReadInto(Split, ImageBytes, {.Tables = &TableBytes});
  ReadInto(Alone, ImageBytes);
  ASSERT_FALSE(Split.Aborted) << Split.Reason;
  EXPECT_EQ(Split.Bitmap.Width(), 40);
  // 120 bytes are the 40 pixels of a row at 3 bytes each. The match is exact because both reads
  // decode the same coefficients with the same tables.
  for (int Y = 0; Y < 24; ++Y)
    ASSERT_EQ(std::memcmp(Split.Bitmap.Scanline(Y), Whole.Bitmap.Scanline(Y), 120), 0) << Y;
  EXPECT_TRUE(Alone.Aborted);
}

// ReadBack lists the marker types expected from the read, in file order.
struct TMarkerCase {
  uint8_t Photometric;
  std::vector<uint8_t> ReadBack;
};

class JpegMarkers : public testing::TestWithParam<TMarkerCase> {};

TEST_P(JpegMarkers, RoundTripWithoutTheFirstJfifOrAnyAdobeMarker) {
  TRasterBitmap Photo;
  FillPhoto(Photo, 16, 16);
  TIOParams Params;
  Params.JpegPhotometric = GetParam().Photometric;
  const std::vector<uint8_t> Exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M'}, Note = {'h', 'i'};
  // The 0xEE marker given here is not expected back: the YCbCr case returns only 0xE1 and 0xFE.
  Params.JpegMarkers = {{0xE1, Exif}, {0xEE, {1, 2, 3}}, {0xFE, Note}};
  const auto File = Write(Photo, Params).File;
  TReadResult R;
  ReadInto(R, File, {.ParamsOnly = true});
  ASSERT_FALSE(R.Aborted) << R.Reason;
  std::vector<uint8_t> Types;
  for (const TJpegMarker& M : R.Params.JpegMarkers) Types.push_back(M.Marker);
  EXPECT_EQ(Types, GetParam().ReadBack);
  const auto Found = [&](uint8_t Type) {
    return std::find_if(R.Params.JpegMarkers.begin(), R.Params.JpegMarkers.end(),
                        [&](const TJpegMarker& M) { return M.Marker == Type; });
  };
  EXPECT_EQ(Found(0xE1)->Data, Exif);
  EXPECT_EQ(Found(0xFE)->Data, Note);
}

// A YCbCr file begins with the library's JFIF marker, an RGB one with its
// own Adobe marker, which is kept as the first.
INSTANTIATE_TEST_SUITE_P(Cases, JpegMarkers,
                         testing::Values(TMarkerCase{2, {0xE1, 0xFE}},
                                         TMarkerCase{0, {0xEE, 0xE1, 0xFE}}));

TEST(JpegGrey, ReadsAsColourRowsWithOneSample) {
  const auto File = Written(24, 16, 1);
  TReadResult R;
  ReadInto(R, File);
  ASSERT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Bitmap.PixelFormat(), pf24bgr);
  EXPECT_EQ(R.Params.SamplesPerPixel, 1);
  EXPECT_EQ(R.Params.JpegPhotometric, 1);
  // Pixel 11 of row 7: a grey sample has to be repeated in all three channels.
  const uint8_t* P = R.Bitmap.Scanline(7) + 3 * 11;
  EXPECT_TRUE(P[0] == P[1] && P[1] == P[2]);
}

// A file whose data end early: the library is handed an end of image and
// fills the rest; it warns, and the read stands.
TEST(JpegCutShort, ReadsWithWarnings) {
  const auto File = Written(64, 64);
  // The data end early in two ways: with budget 0, which sets no limit, the bytes themselves are
  // cut in half; otherwise the file stays whole and the budget stops the reader halfway.
  for (int64_t Budget : {int64_t(0), int64_t(File.size() / 2)}) {
    std::vector<uint8_t> Cut = File;
    if (Budget == 0) Cut.resize(File.size() / 2);
    TReadResult R;
    ReadInto(R, Cut, {.Budget = Budget});
    EXPECT_FALSE(R.Aborted) << R.Reason;
    EXPECT_EQ(R.Bitmap.Height(), 64);
    EXPECT_GT(R.Params.JpegWarningCount, 0);
    EXPECT_NE(R.Params.JpegWarningCode, 0);
  }
}

TEST(JpegWarnings, AreClearedWhenAReadStarts) {
  TReadResult R;
  // Values left from an earlier read; a sound file must bring both back to 0 rather than add to
  // them.
  R.Params.JpegWarningCount = 5;
  R.Params.JpegWarningCode = 7;
  ReadInto(R, Written(8, 8));
  EXPECT_EQ(R.Params.JpegWarningCount, 0);
  EXPECT_EQ(R.Params.JpegWarningCode, 0);
}

// A progressive file whose last scan comes back again and again.
std::vector<uint8_t> EndlessScans(int Repeats) {
  TRasterBitmap Photo;
  FillPhoto(Photo, 16, 16);
  TIOParams Params;
  Params.JpegProgressive = true;
  auto Parts = Segments(Write(Photo, Params).File);
  // The end of image is taken off so that the last segment is a scan, and goes back on after the
  // copies. Only the scan is repeated; the tables it uses were defined earlier and stay in force.
  const auto Eoi = Parts.back();
  Parts.pop_back();
  const auto LastScan = Parts.back();
  for (int I = 0; I < Repeats; ++I) Parts.push_back(LastScan);
  Parts.push_back(Eoi);
  return Joined(Parts);
}

// Make is a plain function pointer, so the lambdas below cannot capture anything. It runs inside
// the test, not when the cases are listed.
struct THostileCase {
  const char* Name;
  std::vector<uint8_t> (*Make)();
  const char* Reason; // a part of it
};

class JpegHostile : public testing::TestWithParam<THostileCase> {};

TEST_P(JpegHostile, EndsWithTheAbortFlag) {
  TReadResult R;
  ReadInto(R, GetParam().Make());
  EXPECT_TRUE(R.Aborted);
  EXPECT_NE(R.Reason.find(GetParam().Reason), std::string::npos) << R.Reason;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JpegHostile,
    testing::Values(
        THostileCase{"HugeHeader",
                     [] {
                       // The header claims 65500 x 65500 while the scan holds 16 x 16 grey pixels;
                       // the read must refuse, naming the claimed size.
                       auto Parts = Segments(Written(16, 16, 1));
                       auto& Frame = SegmentOf(Parts, 0xC0).Bytes;
                       SetFrameSize(Frame, 65500);
                       return Joined(Parts);
                     },
                     "65500 x 65500 pixels from"},
        THostileCase{"StartOnly",
                     [] {
                       // A start of image followed by a lone 0xFF: the start is there, but no
                       // further marker can be read.
                       return std::vector<uint8_t>{0xFF, 0xD8, 0xFF};
                     },
                     "JPEG: "},
        THostileCase{"Empty", [] { return std::vector<uint8_t>{}; }, "no start of image"},
        THostileCase{"OverfullHuffmanTable",
                     [] {
                       auto Parts = Segments(Written(16, 16, 1));
                       auto& Table = SegmentOf(Parts, 0xC4).Bytes;
                       // Bytes 5 to 20 of the segment count the codes of each length from 1 to 16.
                       // All at 255 they claim 4080 codes, though a one-byte symbol has only 256
                       // values.
                       std::fill(Table.begin() + 5, Table.begin() + 21, 0xFF);
                       return Joined(Parts);
                     },
                     "JPEG: "},
        THostileCase{"NoFrame",
                     [] {
                       auto Parts = Segments(Written(16, 16));
                       // Without the 0xC0 frame header the scan has no dimensions or components to
                       // refer to.
                       std::erase_if(Parts, [](const TSegment& S) { return S.Marker == 0xC0; });
                       return Joined(Parts);
                     },
                     "JPEG: "},
        THostileCase{"EndlessScans", [] { return EndlessScans(600); }, "more than 500 scans"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The counterpart of the EndlessScans case: 300 repeats stay under the limit of 500 scans, 600 go
// over it.
TEST(JpegHostile, AFewHundredScansStillRead) {
  TReadResult R;
  ReadInto(R, EndlessScans(300));
  EXPECT_FALSE(R.Aborted) << R.Reason;
}

TEST(JpegHostile, HugeHeaderStillGivesItsParameters) {
  auto Parts = Segments(Written(16, 16, 1));
  auto& Frame = SegmentOf(Parts, 0xC0).Bytes;
  SetFrameSize(Frame, 65500);
  TReadResult R;
  // The same header as in the HugeHeader case, but reading only the parameters does not trip the
  // size refusal, so a caller can still learn the claimed dimensions.
  ReadInto(R, Joined(Parts), {.ParamsOnly = true});
  EXPECT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Params.Width, 65500);
  EXPECT_EQ(R.Params.Height, 65500);
}

} // namespace
} // namespace vellora
