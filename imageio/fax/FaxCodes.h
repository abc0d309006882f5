#pragma once
// Shared by the fax decoder and encoder: the code tables and the bit helpers.
// Rows they search have at least RowPadding readable bytes after the last
// pixel byte, so that whole 64-bit words can be loaded anywhere inside a row.

#include <bit>
#include <cstdint>
#include <cstring>

namespace vellora::fax {

inline constexpr int RowPadding = 16;

// Wider rows are refused (left as they are, nothing coded): far beyond any
// page, and it keeps every pixel position clear of int overflow.
inline constexpr int MaxWidth = 1 << 30;

inline bool UsableWidth(int Width) {
  return Width > 0 && Width <= MaxWidth;
}

inline size_t RowBytesFor(int Width) {
  return (size_t(Width) + 7) / 8;
}

enum TCodeKind : uint8_t { ckTerminating, ckMakeUp, ckEol, ckIgnored, ckNoCode };

// One decoded run code: run value (-3 EOL, -1 ignored), length in bits, kind.
struct TRunCode {
  int16_t Run;
  uint8_t Len;
  uint8_t Kind;
};

struct TCodeBits {
  uint16_t Bits; // right-aligned
  uint8_t Len;
};

// The two-dimensional mode codes, numbered as the mode table numbers them.
enum TMode : uint8_t {
  mdFill = 0,
  mdPass = 1,
  mdHorizontal = 2,
  mdVertical0 = 6, // vertical entries 3..9 stand for a1 - b1 = entry - 6
  mdUncompressed2D = 10,
  mdUncompressed1D = 11,
  mdEol = 12,
};

struct TModeCode {
  uint8_t Mode;
  uint8_t Len;
};

inline constexpr int WhiteLookupBits = 12;
inline constexpr int BlackLookupBits = 13;
inline constexpr int ModeLookupBits = 7;
inline constexpr int MaxMakeUp = 2560;

struct TFaxTables {
  // Codes that begin with eight zeros are not in these (see DecodeRun).
  TRunCode White[1 << WhiteLookupBits];
  TRunCode Black[1 << BlackLookupBits];
  // By colour (0 white, 1 black): runs 0..63, and make-up k for run (k + 1) * 64.
  TCodeBits Terminating[2][64];
  TCodeBits MakeUp[2][MaxMakeUp / 64];
  // Mode codes of up to seven bits; Len 0 = look further (six leading zeros).
  TModeCode Modes[1 << ModeLookupBits];
};

const TFaxTables& Tables();

inline uint64_t LoadBigEndian64(const uint8_t* P) {
  uint64_t V;
  std::memcpy(&V, P, 8);
  return __builtin_bswap64(V);
}

// A code that begins with eight zeros: the ignored codes (eight to ten zeros
// and a one), EOL with up to twenty extra zeros, or nothing at all (32 zeros).
inline TRunCode DecodeLongRun(uint64_t Window) {
  const uint32_t Top = uint32_t(Window >> 32);
  if (Top == 0) return {0, 0, ckNoCode};
  const int Zeros = std::countl_zero(Top);
  if (Zeros <= 10) return {-1, uint8_t(Zeros + 1), ckIgnored};
  return {-3, uint8_t(Zeros + 1), ckEol};
}

// Window: the next bits, most significant first, at least 32 of them valid.
inline TRunCode DecodeRun(const TFaxTables& T, int Black, uint64_t Window) {
  if ((Window >> 56) == 0) return DecodeLongRun(Window);
  return Black ? T.Black[Window >> (64 - BlackLookupBits)]
               : T.White[Window >> (64 - WhiteLookupBits)];
}

// First position in From..Limit-1 whose bit equals Bit, else Limit. Bytes up to
// (Limit >> 3) + 8 must be readable.
inline int FindBit(const uint8_t* Row, int From, int Limit, int Bit) {
  const uint64_t Flip = Bit ? 0 : ~uint64_t(0);
  for (int Pos = From; Pos < Limit; Pos = (Pos & ~7) + 64) {
    const uint64_t Word = (LoadBigEndian64(Row + (Pos >> 3)) ^ Flip) << (Pos & 7);
    if (Word) {
      const int Found = Pos + std::countl_zero(Word);
      return Found < Limit ? Found : Limit;
    }
  }
  return Limit;
}

} // namespace vellora::fax
