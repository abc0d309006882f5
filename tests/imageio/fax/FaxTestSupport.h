#pragma once
// Helpers of the fax tests: bit strings, a collecting stream and row makers.

#include "imageio/Stream.h"
#include "imageio/fax/Fax.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vellora::faxtest {

// Bytes of a string of '0' and '1' (anything else ignored), the last byte completed with zeros.
inline std::vector<uint8_t> BytesOf(const std::string& Bits) {
  std::vector<uint8_t> Out;
  int N = 0;
  for (char C : Bits) {
    if (C != '0' && C != '1') continue;
    if (N % 8 == 0) Out.push_back(0);
    if (C == '1') Out.back() |= uint8_t(0x80 >> (N % 8));
    ++N;
  }
  return Out;
}

inline std::string BitsOf(const std::vector<uint8_t>& Bytes, size_t Count) {
  std::string Out;
  for (size_t I = 0; I < Count; ++I) Out += (Bytes[I / 8] >> (7 - I % 8)) & 1 ? '1' : '0';
  return Out;
}

using TRow = std::vector<uint8_t>; // fax polarity, (Width + 7) / 8 bytes

inline int RowBytes(int Width) {
  return (Width + 7) / 8;
}

inline void SetBlack(TRow& Row, int X) {
  Row[X / 8] |= uint8_t(0x80 >> (X % 8));
}

// Clears the bits past Width, which decoders hand out white.
inline void TrimRow(TRow& Row, int Width) {
  if (Width % 8) Row.back() &= uint8_t(0xFF << (8 - Width % 8));
}

inline std::vector<TRow> RandomRows(int Width, int Count, uint32_t Seed) {
  std::mt19937 Rng(Seed);
  std::vector<TRow> Rows(Count, TRow(RowBytes(Width)));
  for (TRow& Row : Rows) {
    for (uint8_t& B : Row) B = uint8_t(Rng());
    TrimRow(Row, Width);
  }
  return Rows;
}

// Rows of strokes that drift a little from row to row, with now and then a
// long run and a row that starts black, as scanned text and rules do.
inline std::vector<TRow> TextRows(int Width, int Count, uint32_t Seed) {
  std::mt19937 Rng(Seed);
  std::vector<std::pair<int, int>> Strokes;
  std::vector<TRow> Rows;
  for (int Y = 0; Y < Count; ++Y) {
    if (Y % 6 == 0) {
      Strokes.clear();
      for (int X = int(Rng() % 5); X < Width; X += 2 + int(Rng() % 40)) {
        const int Len = 1 + int(Rng() % (Rng() % 8 == 0 ? 3000 : 12));
        Strokes.push_back({X, Len});
        X += Len;
      }
    }
    TRow Row(RowBytes(Width));
    for (auto& [X, Len] : Strokes) {
      X = std::max(0, X + int(Rng() % 5) - 2);
      for (int I = X; I < std::min(Width, X + Len); ++I) SetBlack(Row, I);
    }
    Rows.push_back(Row);
  }
  return Rows;
}

// A decoded pf1bw row back in fax polarity.
inline TRow FromDecoded(const uint8_t* Row, int Width) {
  TRow Out(Row, Row + RowBytes(Width));
  for (uint8_t& B : Out) B = uint8_t(~B);
  TrimRow(Out, Width);
  return Out;
}

} // namespace vellora::faxtest
