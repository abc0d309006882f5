#pragma once
// A plain TIFF LZW encoder for building test data, and a packer of hand-made
// code sequences; both independent of the product's coders.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace vellora::lzwtest {

// Packs codes into bytes, most significant bit first (or least significant
// bit first for the old variant), with the given widths.
inline std::vector<uint8_t> PackCodes(const std::vector<std::pair<int, int>>& CodesAndWidths,
                                      bool LsbFirst = false) {
  std::vector<uint8_t> Out;
  uint64_t Bits = 0;
  int Count = 0;
  for (auto [Code, Width] : CodesAndWidths) {
    if (LsbFirst) {
      Bits |= uint64_t(Code) << Count;
      Count += Width;
      while (Count >= 8) {
        Out.push_back(uint8_t(Bits));
        Bits >>= 8;
        Count -= 8;
      }
    } else {
      Bits = Bits << Width | uint64_t(Code);
      Count += Width;
      while (Count >= 8) {
        Out.push_back(uint8_t(Bits >> (Count - 8)));
        Count -= 8;
      }
    }
  }
  if (Count > 0) Out.push_back(uint8_t(LsbFirst ? Bits : Bits << (8 - Count)));
  return Out;
}

// Codes Data as one strip: Clear first, Clear again before the table fills,
// EndOfInformation last. The width grows once the table passes the largest
// code of the current width (one code later in the old LsbFirst variant); a
// decoder, one entry behind, sees this as growing one code early.
inline std::vector<uint8_t> EncodeLzw(const std::vector<uint8_t>& Data, bool LsbFirst = false) {
  std::vector<std::pair<int, int>> Codes;
  std::map<std::pair<int, uint8_t>, int> Table;
  int Next = 258, Width = 9;
  auto Grow = [&] {
    const int Limit = (1 << Width) + (LsbFirst ? 1 : 0);
    if (Next >= Limit && Width < 12) ++Width;
  };
  Codes.push_back({256, Width});
  int Prefix = -1;
  for (uint8_t Byte : Data) {
    if (Prefix < 0) {
      Prefix = Byte;
      continue;
    }
    auto Found = Table.find({Prefix, Byte});
    if (Found != Table.end()) {
      Prefix = Found->second;
      continue;
    }
    Codes.push_back({Prefix, Width});
    Table[{Prefix, Byte}] = Next++;
    Grow();
    Prefix = Byte;
    if (Next >= 4093) {
      Codes.push_back({256, Width});
      Table.clear();
      Next = 258;
      Width = 9;
    }
  }
  if (Prefix >= 0) {
    Codes.push_back({Prefix, Width});
    ++Next;
    Grow();
  }
  Codes.push_back({257, Width});
  return PackCodes(Codes, LsbFirst);
}

} // namespace vellora::lzwtest
