#include "imageio/lzw/TiffLzw.h"

#include <algorithm>
#include <cstring>
#include <endian.h>
#include <memory>
#include <span>
#include <vector>

namespace vellora {

namespace {

constexpr unsigned ClearCode = 256;
constexpr unsigned EndCode = 257;
constexpr unsigned FirstFreeCode = 258;
constexpr unsigned TableSize = 4096;
constexpr int MinWidth = 9;
constexpr int MaxWidth = 12;
// Output decoded before a Clear that the next strings can no longer name is
// dropped once it grows beyond this.
constexpr size_t KeptHistory = 1 << 16;
constexpr size_t CopyStep = 32;

// Everything a strip's decoding carries from one row to the next. Every
// entry's string lies in the output already (the previous code's string and
// the first byte of the one after it), so the table keeps where it starts and
// how long it is, and a code is one copy.
class TLzwState {
public:
  explicit TLzwState(std::span<const uint8_t> Input)
      : FNextByte(Input.data()), FEndByte(Input.data() + Input.size()),
        FLsbFirst(Input.size() >= 2 && Input[0] == 0 && (Input[1] & 1)) {}

  bool Failed = false;

  // The next Length bytes, or nullptr when the data cannot give them.
  const uint8_t* Row(size_t Length) {
    if (FEnd - FDelivered < Length && !(FLsbFirst ? Fill<true>(Length) : Fill<false>(Length)))
      return nullptr;
    const uint8_t* Out = FOut.get() + FDelivered;
    FDelivered += Length;
    return Out;
  }

private:
  // Decodes until Length bytes wait for delivery. The hot loop keeps the
  // state in locals and checks room once: no code writes more than TableSize
  // bytes, and copies run over by up to 7.
  template <bool LsbFirst> bool Fill(size_t Length) {
    MakeRoom(FDelivered + Length + TableSize + CopyStep);
    uint8_t* Out = FOut.get();
    uint64_t Bits = FBits;
    int Count = FCount, Width = FWidth;
    unsigned Next = FNext;
    size_t End = FEnd, PrevStart = FPrevStart, PrevLength = FPrevLength;
    size_t Wanted = FDelivered + Length;
    unsigned Limit = WidthLimit<LsbFirst>(Width);
    bool Ok = true;
    while (End < Wanted) {
      if (Count < Width) Count = Refill<LsbFirst>(Bits, Count);
      if (Count < Width) {
        Ok = false;
        break;
      }
      unsigned Code;
      if (LsbFirst) {
        Code = unsigned(Bits & ((1u << Width) - 1));
        Bits >>= Width;
      } else {
        Code = unsigned(Bits >> (64 - Width));
        Bits <<= Width;
      }
      Count -= Width;
      const size_t Start = End;
      if (Code < Next && Code >= FirstFreeCode) {
        Copy(Out + End, Out + FOffset[Code], FLength[Code]);
        End += FLength[Code];
      } else if (Code < 256) {
        Out[End++] = uint8_t(Code);
      } else if (Code == ClearCode) {
        Width = MinWidth;
        Limit = WidthLimit<LsbFirst>(Width);
        Next = FirstFreeCode;
        PrevLength = 0;
        const size_t Dropped = Forget(End);
        End -= Dropped;
        Wanted -= Dropped;
        continue;
      } else if (Code == EndCode || !PrevLength || Code > Next) {
        Ok = false;
        break;
      } else {
        // The entry being defined: the previous string and its own first byte.
        Copy(Out + End, Out + PrevStart, PrevLength);
        Out[End + PrevLength] = Out[PrevStart];
        End += PrevLength + 1;
      }
      // Old writers send their Clear late: once the table is full it stays
      // as it is (no 12-bit code could name a further entry).
      if (PrevLength && Next < TableSize) {
        FOffset[Next] = uint32_t(PrevStart);
        FLength[Next] = uint16_t(PrevLength + 1);
        if (++Next >= Limit && Width < MaxWidth) Limit = WidthLimit<LsbFirst>(++Width);
      }
      PrevStart = Start;
      PrevLength = End - Start;
    }
    FBits = Bits;
    FCount = Count;
    FWidth = Width;
    FNext = Next;
    FEnd = End;
    FPrevStart = PrevStart;
    FPrevLength = PrevLength;
    return Ok;
  }

  // Six more bytes at once where the data allow; returns the bits held.
  template <bool LsbFirst> int Refill(uint64_t& Bits, int Count) {
    if (FEndByte - FNextByte >= 8) {
      uint64_t Word;
      std::memcpy(&Word, FNextByte, 8);
      if (LsbFirst)
        Bits |= (le64toh(Word) & 0xFFFFFFFFFFFF) << Count;
      else
        Bits |= be64toh(Word) >> 16 << (16 - Count);
      FNextByte += 6;
      return Count + 48;
    }
    while (Count <= 56 && FNextByte < FEndByte) {
      const uint64_t Byte = *FNextByte++;
      Bits |= LsbFirst ? Byte << Count : Byte << (56 - Count);
      Count += 8;
    }
    return Count;
  }

  // The first code of the next width: TIFF 6.0 writers widen one code early.
  template <bool LsbFirst> static unsigned WidthLimit(int Width) {
    return (1u << Width) - (LsbFirst ? 0 : 1);
  }

  // Whole blocks, running over the string's end into the room kept for it.
  // The source ends at or before the target, so what a block carries past
  // the string's end lands past it too.
  // A block may reach into the target, so it passes through a local.
  static void Copy(uint8_t* To, const uint8_t* From, size_t Length) {
    for (size_t I = 0; I < Length; I += CopyStep) {
      uint8_t Block[CopyStep];
      std::memcpy(Block, From + I, CopyStep);
      std::memcpy(To + I, Block, CopyStep);
    }
  }

  // After a Clear no entry names earlier output: what was delivered goes.
  // Returns the bytes dropped from the front.
  size_t Forget(size_t End) {
    const size_t Dropped = FDelivered;
    if (Dropped < KeptHistory) return 0;
    std::memmove(FOut.get(), FOut.get() + Dropped, End - Dropped);
    FDelivered = 0;
    return Dropped;
  }

  void MakeRoom(size_t Size) {
    if (Size <= FCapacity) return;
    const size_t Capacity = std::max(Size, 2 * FCapacity);
    auto Grown = std::make_unique_for_overwrite<uint8_t[]>(Capacity);
    if (FEnd) std::memcpy(Grown.get(), FOut.get(), FEnd);
    FOut = std::move(Grown);
    FCapacity = Capacity;
  }

  const uint8_t* FNextByte;
  const uint8_t* FEndByte;
  bool FLsbFirst;
  // Look-ahead bits not yet taken as codes: from bit 0 up for the older
  // variant, else from bit 63 down.
  uint64_t FBits = 0;
  int FCount = 0;
  int FWidth = MinWidth;
  unsigned FNext = FirstFreeCode;
  size_t FPrevStart = 0, FPrevLength = 0; // none since the last Clear
  std::unique_ptr<uint8_t[]> FOut;
  size_t FCapacity = 0, FEnd = 0, FDelivered = 0;
  uint32_t FOffset[TableSize];
  uint16_t FLength[TableSize];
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
  const uint8_t* Row = S->Row(size_t(Length));
  S->Failed = !Row;
  return Row;
}

} // namespace vellora
