/*
 * Checks the run-length row encoders and the two decoders directly, without a file around the
 * codes. Encoder cases compare the exact bytes of one row, its end-of-line code included. Decoder
 * tests run hand-written codes into the white raster of a TRleDecode and read it back as colour
 * indices, so pixels that were skipped, dropped or beyond the map can be told apart. The last test
 * joins both halves by decoding what the encoders produced.
 */
#include "BmpTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace bmptest;
using TBytes = std::vector<uint8_t>;

struct TEncodeCase {
  const char* Name;
  bool Four;
  // One index per byte, for the 4-bit encoder too; packing into nibbles is the encoder's work.
  TBytes Indices;
  TBytes Codes;
};

void PrintTo(const TEncodeCase& C, std::ostream* Os) {
  *Os << C.Name;
}

TBytes Repeat(size_t N, uint8_t V) {
  return TBytes(N, V);
}

TBytes Concat(std::initializer_list<TBytes> Parts) {
  TBytes Out;
  for (const auto& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

// The encoders write into a buffer of the caller's and return the number of bytes used, so the
// buffer starts at the row's capacity and is then cut to that length.
TBytes Encode(bool Four, const TBytes& Indices) {
  TBytes Out(RleRowCapacity(Indices.size()));
  const size_t N = Four ? EncodeRle4Row(Indices, Out) : EncodeRle8Row(Indices, Out);
  Out.resize(N);
  return Out;
}

class RleEncode : public testing::TestWithParam<TEncodeCase> {};

TEST_P(RleEncode, GivesTheExpectedCodes) {
  const auto& C = GetParam();
  EXPECT_EQ(Encode(C.Four, C.Indices), C.Codes);
}

// A literal is 0, a count and the pixels, padded to an even number of bytes. Counts 0, 1 and 2
// after a zero mean end of line, end of bitmap and delta, so a literal needs at least three pixels
// and the pair 1, 2 becomes two runs of one. An RLE4 run alternates two nibbles, which lets {7, 8}
// fit the single code 2, 0x78.
INSTANTIATE_TEST_SUITE_P(
    Rows, RleEncode,
    testing::Values(
        TEncodeCase{"Rle8RunThenSingle", false, {5, 5, 5, 7}, {3, 5, 1, 7, 0, 0}},
        TEncodeCase{"Rle8LongRunSplits", false, Repeat(300, 9), {255, 9, 45, 9, 0, 0}},
        TEncodeCase{"Rle8TwoAfterRun", false, {4, 4, 4, 1, 2}, {3, 4, 1, 1, 1, 2, 0, 0}},
        TEncodeCase{"Rle8OddLiteralPadded", false, {1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}},
        TEncodeCase{"Rle8EvenLiteral", false, {1, 2, 3, 4}, {0, 4, 1, 2, 3, 4, 0, 0}},
        TEncodeCase{"Rle8EmptyRow", false, {}, {0, 0}},
        TEncodeCase{"Rle8LiteralOver255", false,
                    [] {
                      TBytes Row;
                      // Alternating values never form a run. A literal takes at most 255 of the
                      // 257 pixels and, being odd, gets a padding byte; the 1 and 0 left over are
                      // too few for another literal and become runs of one.
                      for (int I = 0; I < 257; ++I) Row.push_back(uint8_t(I % 2));
                      return Row;
                    }(),
                    Concat({{0, 255},
                            [] {
                              TBytes Row;
                              for (int I = 0; I < 255; ++I) Row.push_back(uint8_t(I % 2));
                              return Row;
                            }(),
                            {0, 1, 1, 1, 0, 0, 0}})},
        TEncodeCase{"Rle4ThreeDifferent", true, {1, 2, 3}, {0, 3, 0x12, 0x30, 0, 0}},
        TEncodeCase{"Rle4FiveDifferent", true, {1, 2, 3, 4, 5}, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
        TEncodeCase{"Rle4Single", true, {7}, {1, 0x70, 0, 0}},
        TEncodeCase{"Rle4Pair", true, {7, 8}, {2, 0x78, 0, 0}},
        TEncodeCase{"Rle4Run", true, {3, 3, 3, 3, 6}, {4, 0x33, 1, 0x60, 0, 0}}));

TEST(RleEncode, RefusesTooSmallABuffer) {
  // One byte below the capacity is already too small. The 0xEE filling shows that a refused call
  // writes nothing, and the result 0 is unmistakable because even an empty row yields two bytes.
  TBytes Row{1, 2, 3}, Out(RleRowCapacity(Row.size()) - 1, 0xEE);
  EXPECT_EQ(EncodeRle8Row(Row, Out), 0u);
  EXPECT_EQ(EncodeRle4Row(Row, Out), 0u);
  EXPECT_EQ(Out, TBytes(Out.size(), 0xEE));
}

// A white 4 x 3 raster; colour i has blue i, so every pixel names its index.
struct TRleDecode {
  TRasterBitmap Bitmap;
  std::vector<TBgr> Map;
  bool Aborted = false;
  TProgressRec Progress;

  explicit TRleDecode(int Width = 4, int Height = 3) {
    Bitmap.Allocate(Width, Height, pf24bgr);
    for (int Y = 0; Y < Height; ++Y) std::memset(Bitmap.Scanline(Y), 0xFF, Bitmap.RowLen());
    for (int I = 0; I < 8; ++I) Map.push_back({uint8_t(I), 100, 200});
    // Progress points at this object's own flag, so a copy would keep watching the flag of the
    // original.
    Progress.Aborting = &Aborted;
  }
  // Index shown at (X, Y): -1 for white (untouched), -2 for black (beyond the map).
  int At(int X, int Y) const {
    const TBgr P = PixelAt(Bitmap, X, Y);
    if (P == TBgr{255, 255, 255}) return -1;
    if (P == TBgr{}) return -2;
    // Blue equals the index, and the fixed 100 and 200 keep all eight map colours distinct from
    // white and black.
    return P.B;
  }
  std::vector<int> Row(int Y) const {
    std::vector<int> Out;
    for (int X = 0; X < Bitmap.Width(); ++X) Out.push_back(At(X, Y));
    return Out;
  }
};

using TRow = std::vector<int>;

TEST(RleDecode, Rle8RunsLiteralsAndDelta) {
  TRleDecode D;
  // Bottom row: a run of two 1s and the literal 3 4 6, whose 6 falls beyond
  // the row; a delta up one row from the row's end: the 5 there is dropped, not wrapped.
  DecodeRle8(D.Bitmap, TBytes{2, 1, 0, 3, 3, 4, 6, 0, 0, 2, 1, 1, 1, 5, 0, 1}, 0, D.Progress,
             D.Map);
  EXPECT_EQ(D.Row(2), (TRow{1, 1, 3, 4}));
  EXPECT_EQ(D.Row(1), (TRow{-1, -1, -1, -1}));
  // End of line, a delta one column right, then one 5.
  DecodeRle8(D.Bitmap, TBytes{0, 0, 0, 2, 1, 0, 1, 5, 0, 1}, 0, D.Progress, D.Map);
  EXPECT_EQ(D.Row(1), (TRow{-1, 5, -1, -1}));
  EXPECT_EQ(D.Row(0), (TRow{-1, -1, -1, -1}));
}

TEST(RleDecode, Rle4AlternatesNibbles) {
  TRleDecode D;
  // The run 3, 0x12 alternates its nibbles to 1, 2, 1. The literal of three fills two bytes, so
  // the low nibble of 0x50 is unused and no padding follows.
  const TBytes Data{3, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1};
  DecodeRle4(D.Bitmap, Data, 0, D.Progress, D.Map);
  EXPECT_EQ(D.Row(2), (TRow{1, 2, 1, -1}));
  EXPECT_EQ(D.Row(1), (TRow{3, 4, 5, -1}));
}

TEST(RleDecode, TopDownOffsetStartsAtTheTop) {
  TRleDecode D;
  // An offset of height - 1 = 2 sends the first line to row 0 and the next to row 1. The data ends
  // without an end-of-bitmap code, which is accepted.
  DecodeRle8(D.Bitmap, TBytes{4, 2, 0, 0, 4, 3}, 2, D.Progress, D.Map);
  EXPECT_EQ(D.Row(0), (TRow{2, 2, 2, 2}));
  EXPECT_EQ(D.Row(1), (TRow{3, 3, 3, 3}));
  EXPECT_EQ(D.Row(2), (TRow{-1, -1, -1, -1}));
}

TEST(RleDecode, CodesOutsideTheRasterStopDecoding) {
  // A delta past the top row, a run far beyond the width, end-of-lines past
  // the last row, an absolute run cut by the end of the data, an index beyond the map.
  const std::vector<TBytes> Cases{
      {0, 2, 0, 200, 4, 1}, {255, 1, 4, 2},  {0, 0, 0, 0, 0, 0, 0, 0, 4, 1},
      {0, 2, 255, 0, 4, 1}, {0, 9, 1, 2, 3}, {4, 200},
  };
  // Indexed by case, then by row from the top, so the bottom row, where decoding starts, comes
  // last. In the second case the run of 255 fills four pixels and the 2s after it do not wrap to
  // the next row; in the fourth a delta of 255 columns drops its run likewise.
  const std::vector<std::vector<TRow>> Want{
      {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
      {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {1, 1, 1, 1}},
      {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
      {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
      {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {1, 2, 3, -1}},
      {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-2, -2, -2, -2}},
  };
  for (size_t I = 0; I < Cases.size(); ++I) {
    SCOPED_TRACE(I);
    TRleDecode D;
    DecodeRle8(D.Bitmap, Cases[I], 0, D.Progress, D.Map);
    for (int Y = 0; Y < 3; ++Y) EXPECT_EQ(D.Row(Y), Want[I][size_t(Y)]) << "row " << Y;
  }
}

TEST(RleDecode, AbortFromTheProgressHandlerStopsAtTheNextLine) {
  TRleDecode D;
  // The flag takes effect between lines: the first line is complete although the handler sets it
  // at its first call.
  TProgressEvent Handler = [&](void*, int) { D.Aborted = true; };
  D.Progress.Handler = &Handler;
  DecodeRle8(D.Bitmap, TBytes{4, 1, 0, 0, 4, 2, 0, 0, 4, 3}, 0, D.Progress, D.Map);
  EXPECT_EQ(D.Row(2), (TRow{1, 1, 1, 1}));
  EXPECT_EQ(D.Row(1), (TRow{-1, -1, -1, -1}));
}

TEST(RleDecode, RoundTripsTheEncoders) {
  for (bool Four : {false, true}) {
    SCOPED_TRACE(Four);
    TBytes Row;
    // Blocks of seven 3s alternate with blocks of seven changing values, which mixes runs and
    // literals. Values stay within 0 to 7, so they fit a nibble and the eight-entry map.
    for (int I = 0; I < 600; ++I) Row.push_back(uint8_t(I / 7 % 2 ? 3 : I % 8));
    TRleDecode D(600, 1);
    const TBytes Codes = Encode(Four, Row);
    Four ? DecodeRle4(D.Bitmap, Codes, 0, D.Progress, D.Map)
         : DecodeRle8(D.Bitmap, Codes, 0, D.Progress, D.Map);
    for (int X = 0; X < 600; ++X) ASSERT_EQ(PixelAt(D.Bitmap, X, 0), D.Map[Row[size_t(X)]]) << X;
  }
}

} // namespace
} // namespace vellora
