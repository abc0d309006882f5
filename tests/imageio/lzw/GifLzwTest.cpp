// The GIF LZW coder: hand-made code sequences, the table's limits, damaged
// data and round trips through the encoder.

#include "imageio/lzw/GifLzw.h"

#include "LzwTestEncoder.h"
#include "imageio/Stream.h"

#include <gtest/gtest.h>
#include <random>

namespace vellora {
namespace {

using lzwtest::PackCodes;

// Minimum code size byte, the data in sub-blocks of at most BlockSize bytes, terminator.
std::vector<uint8_t> ImageData(int MinCodeSize, const std::vector<uint8_t>& Data,
                               size_t BlockSize = 255) {
  std::vector<uint8_t> Out{uint8_t(MinCodeSize)};
  for (size_t I = 0; I < Data.size(); I += BlockSize) {
    // The last block takes what is left, so 250 bytes with BlockSize 100 give blocks of 100, 100
    // and 50. BlockSize must lie in 1 to 255: the length has to fit one byte, and a length of 0
    // would read as the terminator. Empty Data writes no block at all.
    const size_t N = std::min(BlockSize, Data.size() - I);
    Out.push_back(uint8_t(N));
    Out.insert(Out.end(), Data.begin() + long(I), Data.begin() + long(I + N));
  }
  Out.push_back(0);
  return Out;
}

struct TDecoded {
  std::vector<uint8_t> Pixels;
  int64_t EndPosition = 0;
};

TDecoded Decode(std::vector<uint8_t> File, int Width, int Height, bool Interlaced = false) {
  // One byte follows the image data, so an end position equal to the size of the caller's File
  // shows that the decoder stopped right behind the terminator.
  File.push_back(0x3B);
  TMemoryStream Stream(File.data(), File.size());
  TDecoded Out;
  // The fill makes a pixel that the decoder never wrote show up as 0xEE, so the zeros expected
  // after damaged data must have been written by the decoder.
  Out.Pixels.assign(size_t(Width) * size_t(Height), 0xEE);
  // Height comes before Width here, the reverse of this helper's own parameters.
  GifLzwDecode(Stream, Height, Width, Interlaced, Out.Pixels.data());
  Out.EndPosition = Stream.Position();
  return Out;
}

TEST(GifLzwDecode, HandMadeCodesIncludingTheEntryBeingDefined) {
  // Min code size 2: Clear 4, End 5, first free 6. Code 6 right after 1 is
  // the entry being defined (1 1); 7 is then (1 1 1), read with 3 bits
  // until the table reaches 8 entries, then with 4.
  const auto Data = PackCodes({{4, 3}, {1, 3}, {6, 3}, {7, 3}, {2, 4}, {0, 4}, {5, 4}}, true);
  const auto File = ImageData(2, Data);
  const auto D = Decode(File, 8, 1);
  // The codes 1, 6, 7, 2 and 0 give 1, 2, 3, 1 and 1 pixels, which fills the row of 8 exactly.
  EXPECT_EQ(D.Pixels, (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 2, 0}));
  EXPECT_EQ(D.EndPosition, int64_t(File.size()));
}

TEST(GifLzwDecode, KeepsAFullTableWithoutClear) {
  // Fill the table with pairs of 0, then keep sending 12-bit codes: the
  // decoder must neither grow past 12 bits nor define entries.
  std::vector<std::pair<int, int>> Codes{{4, 3}};
  std::vector<uint8_t> Expected;
  int Next = 6, Width = 3;
  Codes.push_back({0, Width});
  Expected.push_back(0);
  while (Next < 4096) {
    Codes.push_back({0, Width});
    Expected.push_back(0);
    // The width grows as soon as the next free code needs another bit: Next going from 7 to 8
    // moves from 3 to 4 bits. At 4096 it stays at 12.
    if (++Next == (1 << Width) && Width < 12) ++Width;
  }
  // Code 6 was the first entry defined, the pair 0 0. Getting two zeros for it now shows that
  // nothing has overwritten the table since.
  for (int Code : {3, 6, 3}) {
    Codes.push_back({Code, 12});
    Expected.insert(Expected.end(), Code == 6 ? 2 : 1, uint8_t(Code == 6 ? 0 : 3));
  }
  Codes.push_back({5, 12});
  // Sub-blocks of 100 bytes make codes straddle a block boundary: the first one, at bit 800, falls
  // in the middle of an 8-bit code.
  const auto File = ImageData(2, PackCodes(Codes, true), 100);
  const auto D = Decode(File, int(Expected.size()), 1);
  EXPECT_EQ(D.Pixels, Expected);
  EXPECT_EQ(D.EndPosition, int64_t(File.size()));
}

TEST(GifLzwDecode, InterlacedRowsComeOutInRowOrder) {
  int Order[10];
  GifInterlacedRows(10, Order);
  // Position in the list is the order in the file, the value is the image row. The four passes are
  // 0 8, then 4, then 2 6, then the odd rows.
  EXPECT_EQ(std::vector<int>(Order, Order + 10), (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
}

struct TDamage {
  const char* Name;
  std::vector<uint8_t> File;
  std::vector<uint8_t> Pixels; // what a 4-pixel image gets
};

class GifLzwDamage : public testing::TestWithParam<TDamage> {};

TEST_P(GifLzwDamage, KeepsWhatWasDecodedAndPutsTheStreamBack) {
  const auto D = Decode(GetParam().File, 4, 1);
  EXPECT_EQ(D.Pixels, GetParam().Pixels);
  // After damage the stream has to be back where decoding began, while intact data leaves it
  // behind the terminator.
  EXPECT_EQ(D.EndPosition, 0);
}

// After Clear and one literal the next free code is 6, so 7 is undefined; right after Clear even 6
// is. Two 3-bit codes fit in one byte, hence the [0]: 2 and 3 pack to 2 + (3 << 3) = 26. The
// length bytes 5 and 200 promise more data than the file holds.
INSTANTIATE_TEST_SUITE_P(
    Table, GifLzwDamage,
    testing::Values(
        TDamage{
            "UndefinedCode", ImageData(2, PackCodes({{4, 3}, {1, 3}, {7, 3}}, true)), {1, 0, 0, 0}},
        TDamage{
            "CodeBeforeAnyString", ImageData(2, PackCodes({{4, 3}, {6, 3}}, true)), {0, 0, 0, 0}},
        TDamage{
            "EndCodeEarly", ImageData(2, PackCodes({{2, 3}, {3, 3}, {5, 3}}, true)), {2, 3, 0, 0}},
        TDamage{
            "DataEndWithoutTerminator", {2, 5, PackCodes({{2, 3}, {3, 3}}, true)[0]}, {2, 3, 0, 0}},
        TDamage{
            "SubBlockRunsPastTheEnd", {2, 200, PackCodes({{1, 3}, {1, 3}}, true)[0]}, {1, 1, 0, 0}},
        TDamage{"MinimumCodeSizeTooLarge", {12, 1, 0xFF, 0}, {0, 0, 0, 0}},
        TDamage{"MinimumCodeSizeZero", {0, 1, 0xFF, 0}, {0, 0, 0, 0}},
        TDamage{"NoDataAtAll", {}, {0, 0, 0, 0}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct TRoundTrip {
  const char* Name;
  int Bits, Width, Height;
  bool Interlaced;
  int Pattern; // 0 noise, 1 flat, 2 gradient
};

class GifLzwRoundTrip : public testing::TestWithParam<TRoundTrip> {};

TEST_P(GifLzwRoundTrip, DecodesWhatItEncoded) {
  const auto& P = GetParam();
  std::mt19937 Random(7);
  std::vector<uint8_t> Pixels(size_t(P.Width) * size_t(P.Height));
  // The mask keeps each value within Bits, so that it is a valid literal code. In the gradient
  // with width 257, pixel 260 gets 3 / 3 + 1 = 2.
  for (size_t I = 0; I < Pixels.size(); ++I)
    Pixels[I] = uint8_t(P.Pattern == 0   ? Random()
                        : P.Pattern == 1 ? 1
                                         : I % size_t(P.Width) / 3 + I / size_t(P.Width)) &
                ((1 << P.Bits) - 1);
  TMemoryStream Out;
  GifLzwEncode(Out, P.Height, P.Width, P.Bits, Pixels.data(), P.Interlaced);
  const auto File = std::vector<uint8_t>(Out.Contents().begin(), Out.Contents().end());
  const auto D = Decode(File, P.Width, P.Height, P.Interlaced);
  EXPECT_TRUE(D.Pixels == Pixels);
  EXPECT_EQ(D.EndPosition, int64_t(File.size()));
}

// The 60000 noise pixels far exceed the 3838 entries free for 8-bit data, so the table fills
// repeatedly. In the flat image each new string can be one pixel longer than the last, passing a
// thousand pixels within 700000.
INSTANTIATE_TEST_SUITE_P(Table, GifLzwRoundTrip,
                         testing::Values(TRoundTrip{"OnePixel", 1, 1, 1, false, 0},
                                         TRoundTrip{"Bilevel", 1, 37, 29, false, 0},
                                         TRoundTrip{"FourBitsInterlaced", 4, 50, 23, true, 0},
                                         TRoundTrip{"EightBitNoiseClears", 8, 300, 200, false, 0},
                                         TRoundTrip{"FlatLongStrings", 8, 1000, 700, false, 1},
                                         TRoundTrip{"GradientInterlaced", 8, 257, 131, true, 2},
                                         TRoundTrip{"SevenBits", 7, 64, 64, false, 0}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace vellora
