#pragma once
// The one way decoders read file bytes: never past the end of its data, and
// it remembers that it ran short so a decoder can stop at the next row.

#include <cstdint>
#include <cstring>
#include <span>

namespace vellora {

class TByteReader {
public:
  TByteReader() = default;
  explicit TByteReader(std::span<const uint8_t> Data) : FData(Data) {}

  size_t Position() const { return FPos; }
  size_t Size() const { return FData.size(); }
  size_t Remaining() const { return FData.size() - FPos; }
  bool Short() const { return FShort; }
  std::span<const uint8_t> Data() const { return FData; }

  // Positions beyond the end are refused (and mark the reader short).
  bool Seek(size_t Position) {
    if (Position > FData.size()) {
      FShort = true;
      return false;
    }
    FPos = Position;
    return true;
  }
  bool Skip(size_t Count) { return Count <= Remaining() ? Seek(FPos + Count) : Fail(); }

  uint8_t U8() {
    if (FPos >= FData.size()) return Fail(), 0;
    return FData[FPos++];
  }
  uint16_t U16(bool LittleEndian) {
    uint8_t B[2];
    if (!Read(B, 2)) return 0;
    return LittleEndian ? uint16_t(B[0] | B[1] << 8) : uint16_t(B[0] << 8 | B[1]);
  }
  uint32_t U32(bool LittleEndian) {
    uint8_t B[4];
    if (!Read(B, 4)) return 0;
    return LittleEndian
               ? uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24
               : uint32_t(B[0]) << 24 | uint32_t(B[1]) << 16 | uint32_t(B[2]) << 8 | uint32_t(B[3]);
  }
  uint16_t U16LE() { return U16(true); }
  uint32_t U32LE() { return U32(true); }

  // False, nothing copied and the reader marked short when fewer bytes remain.
  bool Read(void* Out, size_t Count) {
    if (Count > Remaining()) return Fail();
    if (Count) std::memcpy(Out, FData.data() + FPos, Count);
    FPos += Count;
    return true;
  }
  // Copies what is there (at most Count bytes) and returns how many.
  size_t ReadSome(void* Out, size_t Count) {
    size_t N = Count < Remaining() ? Count : Remaining();
    if (N < Count) FShort = true;
    if (N) std::memcpy(Out, FData.data() + FPos, N);
    FPos += N;
    return N;
  }
  // The next Count bytes without copying; empty (and short) when they are not all there.
  std::span<const uint8_t> Take(size_t Count) {
    if (Count > Remaining()) return Fail(), std::span<const uint8_t>();
    auto Out = FData.subspan(FPos, Count);
    FPos += Count;
    return Out;
  }

private:
  bool Fail() {
    FShort = true;
    return false;
  }

  std::span<const uint8_t> FData;
  size_t FPos = 0;
  bool FShort = false;
};

} // namespace vellora
