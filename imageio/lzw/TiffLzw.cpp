#include "imageio/lzw/TiffLzw.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace vellora {

namespace {

constexpr int ClearCode = 256;
constexpr int EndCode = 257;
constexpr int FirstFreeCode = 258;
constexpr int TableSize = 4096;
constexpr int MinWidth = 9;
constexpr int MaxWidth = 12;

// Everything a strip's decoding carries from one row to the next.
struct TLzwState {
  std::span<const uint8_t> Data;
  size_t BytePos = 0;
  uint64_t Bits = 0; // look-ahead bits not yet taken as codes
  int BitCount = 0;
  bool LsbFirst = false; // the older variant, which also grows the width one code later
  bool Failed = false;

  int Width = MinWidth;
  int NextCode = FirstFreeCode;
  int PrevCode = -1; // none since the last Clear

  // One entry: its string is the string of Prefix followed by Suffix.
  struct TEntry {
    uint16_t Prefix;
    uint16_t Length;
    uint8_t Suffix;
    uint8_t First;
    bool Repeated; // one byte repeated: the white runs of bilevel pages
  };
  TEntry Table[TableSize];

  // The tail of a string that did not fit into the previous row.
  uint8_t Carry[TableSize];
  int CarryPos = 0, CarryEnd = 0;

  std::vector<uint8_t> Row;

  explicit TLzwState(std::span<const uint8_t> Input) : Data(Input) {
    LsbFirst = Input.size() >= 2 && Input[0] == 0 && (Input[1] & 1);
    for (int Code = 0; Code < 256; ++Code) Table[Code] = {0, 1, uint8_t(Code), uint8_t(Code), true};
  }

  void Clear() {
    Width = MinWidth;
    NextCode = FirstFreeCode;
    PrevCode = -1;
  }

  // The next code, or -1 when the data end before it.
  int ReadCode() {
    while (BitCount <= 56 && BytePos < Data.size()) {
      const uint64_t Byte = Data[BytePos++];
      Bits = LsbFirst ? Bits | Byte << BitCount : Bits << 8 | Byte;
      BitCount += 8;
    }
    if (BitCount < Width) return -1;
    const uint64_t Mask = (uint64_t(1) << Width) - 1;
    int Code;
    if (LsbFirst) {
      Code = int(Bits & Mask);
      Bits >>= Width;
    } else {
      Code = int(Bits >> (BitCount - Width) & Mask);
    }
    BitCount -= Width;
    return Code;
  }

  void GrowWidth() {
    const int Limit = (1 << Width) - (LsbFirst ? 0 : 1);
    if (NextCode >= Limit && Width < MaxWidth) ++Width;
  }

  // Writes the string of Code at Out[Pos..]; what passes End goes to Carry.
  void Emit(int Code, uint8_t* Out, int& Pos, int End) {
    const int Len = Table[Code].Length;
    uint8_t* Target = Len <= End - Pos ? Out + Pos : Carry;
    if (Table[Code].Repeated) {
      std::memset(Target, Table[Code].First, Len);
    } else {
      for (int I = Len - 1; I >= 0; --I) {
        const TEntry& E = Table[Code];
        Target[I] = E.Suffix;
        Code = E.Prefix;
      }
    }
    if (Target == Out + Pos) {
      Pos += Len;
      return;
    }
    const int Fits = End - Pos;
    std::memcpy(Out + Pos, Carry, Fits);
    Pos = End;
    CarryPos = Fits;
    CarryEnd = Len;
  }

  void DrainCarry(uint8_t* Out, int& Pos, int End) {
    const int Count = std::min(CarryEnd - CarryPos, End - Pos);
    std::memcpy(Out + Pos, Carry + CarryPos, Count);
    CarryPos += Count;
    Pos += Count;
  }

  // Adds the entry the previous code and the string of Code imply. Old
  // writers send their Clear late: once the table is full it stays as it is
  // (no 12-bit code could name a further entry).
  void AddEntry(int Code) {
    if (NextCode >= TableSize) return;
    const TEntry& Prev = Table[PrevCode];
    const uint8_t Suffix = Code < NextCode ? Table[Code].First : Prev.First;
    Table[NextCode] = {uint16_t(PrevCode), uint16_t(Prev.Length + 1), Suffix, Prev.First,
                       Prev.Repeated && Suffix == Prev.First};
    ++NextCode;
    GrowWidth();
  }

  // Fills Out with End bytes; false when the row cannot be completed.
  bool DecodeRow(uint8_t* Out, int End) {
    int Pos = 0;
    DrainCarry(Out, Pos, End);
    while (Pos < End) {
      const int Code = ReadCode();
      if (Code < 0 || Code == EndCode) return false;
      if (Code == ClearCode) {
        Clear();
        continue;
      }
      if (PrevCode < 0) {
        if (Code >= 256) return false;
      } else {
        if (Code > NextCode) return false;
        AddEntry(Code);
      }
      Emit(Code, Out, Pos, End);
      PrevCode = Code;
    }
    return true;
  }
};

} // namespace

const uint8_t* TiffLzwDecode(const uint8_t* Input, size_t InputLength, int Length, void*& State) {
  auto* S = static_cast<TLzwState*>(State);
  if (!Input && Length == 0) {
    delete S;
    State = nullptr;
    return nullptr;
  }
  if (!Input || Length <= 0) return nullptr;
  if (!S) State = S = new TLzwState(std::span<const uint8_t>(Input, InputLength));
  if (S->Failed) return nullptr;
  if (S->Row.size() != size_t(Length)) S->Row.resize(Length);
  if (!S->DecodeRow(S->Row.data(), Length)) {
    S->Failed = true;
    return nullptr;
  }
  return S->Row.data();
}

} // namespace vellora
