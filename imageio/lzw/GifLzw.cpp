/*
 * Turns GIF image data into one byte per pixel and back with LZW. Decoding joins the sub-blocks
 * first, then a bit reader feeds codes to a decoder that uses its own output as the dictionary;
 * interlaced rows are put in place last. Encoding walks the rows in stored order and passes codes
 * through a bit writer that cuts them into sub-blocks. Encoder and decoder must widen their codes
 * at the same code in the stream, although the encoder's table runs one entry ahead.
 */
#include "imageio/lzw/GifLzw.h"

#include "imageio/Stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace vellora {

namespace {

constexpr int MaxCodeBits = 12;
constexpr int TableSize = 1 << MaxCodeBits;
// Codes start one bit wider than the minimum code size, so 11 is the largest that stays within 12
// bits.
constexpr int MaxMinCodeSize = 11;

// The data sub-blocks joined; a missing terminator ends them at the stream's end.
std::vector<uint8_t> ReadSubBlocks(TStream& Stream) {
  std::vector<uint8_t> Data;
  uint8_t Block[256];
  for (;;) {
    if (Stream.Read(Block, 1) != 1 || Block[0] == 0) break;
    const size_t Length = Block[0];
    // A short read still yields the bytes that arrived, so a truncated image decodes as far as it
    // can.
    const size_t Got = Stream.Read(Block, Length);
    Data.insert(Data.end(), Block, Block + Got);
    if (Got < Length) break;
  }
  return Data;
}

// Takes codes from the low end of FBuffer, whose lowest FCount bits are valid. Byte 0x8C read 3
// bits at a time gives 4, then 1; the 2 bits left become the low part of the next code. The data
// are not copied and must outlive the reader.
class TLsbBitReader {
public:
  explicit TLsbBitReader(const std::vector<uint8_t>& Data)
      : FNext(Data.data()), FEnd(Data.data() + Data.size()) {}

  // False when fewer than Bits bits are left.
  bool Code(int Bits, unsigned& Out) {
    if (FCount < Bits) Refill();
    if (FCount < Bits) return false;
    Out = unsigned(FBuffer & ((1u << Bits) - 1));
    FBuffer >>= Bits;
    FCount -= Bits;
    return true;
  }

private:
  void Refill() {
    // Six bytes add 48 bits, so with at most 8 held they fit the 64-bit buffer. Near the end of
    // the data, or with more bits held, bytes are added one by one.
    if (FEnd - FNext >= 8 && FCount <= 8) {
      uint64_t Word = 0;
      for (int I = 0; I < 6; ++I) Word |= uint64_t(FNext[I]) << (8 * I);
      FBuffer |= Word << FCount;
      FCount += 48;
      FNext += 6;
      return;
    }
    while (FCount <= 56 && FNext < FEnd) {
      FBuffer |= uint64_t(*FNext++) << FCount;
      FCount += 8;
    }
  }

  const uint8_t* FNext;
  const uint8_t* FEnd;
  uint64_t FBuffer = 0;
  int FCount = 0;
};

// Every entry's string lies in the output already: an entry is the previous
// code's string and the byte that followed it, so the table keeps where that
// run of output starts and how long it is, and a code is one copy.
class TGifDecoder {
public:
  TGifDecoder(int MinCodeSize, uint8_t* Out, size_t Size)
      : FMinCodeSize(MinCodeSize), FClear(1u << MinCodeSize), FOut(Out), FSize(Size) {
    Reset();
  }

  // True when the output was filled before the data ended or went wrong; the
  // bytes not reached are 0 either way.
  bool Run(TLsbBitReader& Bits) {
    const bool Filled = Decode(Bits);
    std::fill(FOut + FPos, FOut + FSize, uint8_t(0));
    return Filled;
  }

private:
  bool Decode(TLsbBitReader& Bits) {
    unsigned Code = 0;
    while (FPos < FSize && Bits.Code(FWidth, Code)) {
      if (Code == FClear) {
        Reset();
      } else if (Code == FClear + 1) {
        // An End code ahead of the last pixel leaves FPos short of FSize, so the image counts as
        // incomplete.
        break;
      } else if (!Emit(Code)) {
        return false;
      }
    }
    return FPos == FSize;
  }

  void Reset() {
    FWidth = FMinCodeSize + 1;
    FNext = FClear + 2;
    // A length of 0 means there is no previous code, so the first code after a Clear defines no
    // entry. Old offsets can stay, since codes from FNext up are never looked up.
    FPrevLength = 0;
  }

  // With a minimum code size of 2 the first free code is 6. Codes 1, 6, 7 then give six bytes of
  // 1: code 6 is not defined yet and becomes 1 1, code 7 likewise 1 1 1. FNext reaches 8 on the
  // last one, so the next code is 4 bits wide.
  bool Emit(unsigned Code) {
    const size_t Start = FPos;
    if (Code < FClear) {
      FOut[FPos++] = uint8_t(Code);
    } else if (Code < FNext) {
      Copy(FOffset[Code], FLength[Code]);
    } else if (Code == FNext && FPrevLength && FNext < TableSize) {
      // The entry being defined: the previous string and its own first byte.
      const size_t From = FPrevStart;
      Copy(From, FPrevLength);
      if (FPos < FSize) FOut[FPos++] = FOut[From];
    } else {
      return false;
    }
    if (FPrevLength && FNext < TableSize) {
      // The current string directly follows the previous one in the output, so one more byte of
      // length takes in its first byte.
      FOffset[FNext] = uint32_t(FPrevStart);
      FLength[FNext] = uint16_t(FPrevLength + 1);
      if (++FNext == (1u << FWidth) && FWidth < MaxCodeBits) ++FWidth;
    }
    FPrevStart = Start;
    FPrevLength = FPos - Start;
    return true;
  }

  // Sources end at or before the output's position, so they never overlap it.
  void Copy(size_t From, size_t Length) {
    // A string reaching beyond the last pixel is cut, never written past the buffer.
    const size_t N = std::min(Length, FSize - FPos);
    std::memcpy(FOut + FPos, FOut + From, N);
    FPos += N;
  }

  int FMinCodeSize;
  unsigned FClear;
  uint8_t* FOut;
  size_t FSize;
  size_t FPos = 0;
  int FWidth = 0;
  unsigned FNext = 0;
  size_t FPrevStart = 0, FPrevLength = 0;
  std::array<uint32_t, TableSize> FOffset{};
  std::array<uint16_t, TableSize> FLength{};
};

void Deinterlace(const uint8_t* Stored, int Height, size_t RowLength, uint8_t* Pixels) {
  std::vector<int> Order(static_cast<size_t>(Height));
  GifInterlacedRows(Height, Order.data());
  for (int I = 0; I < Height; ++I)
    std::memcpy(Pixels + size_t(Order[size_t(I)]) * RowLength, Stored + size_t(I) * RowLength,
                RowLength);
}

class TLsbBitWriter {
public:
  explicit TLsbBitWriter(TStream& Stream) : FStream(Stream) {}

  // Code must fit in Bits, or its upper bits would spoil the next code. Fewer than 8 bits remain
  // buffered on return.
  void Put(unsigned Code, int Bits) {
    FBuffer |= uint64_t(Code) << FCount;
    FCount += Bits;
    while (FCount >= 8) {
      Byte(uint8_t(FBuffer));
      FBuffer >>= 8;
      FCount -= 8;
    }
  }
  void Finish() {
    if (FCount > 0) Byte(uint8_t(FBuffer));
    FCount = 0;
    FlushBlock();
    const uint8_t Terminator = 0;
    FStream.Write(&Terminator, 1);
  }

private:
  void Byte(uint8_t Value) {
    FBlock[1 + FBlockLength++] = Value;
    if (FBlockLength == 255) FlushBlock();
  }
  void FlushBlock() {
    // A block of length 0 would be read as the terminator, so none is written here.
    if (!FBlockLength) return;
    FBlock[0] = uint8_t(FBlockLength);
    FStream.Write(FBlock.data(), FBlockLength + 1);
    FBlockLength = 0;
  }

  TStream& FStream;
  uint64_t FBuffer = 0;
  int FCount = 0;
  std::array<uint8_t, 256> FBlock{};
  size_t FBlockLength = 0;
};

// Open addressing over (prefix code, byte) pairs; the table is cleared long
// before it could fill.
class TGifEncoder {
public:
  TGifEncoder(TLsbBitWriter& Bits, int MinCodeSize)
      : FBits(Bits), FMinCodeSize(MinCodeSize), FClear(1u << MinCodeSize) {
    // This code may reach the stream as soon as a block fills, so the minimum code size byte has
    // to be written before any codes follow.
    FBits.Put(FClear, MinCodeSize + 1);
    Reset();
  }

  // The pending prefix survives between calls, so strings run on from one row to the next.
  void Add(const uint8_t* Pixels, size_t Count) {
    size_t I = 0;
    if (!FHasPrefix && Count) {
      FPrefix = Pixels[I++] & (FClear - 1);
      FHasPrefix = true;
    }
    for (; I < Count; ++I) {
      // Masking keeps a pixel below the Clear code: with 2 bits, 5 becomes 1.
      const unsigned Byte = Pixels[I] & (FClear - 1);
      const uint32_t Key = FPrefix << 8 | Byte;
      // The search ends at the key or at an empty slot, and that empty slot is where the new pair
      // goes below.
      size_t Slot = Hash(Key);
      while (FKeys[Slot] != Empty && FKeys[Slot] != Key) Slot = (Slot + 1) & (HashSize - 1);
      if (FKeys[Slot] == Key) {
        FPrefix = FCodes[Slot];
        continue;
      }
      FBits.Put(FPrefix, FWidth);
      // With all 4096 codes given out the new pair is not stored; the Clear still goes out at 12
      // bits, the width the decoder is using.
      if (FNext == TableSize) {
        FBits.Put(FClear, FWidth);
        Reset();
      } else {
        FKeys[Slot] = Key;
        FCodes[Slot] = uint16_t(FNext);
        // The decoder defines this entry one code later, hence > here against its ==. From 3 bits,
        // both sides use 4 bits from the fourth code after a Clear.
        if (++FNext > (1u << FWidth) && FWidth < MaxCodeBits) ++FWidth;
      }
      FPrefix = Byte;
    }
  }

  void Finish() {
    if (FHasPrefix) {
      FBits.Put(FPrefix, FWidth);
      // The decoder defines one more entry on reading that code.
      if (FNext == (1u << FWidth) && FWidth < MaxCodeBits) ++FWidth;
    }
    FBits.Put(FClear + 1, FWidth);
    FBits.Finish();
  }

private:
  static constexpr size_t HashSize = 8192;
  static constexpr uint32_t Empty = UINT32_MAX;

  // The 32-bit product wraps, and its top 13 bits give a slot from 0 to 8191.
  static size_t Hash(uint32_t Key) { return (Key * 2654435761u >> 19) & (HashSize - 1); }

  void Reset() {
    FKeys.fill(Empty);
    FWidth = FMinCodeSize + 1;
    FNext = FClear + 2;
  }

  TLsbBitWriter& FBits;
  int FMinCodeSize;
  unsigned FClear;
  int FWidth = 0;
  unsigned FNext = 0;
  unsigned FPrefix = 0;
  bool FHasPrefix = false;
  std::array<uint32_t, HashSize> FKeys{};
  std::array<uint16_t, HashSize> FCodes{};
};

} // namespace

// Order needs room for Height entries. Ten rows come out as 0 8, 4, 2 6, 1 3 5 7 9.
void GifInterlacedRows(int Height, int* Order) {
  static constexpr int Start[] = {0, 4, 2, 1}, Step[] = {8, 8, 4, 2};
  int I = 0;
  for (int Pass = 0; Pass < 4; ++Pass)
    for (int Y = Start[Pass]; Y < Height; Y += Step[Pass]) Order[I++] = Y;
}

void GifLzwDecode(TStream& Stream, int Height, int Width, bool Interlaced, uint8_t* Pixels) {
  const int64_t Start = Stream.Position();
  const size_t RowLength = size_t(std::max(Width, 0)), Rows = size_t(std::max(Height, 0));
  const size_t Size = RowLength * Rows;
  uint8_t MinCodeSize = 0;
  const bool HasSize = Stream.Read(&MinCodeSize, 1) == 1;
  // All blocks are consumed before decoding, so on success the stream stands after them even if
  // codes were left over.
  const std::vector<uint8_t> Data = HasSize ? ReadSubBlocks(Stream) : std::vector<uint8_t>();
  bool Complete = false;
  if (MinCodeSize < 1 || MinCodeSize > MaxMinCodeSize) {
    std::fill(Pixels, Pixels + Size, uint8_t(0));
  } else {
    // The decoder copies strings from its earlier output, which must lie in stored order, so
    // interlaced rows cannot be decoded straight into place.
    std::vector<uint8_t> Stored(Interlaced ? Size : 0);
    uint8_t* Out = Interlaced ? Stored.data() : Pixels;
    TLsbBitReader Bits(Data);
    auto Decoder = std::make_unique<TGifDecoder>(MinCodeSize, Out, Size);
    Complete = Decoder->Run(Bits);
    if (Interlaced) Deinterlace(Out, int(Rows), RowLength, Pixels);
  }
  if (!Complete) Stream.Seek(Start);
}

void GifLzwEncode(TStream& Stream, int Height, int Width, int BitsPerPixel, const uint8_t* Pixels,
                  bool Interlaced) {
  // One-bit images use 2, the smallest size GIF allows; Pixels still holds one byte per pixel.
  const int MinCodeSize = std::clamp(BitsPerPixel, 2, 8);
  const uint8_t SizeByte = uint8_t(MinCodeSize);
  Stream.Write(&SizeByte, 1);
  TLsbBitWriter Bits(Stream);
  TGifEncoder Encoder(Bits, MinCodeSize);
  const size_t RowLength = size_t(std::max(Width, 0));
  std::vector<int> Order(size_t(std::max(Height, 0)));
  for (int Y = 0; Y < Height; ++Y) Order[size_t(Y)] = Y;
  if (Interlaced) GifInterlacedRows(Height, Order.data());
  for (int Y : Order) Encoder.Add(Pixels + size_t(Y) * RowLength, RowLength);
  // Without this the last string, the End code and the block terminator would be missing.
  Encoder.Finish();
}

} // namespace vellora
