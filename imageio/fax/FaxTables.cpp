/*
 * Turns the T.4 code words, written as strings of 0s and 1s, into the arrays the fax coder works
 * from: direct lookups for decoding and bits-with-length pairs for encoding. Parse reads one
 * string, the Build functions spread the results over a TFaxTables, and BuildTables runs them for
 * both colours. Tables builds the set on its first call and hands out the same constant object
 * from then on.
 */
#include "imageio/fax/Fax.h"
#include "imageio/fax/FaxCodes.h"

#include <memory>
#include <string_view>

namespace vellora {

namespace fax {

namespace {

// ITU-T T.4 Tables 2 and 3, most significant bit first.
constexpr std::string_view WhiteTerminating[] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};
// Entry K codes a run of (K + 1) * 64 pixels, so 11011 is 64 white pixels and the last entry is
// 1728. The builders rely on this order and on there being 27 entries.
constexpr std::string_view WhiteMakeUp[] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011",
};
constexpr std::string_view BlackTerminating[] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111",
};
constexpr std::string_view BlackMakeUp[] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101",
};
// Runs of 1792 to 2560 pixels in steps of 64, with the same codes for both colours.
constexpr std::string_view ExtendedMakeUp[] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111",
};

// Mode codes of T.4 Table 4 that fit the first lookup.
struct TModeText {
  std::string_view Bits;
  // The plain numbers in ShortModes follow a1 - b1 from -3 (mode 3) to 3 (mode 9), with
  // mdVertical0 in the middle.
  uint8_t Mode;
};
constexpr TModeText ShortModes[] = {
    {"0001", mdPass}, {"001", mdHorizontal}, {"0000010", 3}, {"000010", 4},
    {"010", 5},       {"1", mdVertical0},    {"011", 7},     {"000011", 8},
    {"0000011", 9},
};

// Leading zeros show up only in the length: 0111 gives Bits 7 and Len 4. The longest code has 13
// digits, so 16 bits hold each of them.
TCodeBits Parse(std::string_view Text) {
  uint16_t Bits = 0;
  for (char C : Text) Bits = uint16_t(Bits << 1 | (C == '1'));
  return {Bits, uint8_t(Text.size())};
}

// Every lookup index that begins with the code decodes to it.
template <size_t N>
void Enter(TRunCode (&Lookup)[N], int LookupBits, std::string_view Text, int16_t Run,
           TCodeKind Kind) {
  const TCodeBits Bits = Parse(Text);
  // LookupBits must be no less than the longest code entered, or this shift count goes negative.
  // With 12 lookup bits, 0111 leaves 8 free bits and fills indexes 0x700 to 0x7FF.
  const int Free = LookupBits - Bits.Len;
  const size_t First = size_t(Bits.Bits) << Free;
  for (size_t I = 0; I < (size_t(1) << Free); ++I) Lookup[First + I] = {Run, Bits.Len, Kind};
}

// Indexes that begin with eight zeros stay no-code here: DecodeRun never uses them.
template <size_t N>
void BuildRunLookup(TRunCode (&Lookup)[N], int LookupBits, const std::string_view* Terminating,
                    const std::string_view* MakeUp) {
  for (TRunCode& Code : Lookup) Code = {0, 0, ckNoCode};
  for (int Run = 0; Run < 64; ++Run)
    Enter(Lookup, LookupBits, Terminating[Run], int16_t(Run), ckTerminating);
  for (int K = 0; K < 27; ++K)
    Enter(Lookup, LookupBits, MakeUp[K], int16_t((K + 1) * 64), ckMakeUp);
  // K = 0 is 28 * 64 = 1792, going on from 27 * 64 = 1728 above; the largest run, 40 * 64 = 2560,
  // still fits int16_t.
  for (int K = 0; K < 13; ++K)
    Enter(Lookup, LookupBits, ExtendedMakeUp[K], int16_t((K + 28) * 64), ckMakeUp);
}

// PutRun looks for the make-up code of a run of R pixels at R / 64 - 1, so the extended codes must
// follow the 27 ordinary ones without a gap.
void BuildEncoderCodes(TCodeBits* Terminating, TCodeBits* MakeUpCodes,
                       const std::string_view* TerminatingText,
                       const std::string_view* MakeUpText) {
  for (int Run = 0; Run < 64; ++Run) Terminating[Run] = Parse(TerminatingText[Run]);
  for (int K = 0; K < 27; ++K) MakeUpCodes[K] = Parse(MakeUpText[K]);
  for (int K = 0; K < 13; ++K) MakeUpCodes[27 + K] = Parse(ExtendedMakeUp[K]);
}

void BuildModeLookup(TModeCode (&Modes)[1 << ModeLookupBits]) {
  // The entries that keep this value are those whose index begins with six zeros; the codes in
  // ShortModes cover the other beginnings.
  for (TModeCode& Mode : Modes) Mode = {mdFill, 0};
  for (const TModeText& Text : ShortModes) {
    const TCodeBits Bits = Parse(Text.Bits);
    const int Free = ModeLookupBits - Bits.Len;
    // With 7 lookup bits, 001 leaves 4 free bits and fills indexes 16 to 31.
    for (int I = 0; I < (1 << Free); ++I) Modes[(Bits.Bits << Free) + I] = {Text.Mode, Bits.Len};
  }
}

std::unique_ptr<TFaxTables> BuildTables() {
  auto T = std::make_unique<TFaxTables>();
  BuildRunLookup(T->White, WhiteLookupBits, WhiteTerminating, WhiteMakeUp);
  BuildRunLookup(T->Black, BlackLookupBits, BlackTerminating, BlackMakeUp);
  // Index 0 is white and 1 is black, the numbering Encode1D and Encode2D use for their colours.
  BuildEncoderCodes(T->Terminating[0], T->MakeUp[0], WhiteTerminating, WhiteMakeUp);
  BuildEncoderCodes(T->Terminating[1], T->MakeUp[1], BlackTerminating, BlackMakeUp);
  BuildModeLookup(T->Modes);
  return T;
}

} // namespace

const TFaxTables& Tables() {
  // The language runs this initialisation once even when several threads make the first call
  // together; the others wait for it to end.
  static const std::unique_ptr<TFaxTables> Built = BuildTables();
  return *Built;
}

} // namespace fax

// Builds the tables ahead of time. Calling it is optional, because Tables builds them on demand.
void FaxInitialize() {
  fax::Tables();
}

} // namespace vellora
