/*
 * Checks the PackBits coder in both directions, first against hand-computed bytes and then by
 * round trip. Encoding goes through a memory stream whose contents are compared with the expected
 * records. Decoding reads from a byte reader that keeps its position between rows, so the tests
 * check the input consumed as well as the output. A header byte of 0 to 127 announces that many
 * plus one literals, 129 to 255 announces 257 minus that many copies of the next byte, and 128
 * does nothing.
 */
#include "imageio/packbits/PackBits.h"

#include "imageio/Stream.h"

#include <gtest/gtest.h>
#include <string>

namespace vellora {
namespace {

using TBytes = std::vector<uint8_t>;

TBytes Repeat(size_t Count, uint8_t Value) {
  return TBytes(Count, Value);
}

TBytes Counting(size_t Count) {
  TBytes Row(Count);
  // Values wrap after 255; up to 256 bytes no two neighbours or other bytes are equal, so the row
  // offers no runs.
  for (size_t I = 0; I < Count; ++I) Row[I] = uint8_t(I);
  return Row;
}

TBytes Concat(std::initializer_list<TBytes> Parts) {
  TBytes Out;
  for (const auto& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

TBytes Encode(const TBytes& Row, bool* Aborting = nullptr) {
  TMemoryStream Stream;
  bool Abort = false;
  EncodePackBits(Row.data(), int(Row.size()), Stream, Abort);
  // Callers that pass no pointer lose the abort flag and see only the bytes written.
  if (Aborting) *Aborting = Abort;
  return Stream.Data();
}

struct TEncodeCase {
  const char* Name;
  TBytes Row;
  TBytes Coded;
};

class PackBitsEncode : public testing::TestWithParam<TEncodeCase> {};

TEST_P(PackBitsEncode, WritesTheRecords) {
  EXPECT_EQ(Encode(GetParam().Row), GetParam().Coded);
}

// 0xFC is 252, so it stands for 257 - 252 = 5 copies. The run of 200 splits into 0x81 for 128 and
// 0xB9 for 72. Three equal bytes before a different one stay in the literal, while four after a
// literal become a run of their own.
INSTANTIATE_TEST_SUITE_P(
    Rows, PackBitsEncode,
    testing::Values(TEncodeCase{"FiveEqual", Repeat(5, 0), {0xFC, 0x00}},
                    TEncodeCase{"ThreeLiterals", {1, 2, 3}, {0x02, 1, 2, 3}},
                    TEncodeCase{"ShortRunStaysLiteral", {1, 1, 1, 2}, {0x03, 1, 1, 1, 2}},
                    TEncodeCase{"LiteralSplitAt128", Counting(130),
                                Concat({{0x7F}, Counting(128), {0x01, 128, 129}})},
                    TEncodeCase{"RunSplitAt128", Repeat(200, 0x55), {0x81, 0x55, 0xB9, 0x55}},
                    TEncodeCase{"LiteralThenRun", {9, 8, 7, 7, 7, 7}, {0x01, 9, 8, 0xFD, 7}},
                    TEncodeCase{"Empty", {}, {}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct TDecodeCase {
  const char* Name;
  TBytes Coded;
  int Length;
  TBytes Row;      // the first Length bytes of the output
  size_t Consumed; // input position afterwards
  bool Short;      // the data ended before the row was complete
};

class PackBitsDecode : public testing::TestWithParam<TDecodeCase> {};

TEST_P(PackBitsDecode, ProducesTheRowWithinBounds) {
  const auto& C = GetParam();
  TBytes Row(C.Length + 4, 0xEE); // guard bytes after the row stay untouched
  TByteReader Input(C.Coded);
  const int Produced = DecodePackBits(Input, Row.data(), C.Length);
  EXPECT_EQ(Produced, int(C.Row.size()));
  EXPECT_TRUE(std::equal(C.Row.begin(), C.Row.end(), Row.begin()));
  // The position matters because the next row starts there.
  EXPECT_EQ(Input.Position(), C.Consumed);
  EXPECT_EQ(Input.Short(), C.Short);
  for (int I = C.Length; I < C.Length + 4; ++I) EXPECT_EQ(Row[I], 0xEE);
}

// A record longer than the row is consumed whole and its surplus dropped: the literal of four
// takes 5 input bytes though only two are stored. With RowsCarryPosition the second record stays
// unread for the next row.
INSTANTIATE_TEST_SUITE_P(
    Records, PackBitsDecode,
    testing::Values(
        TDecodeCase{
            "NoOpThenLiteral", {0x80, 0x02, 0x41, 0x42, 0x43}, 3, {0x41, 0x42, 0x43}, 5, false},
        TDecodeCase{"RunLongerThanRow", {0xFE, 0x41, 0x00, 0x42}, 2, {0x41, 0x41}, 2, false},
        TDecodeCase{"LiteralLongerThanRow", {0x03, 1, 2, 3, 4, 0x00, 9}, 2, {1, 2}, 5, false},
        TDecodeCase{"RowsCarryPosition", {0x00, 7, 0xFF, 8}, 1, {7}, 2, false},
        TDecodeCase{"TruncatedLiteral", {0x05, 1, 2}, 6, {1, 2}, 3, true},
        TDecodeCase{"TruncatedRun", {0x00, 1, 0xFE}, 4, {1}, 3, true},
        TDecodeCase{"NoData", {}, 3, {}, 0, true},
        TDecodeCase{"OnlyNoOps", {0x80, 0x80}, 1, {}, 2, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(PackBits, RoundTripsRowsOfManyWidths) {
  uint32_t Seed = 99;
  for (int Length : {1, 7, 8, 9, 17, 257, 1000}) {
    TBytes Row(Length);
    for (int I = 0; I < Length; ++I) {
      Seed = Seed * 1664525u + 1013904223u;
      // Groups of five alternate between a constant and noise of 0 to 15, so runs and literals
      // keep meeting within a row.
      Row[I] = (I / 5) % 2 ? uint8_t(Seed >> 28) : uint8_t(I / 10);
    }
    const TBytes Coded = Encode(Row);
    TByteReader Input(Coded);
    TBytes Decoded(Length);
    EXPECT_EQ(DecodePackBits(Input, Decoded.data(), Length), Length);
    EXPECT_EQ(Decoded, Row) << Length;
    EXPECT_EQ(Input.Remaining(), 0u);
  }
}

TEST(PackBits, ShortWriteSetsAbort) {
  TMemoryStream Stream;
  // Ten distinct bytes need a header and ten literals, 11 bytes in all, so a limit of 1 cannot
  // hold them.
  Stream.SetWriteLimit(1);
  bool Aborting = false;
  const TBytes Row = Counting(10);
  EncodePackBits(Row.data(), int(Row.size()), Stream, Aborting);
  EXPECT_TRUE(Aborting);
}

} // namespace
} // namespace vellora
