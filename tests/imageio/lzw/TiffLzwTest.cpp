#include "imageio/lzw/TiffLzw.h"

#include "tests/imageio/lzw/LzwTestEncoder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace vellora {
namespace {

using lzwtest::EncodeLzw;
using lzwtest::PackCodes;

// Decodes Data row by row; returns the rows decoded before the first failure.
std::vector<uint8_t> DecodeRows(const std::vector<uint8_t>& Data, int RowLength, int Rows,
                                bool& Failed) {
  std::vector<uint8_t> Out;
  void* State = nullptr;
  Failed = false;
  for (int R = 0; R < Rows; ++R) {
    const uint8_t* Row = TiffLzwDecode(Data.data(), Data.size(), RowLength, State);
    if (!Row) {
      Failed = true;
      break;
    }
    Out.insert(Out.end(), Row, Row + RowLength);
  }
  EXPECT_EQ(TiffLzwDecode(nullptr, 0, 0, State), nullptr);
  EXPECT_EQ(State, nullptr);
  return Out;
}

// Runs and noise, so that strings of every length reach the table.
std::vector<uint8_t> SampleData(size_t Size) {
  std::vector<uint8_t> Data(Size);
  uint32_t Seed = 12345;
  for (size_t I = 0; I < Size; ++I) {
    Seed = Seed * 1664525u + 1013904223u;
    Data[I] = (I / 97) % 3 == 0 ? uint8_t(Seed >> 24) : uint8_t((I / 13) % 7);
  }
  return Data;
}

struct TCodeCase {
  const char* Name;
  std::vector<std::pair<int, int>> Codes;
  int RowLength;
  int Rows;
  std::string Expected; // rows decoded before the stream fails or ends
  bool Fails;
};

class LzwCodeStream : public testing::TestWithParam<TCodeCase> {};

TEST_P(LzwCodeStream, DecodesOrFailsCleanly) {
  const auto& C = GetParam();
  bool Failed = false;
  const auto Out = DecodeRows(PackCodes(C.Codes), C.RowLength, C.Rows, Failed);
  EXPECT_EQ(std::string(Out.begin(), Out.end()), C.Expected);
  EXPECT_EQ(Failed, C.Fails);
}

INSTANTIATE_TEST_SUITE_P(
    HandMade, LzwCodeStream,
    testing::Values(
        TCodeCase{"ClearLiteralsEnd",
                  {{256, 9}, {'A', 9}, {'B', 9}, {258, 9}, {257, 9}},
                  4,
                  1,
                  "ABAB",
                  false},
        // The code being defined (KwKwK) stands for the previous string plus its first byte.
        TCodeCase{"CodeBeingDefined", {{256, 9}, {'A', 9}, {258, 9}, {257, 9}}, 3, 1, "AAA", false},
        // A string longer than the row carries into the next row.
        TCodeCase{"StringAcrossRows",
                  {{256, 9}, {'A', 9}, {'B', 9}, {258, 9}, {260, 9}, {257, 9}},
                  3,
                  2,
                  "ABABAB",
                  false},
        TCodeCase{"NoLeadingClear", {{'X', 9}, {'Y', 9}, {257, 9}}, 2, 1, "XY", false},
        TCodeCase{"UndefinedCode", {{256, 9}, {'A', 9}, {300, 9}, {257, 9}}, 1, 3, "A", true},
        TCodeCase{"TableCodeRightAfterClear", {{256, 9}, {258, 9}, {257, 9}}, 1, 1, "", true},
        TCodeCase{"EndBeforeRowFull", {{256, 9}, {'A', 9}, {257, 9}}, 2, 1, "", true},
        TCodeCase{"DataEndEarly", {{256, 9}, {'A', 9}, {'B', 9}}, 2, 2, "AB", true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(TiffLzw, RoundTripsAcrossWidthsAndClears) {
  const auto Data = SampleData(150000);
  for (bool LsbFirst : {false, true}) {
    for (int RowLength : {7, 1000, 4099}) {
      SCOPED_TRACE(testing::Message() << "lsb " << LsbFirst << " row " << RowLength);
      bool Failed = false;
      const int Rows = int(Data.size() / RowLength);
      const auto Out = DecodeRows(EncodeLzw(Data, LsbFirst), RowLength, Rows, Failed);
      ASSERT_FALSE(Failed);
      EXPECT_TRUE(std::equal(Out.begin(), Out.end(), Data.begin()));
    }
  }
}

// Old writers send Clear only after the table is full: it then stays frozen.
TEST(TiffLzw, FullTableWithoutClearKeepsDecoding) {
  // Every code after the first adds an entry ("AA"); 3838 of them fill the table.
  std::vector<std::pair<int, int>> Codes = {{256, 9}, {'A', 9}};
  int Next = 258, Width = 9;
  for (int I = 0; I < 3900; ++I) {
    Codes.push_back({'A', Width});
    ++Next;
    if (Next >= (1 << Width) - 1 && Width < 12) ++Width;
  }
  Codes.push_back({4095, 12}); // the last entry: "AA"
  Codes.push_back({'B', 12});
  bool Failed = false;
  const auto Out = DecodeRows(PackCodes(Codes), 1, 3901 + 2 + 1, Failed);
  EXPECT_FALSE(Failed);
  EXPECT_EQ(Out.back(), 'B');
  EXPECT_EQ(std::count(Out.begin(), Out.end(), 'A'), 3901 + 2);
}

TEST(TiffLzw, FailureIsFinalAndReleaseIsSafe) {
  const auto Data = PackCodes({{256, 9}, {'A', 9}, {400, 9}, {'B', 9}});
  void* State = nullptr;
  ASSERT_NE(TiffLzwDecode(Data.data(), Data.size(), 1, State), nullptr);
  EXPECT_EQ(TiffLzwDecode(Data.data(), Data.size(), 1, State), nullptr);
  EXPECT_EQ(TiffLzwDecode(Data.data(), Data.size(), 1, State), nullptr);
  TiffLzwDecode(nullptr, 0, 0, State);
  EXPECT_EQ(State, nullptr);
  TiffLzwDecode(nullptr, 0, 0, State); // releasing an empty state is harmless
}

TEST(TiffLzw, EmptyInputFails) {
  void* State = nullptr;
  const uint8_t Nothing = 0;
  EXPECT_EQ(TiffLzwDecode(&Nothing, 0, 4, State), nullptr);
  TiffLzwDecode(nullptr, 0, 0, State);
}

} // namespace
} // namespace vellora
