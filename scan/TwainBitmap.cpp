/*
 * Turns packed DIBs into bitmaps of our own, and those bitmaps into BMP bytes. On the way in,
 * either header kind is parsed into one TDibHeader, Create checks the geometry and allocates, then
 * the colour table and the rows are read. One TByteReader carries its position through these
 * steps, so they must keep their order. On the way out, a 40-byte info header is written whichever
 * kind came in.
 */
#include "scan/TwainBitmap.h"

#include "imageio/ByteReader.h"
#include "imageio/ByteWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vellora {

namespace {

constexpr uint32_t CoreHeaderSize = 12;
constexpr uint32_t InfoHeaderSize = 40;
constexpr uint32_t FileHeaderSize = 14;

bool IsDibBitCount(int BitCount) {
  return BitCount == 1 || BitCount == 4 || BitCount == 8 || BitCount == 24;
}

// Bytes per row, padded to a multiple of four. Ten pixels at 24 bits are 240 bits; (240 + 31) / 32
// is 8, times 4 is 32 bytes, two of them padding.
int64_t StrideOf(int64_t Width, int BitCount) {
  return (BitCount * Width + 31) / 32 * 4;
}

uint32_t ColoursByBitCount(int BitCount) {
  return BitCount <= 8 ? 1u << BitCount : 0;
}

struct TDibHeader {
  uint32_t Size = 0;
  int32_t Width = 0;
  int32_t Height = 0; // negative: rows stored top-down
  int BitCount = 0;
  uint32_t Compression = 0;
  int32_t XPelsPerMeter = 0, YPelsPerMeter = 0;
  uint32_t Colours = 0;
  uint32_t ColourEntrySize = 4;
};

// Sides are unsigned 16-bit values here, so Height cannot be negative and the rows are taken as
// bottom-up. Table entries have three bytes, without the reserved one.
bool ReadCoreHeader(TByteReader& Reader, TDibHeader& Header) {
  Header.Width = Reader.U16LE();
  Header.Height = Reader.U16LE();
  Reader.U16LE();
  Header.BitCount = Reader.U16LE();
  Header.Colours = ColoursByBitCount(Header.BitCount);
  Header.ColourEntrySize = 3;
  return !Reader.Short();
}

bool ReadInfoHeader(TByteReader& Reader, TDibHeader& Header) {
  Header.Width = int32_t(Reader.U32LE());
  Header.Height = int32_t(Reader.U32LE());
  Reader.U16LE();
  Header.BitCount = Reader.U16LE();
  Header.Compression = Reader.U32LE();
  Reader.U32LE();
  Header.XPelsPerMeter = int32_t(Reader.U32LE());
  Header.YPelsPerMeter = int32_t(Reader.U32LE());
  uint32_t Used = Reader.U32LE();
  // A zero count stands for the full table, such as 256 entries at 8 bits.
  Header.Colours = Used ? Used : ColoursByBitCount(Header.BitCount);
  return !Reader.Short();
}

// The header's own size decides its kind; the reader is left at the colour table.
bool ReadDibHeader(TByteReader& Reader, TDibHeader& Header) {
  Header.Size = Reader.U32LE();
  bool Read = Header.Size == CoreHeaderSize   ? ReadCoreHeader(Reader, Header)
              : Header.Size >= InfoHeaderSize ? ReadInfoHeader(Reader, Header)
                                              : false;
  // The seek steps over the extra fields of a header longer than 40 bytes. INT32_MIN is refused
  // because FromPackedDib negates negative heights, and that value has no positive counterpart in
  // 32 bits.
  return Read && Reader.Seek(Header.Size) && Header.Compression == 0 && Header.Colours <= 256 &&
         Header.Height != INT32_MIN;
}

void ReadColourTable(TByteReader& Reader, const TDibHeader& Header, TTwainBitmap& Bitmap) {
  if (Header.BitCount > 8) {
    Reader.Skip(size_t(Header.Colours) * Header.ColourEntrySize);
    return;
  }
  Bitmap.Palette.resize(Header.Colours);
  for (TDibColour& Colour : Bitmap.Palette) {
    Colour.Blue = Reader.U8();
    Colour.Green = Reader.U8();
    Colour.Red = Reader.U8();
    if (Header.ColourEntrySize == 4) Reader.U8();
  }
}

} // namespace

TTwainBitmap::TTwainBitmap(int32_t Width, int32_t Height, int BitCount, int32_t Stride)
    : FWidth(Width), FHeight(Height), FBitCount(BitCount), FStride(Stride),
      FBits(size_t(Stride) * size_t(Height)) {}

std::unique_ptr<TTwainBitmap> TTwainBitmap::Create(int32_t Width, int32_t Height, int BitCount) {
  if (Width < 1 || Height < 1 || Width > MaxSide || Height > MaxSide || !IsDibBitCount(BitCount))
    return nullptr;
  int64_t Stride = StrideOf(Width, BitCount);
  // At 65535 by 65535, one bit per pixel needs 8192 * 65535 bytes, about 512 MB, and passes; 24
  // bits need about 12 GB and do not. That product needs the 64-bit type.
  if (Stride * Height > MaxPixelBytes) return nullptr;
  try {
    return std::unique_ptr<TTwainBitmap>(
        new TTwainBitmap(Width, Height, BitCount, int32_t(Stride)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<TTwainBitmap> TTwainBitmap::FromPackedDib(std::span<const uint8_t> Block) {
  TByteReader Reader(Block);
  TDibHeader Header;
  if (!ReadDibHeader(Reader, Header)) return nullptr;
  bool TopDown = Header.Height < 0;
  auto Bitmap = Create(Header.Width, TopDown ? -Header.Height : Header.Height, Header.BitCount);
  if (!Bitmap) return nullptr;
  ReadColourTable(Reader, Header, *Bitmap);
  std::span<const uint8_t> Rows = Reader.Take(Bitmap->FBits.size());
  // One check covers both the colour table and the rows, before a bitmap with unwritten pixels
  // could be returned.
  if (Reader.Short()) return nullptr;
  Bitmap->XPelsPerMeter = Header.XPelsPerMeter;
  Bitmap->YPelsPerMeter = Header.YPelsPerMeter;
  for (int32_t Row = 0; Row < Bitmap->FHeight; ++Row) {
    // Row 0 of a top-down DIB is the top of the image, which is last in our memory: with height 3,
    // rows 0, 1, 2 go to 2, 1, 0.
    int32_t Stored = TopDown ? Bitmap->FHeight - 1 - Row : Row;
    std::memcpy(Bitmap->FBits.data() + size_t(Stored) * Bitmap->FStride,
                Rows.data() + size_t(Row) * Bitmap->FStride, size_t(Bitmap->FStride));
  }
  return Bitmap;
}

// Row must not be negative and Offset must not exceed the stride. With 10 rows and Row 7, the rest
// of memory row 2 is cleared, then memory rows 0 and 1, which are image rows 9 and 8.
void TTwainBitmap::ClearFrom(int32_t Row, size_t Offset) {
  if (Row >= FHeight) return;
  std::memset(TopDownRow(Row) + Offset, 0, size_t(FStride) - Offset);
  // The rows below it in the image are the ones before it in memory.
  std::memset(FBits.data(), 0, size_t(FHeight - 1 - Row) * size_t(FStride));
}

std::vector<uint8_t> TTwainBitmap::BmpFile() const {
  uint32_t TableSize = uint32_t(Palette.size()) * 4;
  // With 256 colours the pixels start at 14 + 40 + 1024 = 1078.
  uint32_t BitsOffset = FileHeaderSize + InfoHeaderSize + TableSize;
  std::vector<uint8_t> Out;
  Out.reserve(BitsOffset + FBits.size());
  Out.push_back('B');
  Out.push_back('M');
  PutLe32(Out, uint32_t(BitsOffset + FBits.size()));
  PutLe32(Out, 0);
  PutLe32(Out, BitsOffset);
  PutLe32(Out, InfoHeaderSize);
  PutLe32(Out, uint32_t(FWidth));
  PutLe32(Out, uint32_t(FHeight));
  PutLe16(Out, 1);
  PutLe16(Out, uint32_t(FBitCount));
  PutLe32(Out, 0);
  PutLe32(Out, uint32_t(FBits.size()));
  PutLe32(Out, uint32_t(XPelsPerMeter));
  PutLe32(Out, uint32_t(YPelsPerMeter));
  PutLe32(Out, uint32_t(Palette.size()));
  PutLe32(Out, 0);
  for (const TDibColour& Colour : Palette)
    Out.insert(Out.end(), {Colour.Blue, Colour.Green, Colour.Red, uint8_t(0)});
  Out.insert(Out.end(), FBits.begin(), FBits.end());
  return Out;
}

} // namespace vellora
