// Anymaps and wireless bitmaps written by hand: every form, the header's
// tokens and comments, and files made to hurt.

#include "imageio/pnm/Pnm.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellora {
namespace {

// Feeds handwritten anymap and WBMP bytes to the readers and checks the pixels, parameters or
// abort reason that result. A test builds a file with Bytes, ReadInto runs the chosen reader over
// it, and the outcome gathers in this record. Pixels then turns the raster into hex strings, so
// 1-bit and 24-bit results compare in the same way. Parameters set in the record before the call
// reach the reader, which lets a test check that old values are replaced. The well-formed and the
// hostile files are tables, each run by one parameterised test.
struct TRead {
  TRasterBitmap Bitmap;
  TIOParams Params;
  bool Aborted = false;
  std::string Reason;
};

// A literal passed here ends at its first zero byte, so files with zero samples get them appended
// afterwards.
std::vector<uint8_t> Bytes(const std::string& Text) {
  return {Text.begin(), Text.end()};
}

void ReadInto(TRead& R, const std::vector<uint8_t>& File, bool Wbmp = false,
              bool ParamsOnly = false) {
  TMemoryStream Stream(File);
  TProgressRec Progress;
  // The reader reports through these pointers, so an abort and its reason land directly in R.
  Progress.Aborting = &R.Aborted;
  Progress.Reason = &R.Reason;
  (Wbmp ? ReadWbmp : ReadPnm)(Stream, R.Bitmap, int64_t(File.size()), R.Params, Progress,
                              ParamsOnly);
}

// Every pixel, top row first, as "RRGGBB" hex, 1-bit rasters as 000000/ffffff.
std::vector<std::string> Pixels(const TRasterBitmap& B) {
  std::vector<std::string> Out;
  char Text[8];
  for (int Y = 0; Y < B.Height(); ++Y)
    for (int X = 0; X < B.Width(); ++X) {
      const uint8_t* Row = B.Scanline(Y);
      if (B.PixelFormat() == pf1bw) {
        // The shift binds tighter than the &, and X = 0 takes the highest bit. A set bit is white
        // in the raster, whatever the file format says.
        Out.push_back(Row[X / 8] >> (7 - X % 8) & 1 ? "ffffff" : "000000");
        continue;
      }
      // The raster stores blue first, hence the reversed offsets. Six digits and the terminator
      // fit the 8-byte buffer.
      std::snprintf(Text, sizeof Text, "%02x%02x%02x", Row[3 * X + 2], Row[3 * X + 1], Row[3 * X]);
      Out.push_back(Text);
    }
  return Out;
}

// Bits and Samples are the values the reader must leave in Params; they describe the result, not
// the file, so two-byte samples still give 8.
struct TFormCase {
  const char* Name;
  std::vector<uint8_t> File;
  int Bits, Samples;
  std::vector<std::string> Pixels;
};

// Samples are scaled to 255 and cut, not rounded: 50 of 100 is 127.5 and gives 7f, 8 of 15 gives
// exactly 136. Two-byte samples have the high byte first, so 0x80 0x00 is 32768 of 65535, 127.502,
// again 7f. In the P4 file each row takes two bytes for ten pixels: 0x80 blackens pixel 0 and 0x40
// in the second byte pixel 9, while the second row stays white.
std::vector<TFormCase> FormCases() {
  const std::vector<std::string> Checker = {"000000", "ffffff", "ffffff", "000000"};
  std::vector<uint8_t> P6 = Bytes("P6 2 1 255\n");
  P6.insert(P6.end(), {255, 0, 0, 1, 2, 3});
  std::vector<uint8_t> P5 = Bytes("P5\n2 1\n15\n");
  P5.insert(P5.end(), {15, 8});
  std::vector<uint8_t> Wide = Bytes("P5 2 1 65535\n");
  Wide.insert(Wide.end(), {0xFF, 0xFF, 0x80, 0x00});
  std::vector<uint8_t> P4 = Bytes("P4\n10 2\n");
  P4.insert(P4.end(), {0x80, 0x40, 0x00, 0x00});
  std::vector<std::string> P4Pixels(20, "ffffff");
  P4Pixels[0] = P4Pixels[9] = "000000";
  return {
      {"P1 without separators", Bytes("P1\n2 2\n1001"), 1, 1, Checker},
      {"P1 with spaces and newlines", Bytes("P1\n2 2\n1 0\n 0\n1\n"), 1, 1, Checker},
      {"P2 scaled to the maximum", Bytes("P2 2 1 100 100 50"), 8, 1, {"ffffff", "7f7f7f"}},
      {"P3 red, green, blue", Bytes("P3 2 1 255 255 0 0 0 0 255"), 8, 3, {"ff0000", "0000ff"}},
      {"P4 of width 10 reads 2 bytes a row, 1 is black", P4, 1, 1, P4Pixels},
      {"P5 maximum 15 maps 15 to 255 and 8 to 136", P5, 8, 1, {"ffffff", "888888"}},
      {"P5 two-byte samples", Wide, 8, 1, {"ffffff", "7f7f7f"}},
      {"P6 red first in the file", P6, 8, 3, {"ff0000", "010203"}},
  };
}

class PnmForm : public testing::TestWithParam<TFormCase> {};

TEST_P(PnmForm, GivesThePixels) {
  const TFormCase& Case = GetParam();
  TRead R;
  ReadInto(R, Case.File);
  ASSERT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Params.BitsPerSample, Case.Bits);
  EXPECT_EQ(R.Params.SamplesPerPixel, Case.Samples);
  EXPECT_EQ(Pixels(R.Bitmap), Case.Pixels);
}

INSTANTIATE_TEST_SUITE_P(Forms, PnmForm, testing::ValuesIn(FormCases()));

TEST(PnmHeader, CommentsGoToTheExtraStringsTrimmedAndWithoutTheirMark) {
  TRead R;
  // This entry must be gone after the read: the file's comments replace the list and are not added
  // to it.
  R.Params.ExtraStrings = {"left from before"};
  ReadInto(R, Bytes("P2\n#   made by hand  \r\n1 # one\n1\n255\n7"));
  ASSERT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Params.ExtraStrings, (TStringList{"made by hand", "one"}));
  EXPECT_EQ(Pixels(R.Bitmap), (std::vector<std::string>{"070707"}));
}

TEST(PnmToken, SplitsAtAnyOtherByteAndKeepsComments) {
  const auto Data = Bytes("  P5\t12,#  note \n#\nx");
  TByteReader Reader(Data);
  // The comma ends "12" without becoming a token. A comment loses the blanks around its text but
  // keeps its mark, an empty one is just "#", and the end of the data gives an empty string.
  for (const char* Expected : {"P5", "12", "#note", "#", "x", ""})
    EXPECT_EQ(ReadPnmToken(Reader), Expected);
}

TEST(PnmStream, RecognisesAnymapsAndPutsThePositionBack) {
  const auto Pgm = Bytes("P5 # c\n3 4 255\n"), Other = Bytes("P7 3 4 255\n");
  TMemoryStream Yes(Pgm), No(Other);
  EXPECT_TRUE(IsPnmStream(Yes));
  EXPECT_EQ(Yes.Position(), 0);
  EXPECT_FALSE(IsPnmStream(No));
}

struct THostileCase {
  const char* Name;
  std::vector<uint8_t> File;
  bool Wbmp;
  const char* Reason;
};

// Takes the file by value, so the caller's bytes stay as they are, and appends Count zero bytes.
std::vector<uint8_t> WithBytes(std::vector<uint8_t> File, size_t Count) {
  File.resize(File.size() + Count, 0);
  return File;
}

// WBMP sizes carry seven bits a byte, with the high bit meaning that more follow. FF FF FF 7F is
// therefore 2^28 - 1 = 268435455 pixels, or 33554432 bytes a row, and 16 rows need 536870912. The
// overlong width encodes just 1 but spreads it over five bytes, and is refused for that. A height
// cut off after 0x81 gets the same message as a bad width.
std::vector<THostileCase> HostileCases() {
  return {
      {"maximum 0", Bytes("P5 1 1 0\n\x05"), false, "maximum sample value"},
      {"maximum above 65535", Bytes("P2 1 1 65536 5"), false, "maximum sample value"},
      {"10^12 pixels in a short file", Bytes("P5 1000000 1000000 255\nabc"), false,
       "1000000 x 1000000 pixels need 1000000000000 bytes, 3 follow"},
      {"10^12 plain pixels", Bytes("P1 1000000 1000000 0101"), false, "pixels need"},
      {"a width of 10 digits", Bytes("P4 1234567890 1 \x01"), false, "positive width"},
      {"no size", Bytes("P6"), false, "positive width"},
      {"an unknown magic", Bytes("P7 1 1 255\n\x01"), false, "none of P1 to P6"},
      {"WBMP of type 1", {1, 0, 1, 1, 0}, true, "type 1 is not 0"},
      {"WBMP with a fixed header", {0, 0x80, 1, 1, 0}, true, "fixed header byte is 128"},
      {"WBMP with an overlong width",
       {0, 0, 0x80, 0x80, 0x80, 0x80, 0x01, 1, 0},
       true,
       "positive width"},
      {"WBMP with a width beyond its data", WithBytes({0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x10}, 64),
       true, "268435455 x 16 pixels need 536870912 bytes, 64 follow"},
      {"WBMP cut inside its height", {0, 0, 8, 0x81}, true, "positive width"},
  };
}

class PnmHostile : public testing::TestWithParam<THostileCase> {};

TEST_P(PnmHostile, AbortsWithAReason) {
  const THostileCase& Case = GetParam();
  // Reading parameters alone must refuse the same files, so the size checks cannot wait until
  // pixels are read.
  for (bool ParamsOnly : {true, false}) {
    TRead R;
    ReadInto(R, Case.File, Case.Wbmp, ParamsOnly);
    EXPECT_TRUE(R.Aborted) << Case.Name;
    EXPECT_NE(R.Reason.find(Case.Reason), std::string::npos) << Case.Name << ": " << R.Reason;
    EXPECT_EQ(R.Bitmap.Width(), 0) << Case.Name;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PnmHostile, testing::ValuesIn(HostileCases()));

TEST(Wbmp, OneIsWhiteInTheFileAsInTheRaster) {
  TRead R;
  // Two zero header bytes, width 8, height 2, then one byte a row. The bit sense is the reverse of
  // P4, where 1 is black.
  ReadInto(R, {0, 0, 8, 2, 0xFF, 0x00}, true);
  ASSERT_FALSE(R.Aborted) << R.Reason;
  const auto P = Pixels(R.Bitmap);
  ASSERT_EQ(P.size(), 16u);
  EXPECT_EQ(P[0], "ffffff");
  EXPECT_EQ(P[7], "ffffff");
  EXPECT_EQ(P[8], "000000");
  EXPECT_EQ(P[15], "000000");
}

TEST(Wbmp, SidesOfSeveralBytesAreRead) {
  // 0x81 0x00 is 1 * 128 + 0 = 128, and one row of 128 pixels fills the 16 bytes added below.
  std::vector<uint8_t> File = {0, 0, 0x81, 0x00, 1};
  File.resize(File.size() + 16, 0xFF);
  TRead R;
  ReadInto(R, File, true);
  ASSERT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Bitmap.Width(), 128);
  EXPECT_EQ(R.Bitmap.Height(), 1);
}

} // namespace
} // namespace vellora
