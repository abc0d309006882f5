#include "imageio/Stream.h"
#include "imageio/lzw/TiffLzw.h"

#include <array>
#include <vector>

namespace vellora {

namespace {

constexpr int ClearCode = 256;
constexpr int EoiCode = 257;
constexpr int FirstFreeCode = 258;
constexpr int MinBits = 9;
constexpr int MaxBits = 12;
// A Clear is due when the next free code would leave no room for the one a
// decoder adds behind the encoder.
constexpr int TableFullCode = (1 << MaxBits) - 2;
constexpr int NoCode = -1;

// Open addressing over (prefix code, byte) keys; a prime above 4096 keeps the
// probes short.
constexpr int HashSize = 9001;

struct TLzwEncoder {
  std::array<int32_t, HashSize> Keys; // prefix << 8 | byte, or -1 when empty
  std::array<uint16_t, HashSize> Codes;
  int NextCode = FirstFreeCode;
  int CodeBits = MinBits;
  int Prefix = NoCode;
  uint32_t BitBuffer = 0;
  int BitCount = 0;
  std::vector<uint8_t> Out;

  TLzwEncoder() { ResetTable(); }

  void ResetTable() {
    Keys.fill(-1);
    NextCode = FirstFreeCode;
    CodeBits = MinBits;
  }

  void PutCode(int Code) {
    BitBuffer = BitBuffer << CodeBits | uint32_t(Code);
    BitCount += CodeBits;
    while (BitCount >= 8) {
      BitCount -= 8;
      Out.push_back(uint8_t(BitBuffer >> BitCount));
    }
    BitBuffer &= (1u << BitCount) - 1;
  }

  // The decoder learns one entry per code it reads; the width grows as soon
  // as the next code could need the wider form (TIFF's early change).
  void CountEntry() {
    ++NextCode;
    if (NextCode == TableFullCode) {
      PutCode(ClearCode);
      ResetTable();
    } else if (NextCode > (1 << CodeBits) - 1) {
      ++CodeBits;
    }
  }

  int Slot(int32_t Key) const {
    int Index = int(uint32_t(Key) % HashSize);
    while (Keys[Index] != -1 && Keys[Index] != Key) Index = Index + 1 == HashSize ? 0 : Index + 1;
    return Index;
  }

  void Encode(const uint8_t* Data, int Length) {
    int P = 0;
    if (Prefix == NoCode && Length > 0) Prefix = Data[P++];
    for (; P < Length; ++P) {
      const int32_t Key = int32_t(Prefix) << 8 | Data[P];
      const int Index = Slot(Key);
      if (Keys[Index] == Key) {
        Prefix = Codes[Index];
        continue;
      }
      PutCode(Prefix);
      Keys[Index] = Key;
      Codes[Index] = uint16_t(NextCode);
      CountEntry();
      Prefix = Data[P];
    }
  }

  void Finish() {
    if (Prefix != NoCode) {
      PutCode(Prefix);
      CountEntry();
      Prefix = NoCode;
    }
    PutCode(EoiCode);
    if (BitCount > 0) Out.push_back(uint8_t(BitBuffer << (8 - BitCount)));
    BitCount = 0;
    BitBuffer = 0;
  }

  void Flush(TStream& Stream, bool& Aborting) {
    if (!Out.empty() && !Stream.WriteAll(Out.data(), Out.size())) Aborting = true;
    Out.clear();
  }
};

} // namespace

void TiffLzwEncode(const uint8_t* Row, int Length, TStream& Stream, void*& State, bool& Aborting) {
  auto* Encoder = static_cast<TLzwEncoder*>(State);
  if (!Row || Length <= 0) {
    if (!Row && Length == 0 && Encoder) {
      Encoder->Finish();
      Encoder->Flush(Stream, Aborting);
      delete Encoder;
      State = nullptr;
    }
    return;
  }
  if (!Encoder) {
    Encoder = new TLzwEncoder;
    State = Encoder;
    Encoder->PutCode(ClearCode);
  }
  Encoder->Encode(Row, Length);
  Encoder->Flush(Stream, Aborting);
}

} // namespace vellora
