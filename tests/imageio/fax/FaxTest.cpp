#include "tests/imageio/fax/FaxTestSupport.h"

#include <gtest/gtest.h>
#include <thread>

namespace vellora {
namespace {

using namespace faxtest;

constexpr int MH = 1, G3_1D = 2, G3_2D = 3, G4 = 4;
const std::string Eol = "000000000001";

std::vector<uint8_t> Encode(int Compression, const std::vector<TRow>& Rows, int Width) {
  TMemoryStream Out;
  FaxStripState State;
  bool Aborting = false;
  for (const TRow& Row : Rows) {
    if (Compression == MH) FaxEncodeRowMH(Row.data(), Width, Out, Aborting);
    if (Compression == G3_1D) FaxEncodeRow1D(Row.data(), Width, Out, State, Aborting);
    if (Compression == G3_2D) FaxEncodeRowMR(Row.data(), Width, Out, State, Aborting);
    if (Compression == G4) FaxEncodeRowMMR(Row.data(), Width, Out, State, Aborting);
  }
  if (Compression != MH) FaxFinishStrip(Compression, Out, State, Aborting);
  EXPECT_FALSE(Aborting);
  return Out.Data();
}

struct TDecoded {
  std::vector<TRow> Rows;
  int64_t End = 0; // bit position (bytes for MH) after the last row
};

// Decodes Count rows the way the TIFF reader does, checking that no decoder
// writes past its row or reference line.
TDecoded Decode(int Compression, const std::vector<uint8_t>& Data, int Width, int Count,
                int FillOrder = 1, bool FillBits = false) {
  constexpr uint8_t Guard = 0xA5;
  const size_t RefBytes = size_t(Width + 31) / 32 * 4;
  std::vector<uint8_t> Row(RowBytes(Width) + 8, Guard), Ref(RefBytes + 8, Guard);
  std::fill(Ref.begin(), Ref.begin() + RefBytes, 0xFF);
  TDecoded Out;
  std::span<const uint8_t> Span(Data);
  for (int Y = 0; Y < Count; ++Y) {
    if (Compression == MH) {
      const int Used = FaxDecodeRowMH(Row.data(), Span.subspan(size_t(Out.End)), Width, FillOrder);
      Out.End += Used;
    } else if (Compression == G3_1D) {
      Out.End = FaxDecodeRow1D(Row.data(), Span, Width, FillOrder, Out.End);
    } else {
      Out.End = FaxDecodeRow2D(Row.data(), Span, FillBits, FillOrder, Out.End, Ref.data(), Width);
    }
    Out.Rows.push_back(FromDecoded(Row.data(), Width));
    for (size_t I = RowBytes(Width); I < Row.size(); ++I) EXPECT_EQ(Row[I], Guard);
    for (size_t I = RefBytes; I < Ref.size(); ++I) EXPECT_EQ(Ref[I], Guard);
  }
  return Out;
}

TRow RowOf(int Width, std::initializer_list<std::pair<int, int>> BlackRanges) {
  TRow Row(RowBytes(Width));
  for (auto [From, To] : BlackRanges)
    for (int X = From; X < To; ++X) SetBlack(Row, X);
  return Row;
}

// Exact bits of known rows against the T.4 and T.6 code tables.
struct TCodingCase {
  const char* Name;
  int Compression;
  int Width;
  std::vector<TRow> Rows;
  std::string Bits;
};

class FaxCodingTest : public testing::TestWithParam<TCodingCase> {};

TEST_P(FaxCodingTest, EncodesToTheseBitsAndBack) {
  const TCodingCase& C = GetParam();
  const std::vector<uint8_t> Expected = BytesOf(C.Bits);
  EXPECT_EQ(Encode(C.Compression, C.Rows, C.Width), Expected);
  EXPECT_EQ(Decode(C.Compression, Expected, C.Width, int(C.Rows.size())).Rows, C.Rows);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, FaxCodingTest,
    testing::Values(
        TCodingCase{"OneBlackPixel", MH, 1, {RowOf(1, {{0, 1}})}, "00110101 010"},
        TCodingCase{"WhiteMakeUpAtRowEnd", MH, 64, {RowOf(64, {})}, "11011 00110101"},
        TCodingCase{"Run5000", MH, 5000, {RowOf(5000, {})}, "000000011111 000000011101 10011"},
        TCodingCase{
            "BlackMakeUp", MH, 200, {RowOf(200, {{0, 200}})}, "00110101 000011001001 000101"},
        TCodingCase{"AllWhiteG4", G4, 1728, {RowOf(1728, {})}, "1" + Eol + Eol},
        TCodingCase{"TwoRowG3TwoDimensional",
                    G3_2D,
                    8,
                    {RowOf(8, {}), RowOf(8, {})},
                    Eol + "1 10011" + Eol + "0 1" + Eol},
        TCodingCase{"G3OneDimensionalCarriesBits",
                    G3_1D,
                    8,
                    {RowOf(8, {}), RowOf(8, {{0, 8}})},
                    Eol + "10011" + Eol + "00110101 000101"},
        TCodingCase{"PassAndVertical",
                    G4,
                    16,
                    {RowOf(16, {{2, 4}, {9, 12}}), RowOf(16, {{3, 4}, {13, 14}})},
                    // row 1: H(2 white, 2 black) H(5, 3) V0; row 2: VR1 V0 P VL3 VL2 V0
                    "001 0111 11 001 1100 10 1"
                    "011 1 0001 0000010 000010 1" +
                        Eol + Eol}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(FaxDecodeTest, MhRowOfOneBlackPixelUsesTwoBytes) {
  uint8_t Row = 0;
  EXPECT_EQ(FaxDecodeRowMH(&Row, BytesOf("00110101 010"), 1, 1), 2);
  EXPECT_EQ(Row & 0x80, 0);
}

TEST(FaxDecodeTest, PendingMakeUpIsReadPastTheRowEnd) {
  uint8_t Row[8];
  EXPECT_EQ(FaxDecodeRow1D(Row, BytesOf("11011 00110101 1111"), 64, 1, 0), 13);
}

TEST(FaxDecodeTest, LeadingEolsAndFillZerosChangeNothing) {
  const int Width = 300;
  const auto Rows = TextRows(Width, 12, 7);
  // Each row's exact bits, from the one-dimensional encoder's carried state.
  std::string Plain, WithEols;
  for (size_t I = 0; I < Rows.size(); ++I) {
    TMemoryStream Out;
    FaxStripState State;
    bool Aborting = false;
    FaxEncodeRow1D(Rows[I].data(), Width, Out, State, Aborting);
    std::string Bits = BitsOf(Out.Data(), Out.Data().size() * 8);
    Bits += BitsOf({State.PendingByte}, size_t(State.PendingBits));
    ASSERT_EQ(Bits.substr(0, Eol.size()), Eol);
    Plain += Bits.substr(Eol.size());
    WithEols += std::string(I % 9, '0') + Bits;
  }
  EXPECT_EQ(Decode(G3_1D, BytesOf(Plain), Width, 12).Rows, Rows);
  EXPECT_EQ(Decode(G3_1D, BytesOf(WithEols), Width, 12).Rows, Rows);
}

TEST(FaxDecodeTest, EolEndsARowWithItsCurrentColour) {
  // White 3, then an EOL while black is due: the rest is black.
  EXPECT_EQ(Decode(G3_1D, BytesOf("1000" + Eol), 16, 1).Rows[0], RowOf(16, {{3, 16}}));
  // White 3, black 2, then the EOL while white is due.
  EXPECT_EQ(Decode(G3_1D, BytesOf("1000 11" + Eol), 16, 1).Rows[0], RowOf(16, {{3, 5}}));
}

TEST(FaxDecodeTest, SecondEolEndsTheRowAtOnce) {
  const TDecoded Got = Decode(G3_1D, BytesOf(Eol + Eol + "00110101 000101"), 8, 2);
  EXPECT_EQ(Got.Rows[0], RowOf(8, {}));
  EXPECT_EQ(Got.Rows[1], RowOf(8, {{0, 8}}));
  EXPECT_EQ(Got.End, 24 + 14);
}

TEST(FaxDecodeTest, OneDimensionalRowStopsAtTheEndOfTheData) {
  // White 3, black 2, white 2, then the data ends: the rest stays white.
  const TDecoded Got = Decode(G3_1D, BytesOf("1000 11 0111"), 40, 2);
  EXPECT_EQ(Got.Rows[0], RowOf(40, {{3, 5}}));
  EXPECT_EQ(Got.Rows[1], RowOf(40, {}));
  EXPECT_EQ(Got.End, 16);
}

TEST(FaxDecodeTest, TagSelectsOneOrTwoDimensionalRows) {
  // Row 1 tagged 1: white 2, black 3, white 3. Row 2 tagged 0: VR1 V0 V0.
  const std::string Bits = Eol + "1 0111 10 1000" + Eol + "0 011 1 1";
  const TDecoded Got = Decode(G3_2D, BytesOf(Bits), 8, 2);
  EXPECT_EQ(Got.Rows[0], RowOf(8, {{2, 5}}));
  EXPECT_EQ(Got.Rows[1], RowOf(8, {{3, 5}}));
}

TEST(FaxDecodeTest, UncompressedModeDrawsItsPixels) {
  // Into uncompressed mode; "1" black, "01" white black, "000001" five white,
  // exit "0000001" with the next run white; then V0 on a white line.
  const std::string Bits = "0000001111 1 01 000001 0000001 0 1";
  EXPECT_EQ(Decode(G4, BytesOf(Bits), 16, 1).Rows[0], RowOf(16, {{0, 1}, {2, 3}}));
}

// A zero-length run is still bounded by changing elements: the encoder counts
// them when it codes the next row, so the pixels alone mislead that row.
TEST(FaxDecodeTest, ZeroLengthRunsStayChangingElementsOfTheNextRow) {
  struct TCase {
    const char* Name;
    std::string Bits;
    std::vector<TRow> Rows;
  };
  const int Width = 16;
  const TCase Cases[] = {
      // H(white 0, black 0) V0; then a pass that stops at 0, H(3, 2) V0.
      {"PairAtRowStart",
       "001 00110101 0000110111 1  0001 001 1000 11 1",
       {RowOf(Width, {}), RowOf(Width, {{3, 5}})}},
      // H(3, 2) H(white 0, black 0) V0; then V0, a pass to 5 inside black, VL3 V0.
      {"PairInsideTheRow",
       "001 1000 11 001 00110101 0000110111 1  1 0001 0000010 1",
       {RowOf(Width, {{3, 5}}), RowOf(Width, {{3, 13}})}},
      // H(3, 2) V0; V0 VL2 (a black run of length 0 at 3) V0; a pass to 3, H(2, 1) V0.
      {"ZeroLengthVerticalRun",
       "001 1000 11 1  1 000010 1  0001 001 0111 010 1",
       {RowOf(Width, {{3, 5}}), RowOf(Width, {}), RowOf(Width, {{5, 6}})}},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(Decode(G4, BytesOf(C.Bits + Eol + Eol), Width, int(C.Rows.size())).Rows, C.Rows)
        << C.Name;
  }
  // Right after that white row with its pair at 0, a new strip on an all-white
  // line must not see the pair.
  Decode(G4, BytesOf(Cases[0].Bits), Width, 1);
  EXPECT_EQ(Decode(G4, BytesOf("0001 001 1000 11 1"), Width, 1).Rows[0], RowOf(Width, {}));
}

TEST(FaxDecodeTest, ZeroLengthRunsBeyondAnyRowStayInsideTheDecoder) {
  // Two codes that leave a0 before the row, two that move it on, then more
  // zero-length pairs than a row of width 2 has places for; row 1 is V0 V0 V0.
  // On a fresh thread the working buffers are no larger than width 2 needs.
  std::string Bits = "0000010 0000010 000010 010";
  for (int I = 0; I < 12; ++I) Bits += "001 00110101 0000110111";
  Bits += "1  1 1 1" + Eol + Eol;
  std::thread([&] {
    const std::vector<TRow> Rows(2, RowOf(2, {{0, 1}}));
    EXPECT_EQ(Decode(G4, BytesOf(Bits), 2, 2).Rows, Rows);
  }).join();
}

TEST(FaxDecodeTest, FillBitsBeforeEolsAreSkipped) {
  const int Width = 173;
  const auto Rows = TextRows(Width, 9, 3);
  // The same rows with each EOL moved to end on a byte boundary.
  const auto Data = Encode(G3_2D, Rows, Width);
  const std::string Coded = BitsOf(Data, Data.size() * 8);
  std::string Filled;
  for (size_t At = 0; At < Coded.size();) {
    const size_t Next = Coded.find(Eol, At + 1);
    Filled += Coded.substr(At, Next - At);
    if (Next == std::string::npos) break;
    while ((Filled.size() + Eol.size()) % 8) Filled += '0';
    At = Next;
  }
  EXPECT_EQ(Decode(G3_2D, BytesOf(Filled), Width, 9, 1, true).Rows, Rows);
}

std::vector<uint8_t> BitReversed(std::vector<uint8_t> Data) {
  for (uint8_t& B : Data) {
    uint8_t R = 0;
    for (int I = 0; I < 8; ++I) R |= uint8_t(((B >> I) & 1) << (7 - I));
    B = R;
  }
  return Data;
}

TEST(FaxDecodeTest, FillOrderTwoReadsBitReversedBytes) {
  const int Width = 257;
  const auto Rows = TextRows(Width, 10, 11);
  for (int Compression : {MH, G3_1D, G3_2D, G4}) {
    const auto Data = Encode(Compression, Rows, Width);
    EXPECT_EQ(Decode(Compression, BitReversed(Data), Width, 10, 2).Rows, Rows) << Compression;
  }
}

TEST(FaxDecodeTest, InterleavedStripsDecodeIndependently) {
  // Two pages decoded row by row in turn, as two readers on one thread would.
  const int Width = 300;
  const std::vector<TRow> Rows[2] = {TextRows(Width, 12, 1), TextRows(Width, 12, 2)};
  const std::vector<uint8_t> Data[2] = {Encode(G4, Rows[0], Width), Encode(G4, Rows[1], Width)};
  std::vector<uint8_t> Row(RowBytes(Width)), Ref[2];
  int64_t Pos[2] = {0, 0};
  for (auto& R : Ref) R.assign(size_t(Width + 31) / 32 * 4, 0xFF);
  for (int Y = 0; Y < 12; ++Y) {
    for (int Page = 0; Page < 2; ++Page) {
      Pos[Page] =
          FaxDecodeRow2D(Row.data(), Data[Page], false, 1, Pos[Page], Ref[Page].data(), Width);
      EXPECT_EQ(FromDecoded(Row.data(), Width), Rows[Page][Y]) << Page << " " << Y;
    }
  }
}

TEST(FaxDecodeTest, WiderRowOfTheSameByteCountAfterANarrowOne) {
  // A fresh thread starts with fresh working buffers: first width 1, then 7,
  // which needs more room for its changes but not for its bytes.
  std::thread([] {
    for (int Width : {1, 7, 1, 8}) {
      std::vector<TRow> Rows(3, TRow(1, 0xAA));
      for (TRow& Row : Rows) TrimRow(Row, Width);
      EXPECT_EQ(Decode(G4, Encode(G4, Rows, Width), Width, 3).Rows, Rows) << Width;
    }
  }).join();
}

TEST(FaxEncodeTest, GroupThreeOneDimensionalStripEndsWithoutEol) {
  TMemoryStream Out;
  FaxStripState State;
  bool Aborting = false;
  const TRow Row = RowOf(8, {});
  FaxEncodeRow1D(Row.data(), 8, Out, State, Aborting);
  FaxFinishStrip(G3_2D, Out, State, Aborting);
  EXPECT_EQ(Out.Data(), BytesOf(Eol + "10011"));
}

// Every encoder with its decoder, over widths around byte and word edges.
class FaxRoundTripTest : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(FaxRoundTripTest, RowsComeBackUnchanged) {
  const auto [Compression, Width] = GetParam();
  for (const auto& Rows :
       {RandomRows(Width, 20, uint32_t(Width)), TextRows(Width, 30, uint32_t(Width))}) {
    const auto Data = Encode(Compression, Rows, Width);
    const TDecoded Got = Decode(Compression, Data, Width, int(Rows.size()));
    EXPECT_EQ(Got.Rows, Rows);
    if (Compression == MH) {
      EXPECT_EQ(Got.End, int64_t(Data.size()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllCodings, FaxRoundTripTest,
                         testing::Combine(testing::Values(MH, G3_1D, G3_2D, G4),
                                          testing::Values(1, 7, 8, 9, 17, 257, 1728, 2480)));

TEST(FaxEncodeTest, ShortWriteSetsAborting) {
  const auto Rows = TextRows(1728, 4, 5);
  TMemoryStream Out;
  Out.SetWriteLimit(10);
  FaxStripState State;
  bool Aborting = false;
  for (const TRow& Row : Rows) FaxEncodeRowMMR(Row.data(), 1728, Out, State, Aborting);
  EXPECT_TRUE(Aborting);
}

TEST(FaxEncodeTest, FinishEmptiesTheState) {
  TMemoryStream Out;
  FaxStripState State;
  bool Aborting = false;
  const TRow Row = RowOf(8, {{1, 2}});
  FaxEncodeRowMR(Row.data(), 8, Out, State, Aborting);
  FaxFinishStrip(G3_2D, Out, State, Aborting);
  EXPECT_TRUE(State.RefLine.empty());
  EXPECT_EQ(State.PendingBits, 0);
  // The next strip starts one-dimensional again.
  const size_t Before = Out.Data().size();
  FaxEncodeRowMR(Row.data(), 8, Out, State, Aborting);
  EXPECT_EQ(BitsOf({Out.Data()[Before], Out.Data()[Before + 1]}, 13), Eol + "1");
}

TEST(FaxDecodeTest, GarbageNeverEscapesTheRow) {
  std::mt19937 Rng(99);
  for (int Round = 0; Round < 200; ++Round) {
    std::vector<uint8_t> Data(1 + Rng() % 64);
    for (uint8_t& B : Data) B = uint8_t(Rng() % 4 ? Rng() : 0);
    const int Width = 1 + int(Rng() % 70);
    for (int Compression : {MH, G3_1D, G3_2D, G4})
      Decode(Compression, Data, Width, 8, 1 + Round % 2, Round % 3 == 0);
  }
}

} // namespace
} // namespace vellora
