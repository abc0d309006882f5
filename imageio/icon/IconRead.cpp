/*
 * Decodes one image of an icon or cursor directory into a bitmap and an 8-bit transparency mask.
 * Both public readers fetch the file's bytes and meet in ReadDirectoryImage, which picks the entry
 * and hands it to the PNG reader or to PrepareImage and then Decode; TKind carries what differs
 * between the formats. PrepareImage must succeed before Decode runs, because the row code relies
 * on its check that the colour rows lie inside the data. Failures are reported through Progress,
 * while the return value stays the number of entries once the directory has been read.
 */
#include "imageio/ByteReader.h"
#include "imageio/Sniff.h"
#include "imageio/bmp/Bmp.h"
#include "imageio/bmp/BmpFormat.h"
#include "imageio/icon/Icon.h"
#include "imageio/png/Png.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vellora {

namespace {

// ReadImageHeader consumes exactly ImageHeaderSize bytes before it looks for bit-field masks; the
// two constants must change together with the reads.
constexpr size_t DirectoryHeaderSize = 6, EntrySize = 16, ImageHeaderSize = 40;
// Beyond this the entry's size byte is trusted over a header that disagrees.
constexpr int64_t HeaderSizeLimit = 2048;

struct TEntry {
  // A zero side means the entry does not say, and the image header's size is used instead.
  uint8_t Width = 0, Height = 0, ColorCount = 0;
  uint16_t Planes = 0, BitCount = 0; // a cursor's hot spot
  uint32_t Size = 0, Offset = 0;
};

struct TImageHeader {
  // Height counts the colour rows and the mask rows together, so a 32-pixel icon has 64 here and
  // the size functions halve it.
  int64_t Width = 0, Height = 0;
  uint16_t BitCount = 0;
  uint32_t Compression = biRgb;
  int32_t PelsX = 0, PelsY = 0;
  uint32_t Size = 0;
  std::array<uint32_t, 3> Masks = Bmp16BitMasks; // red, green, blue of 16-bit pixels
};

// What the two readers differ in.
struct TKind {
  // Prefixes each failure message, as in "icon: entry 2 gives no bit count".
  const char* Name;
  bool Cursor;
};

// The file's bytes and where in the stream they begin.
struct TImageSource {
  TStream& Stream;
  // Entry offsets count from here, so a seek in Stream adds Start while an index into Data does
  // not.
  int64_t Start;
  // A view that owns nothing: the bytes behind it must outlive the whole read.
  std::span<const uint8_t> Data;
};

// One image of the directory, ready to decode.
struct TIconImage {
  int Width = 0, Height = 0, Bits = 0;
  std::array<TBgr, 256> Lut{}; // indices the file gives no colour stay black
  TBmpBitFields Fields{Bmp16BitMasks};
  size_t RowsAt = 0; // where the colour rows begin
  // The colour that masked pixels of indexed images take in the bitmap.
  TBgr Background;
};

// Advances the reader by exactly EntrySize bytes, the fourth of them reserved and dropped, so
// successive calls walk the directory.
TEntry ReadEntry(TByteReader& Reader) {
  TEntry E;
  E.Width = Reader.U8();
  E.Height = Reader.U8();
  E.ColorCount = Reader.U8();
  Reader.U8();
  E.Planes = Reader.U16LE();
  E.BitCount = Reader.U16LE();
  E.Size = Reader.U32LE();
  E.Offset = Reader.U32LE();
  return E;
}

// Leaves the reader at the colour table. Missing bytes are not reported here; the caller asks
// Reader.Short() once afterwards.
TImageHeader ReadImageHeader(TByteReader& Reader) {
  TImageHeader H;
  H.Size = Reader.U32LE();
  // The cast keeps the sign through the widening: 0xFFFFFFFF becomes -1, not 4294967295, and a
  // size taken from it fails the test for at least one pixel.
  H.Width = int32_t(Reader.U32LE());
  H.Height = int32_t(Reader.U32LE());
  Reader.U16LE();
  H.BitCount = Reader.U16LE();
  H.Compression = Reader.U32LE();
  Reader.Skip(4);
  H.PelsX = int32_t(Reader.U32LE());
  H.PelsY = int32_t(Reader.U32LE());
  Reader.Skip(8);
  // Bit-field masks end a later header version, or follow the plain one; the
  // colour table comes after both.
  const bool BitFields = H.Compression == biBitFields || H.Compression == biAlphaBitFields;
  if (BitFields)
    for (uint32_t& Mask : H.Masks) Mask = Reader.U32LE();
  // 40 bytes, or 52 with three masks. A header of Size 108 with masks skips 56 more; a plain one
  // of 40 with biAlphaBitFields skips only the 4 bytes of the alpha mask that follows the other
  // three.
  const size_t Read = ImageHeaderSize + (BitFields ? sizeof H.Masks : 0);
  if (H.Size > Read)
    Reader.Skip(H.Size - Read);
  else if (H.Compression == biAlphaBitFields)
    Reader.Skip(4);
  return H;
}

// Turns a colour count into a depth, rounding down: 16 gives 4, 2 gives 1, and both 1 and 0 give
// 0.
int HighestBit(uint32_t Value) {
  return Value ? int(std::bit_width(Value)) - 1 : 0;
}

// Converts pixels per metre to pixels per inch: 3780 gives 37.8 * 2.54 = 96.01, rounded to 96.
// Zero and negative values mean no resolution and take the default.
int DpiOf(int32_t PelsPerMetre, int Default) {
  return PelsPerMetre < 1 ? Default : int(std::lround(PelsPerMetre / 100.0 * 2.54));
}

// Takes the reader by value, so the caller's stays at the first entry. At most 16 entries are
// recorded, with their size bytes as stored: a 0 is not resolved from the image header.
void FillIcoSizes(TByteReader Reader, int Count, TIOParams& Params) {
  Params.IcoSizes = {};
  Params.IcoBitCounts = {};
  for (int I = 0; I < std::min(Count, 16); ++I) {
    const TEntry E = ReadEntry(Reader);
    Params.IcoSizes[I] = {E.Width, E.Height};
    // Without a bit count, 16 colours give 4 bits; with no colour count either, 24 is assumed.
    Params.IcoBitCounts[I] = E.BitCount ? E.BitCount : E.ColorCount ? HighestBit(E.ColorCount) : 24;
  }
}

// Rows are padded to whole 32-bit words: 33 pixels of 1 bit take 8 bytes, 17 pixels of 24 bits
// take 52 rather than 51.
size_t RowBytes(int64_t Width, int Bits) {
  return size_t((Width * Bits + 31) / 32 * 4);
}

// Icons: the entry's size, or the header's where the entry's byte is 0 or,
// for plausible headers, where it disagrees (a 256-pixel side fits no byte).
void SizeIcon(const TEntry& E, const TImageHeader& H, int64_t& Width, int64_t& Height) {
  Width = E.Width ? E.Width : H.Width;
  Height = E.Height ? E.Height : H.Height / 2;
  // A disagreeing width replaces both sides: an entry of 32 x 32 over a header of 48 x 96 gives 48
  // x 48, but with a header width of 4096 the entry's 32 x 32 stays.
  if (E.Width && E.Width != H.Width && H.Width < HeaderSizeLimit && H.Height < HeaderSizeLimit) {
    Width = H.Width;
    Height = H.Height / 2;
  }
}

// Unlike an icon's, a cursor's non-zero size bytes win without being compared with the header.
void SizeCursor(const TEntry& E, const TImageHeader& H, int64_t& Width, int64_t& Height) {
  Width = E.Width ? E.Width : H.Width;
  Height = E.Height ? E.Height : H.Height / 2;
}

// Pixels of one row from indices; masked pixels take the background.
template <typename TIndexOf>
void PaintIndexedRow(const TIconImage& I, const uint8_t* MaskRow, uint8_t* Out, uint8_t* Alpha,
                     TIndexOf IndexOf) {
  // IndexOf must stay below 256, the size of Lut. Alpha is written only where a pixel is masked,
  // so the caller has to fill it with 255 first.
  for (int X = 0; X < I.Width; ++X) {
    const bool Masked = MaskRow && (MaskRow[X >> 3] >> (7 - (X & 7)) & 1);
    const TBgr C = Masked ? I.Background : I.Lut[IndexOf(X)];
    Out[3 * X] = C.B;
    Out[3 * X + 1] = C.G;
    Out[3 * X + 2] = C.R;
    if (Masked && Alpha) Alpha[X] = 0;
  }
}

void PaintBilevelRow(const TIconImage& I, const uint8_t* MaskRow, uint8_t* Out, uint8_t* Alpha) {
  if (!MaskRow) return;
  // Out already holds the copied colour bits, and a masked pixel shows background XOR colour.
  // White is all ones, so the bit flips; any other background counts as black, which leaves the
  // bit as it is.
  const bool White = I.Background.B == 255 && I.Background.G == 255 && I.Background.R == 255;
  for (int X = 0; X < I.Width; ++X) {
    const uint8_t Bit = uint8_t(0x80 >> (X & 7));
    if (!(MaskRow[X >> 3] & Bit)) continue;
    if (White) Out[X >> 3] ^= Bit;
    if (Alpha) Alpha[X] = 0;
  }
}

void DecodeRow(const TIconImage& I, std::span<const uint8_t> Data, int Stored, uint8_t* Out,
               uint8_t* Alpha) {
  // All the colour rows come first, then all the mask rows, each block with its own padding. For
  // 32 x 32 pixels of 4 bits a colour row takes 16 bytes and a mask row 4, so stored row 1 lies at
  // RowsAt + 16 and its mask at RowsAt + 512 + 4.
  const size_t ColourRow = RowBytes(I.Width, I.Bits), MaskRow = RowBytes(I.Width, 1);
  const size_t RowAt = I.RowsAt + size_t(Stored) * ColourRow;
  const size_t MaskAt = I.RowsAt + size_t(I.Height) * ColourRow + size_t(Stored) * MaskRow;
  // Needs no bounds test, since PrepareImage has checked that the whole colour block is present;
  // the mask block was not checked there, hence the test below.
  const uint8_t* In = Data.data() + RowAt;
  // Masks of a file that ends early stay opaque where they are missing.
  const uint8_t* Mask = MaskAt + MaskRow <= Data.size() ? Data.data() + MaskAt : nullptr;
  switch (I.Bits) {
  case 1:
    std::memcpy(Out, In, size_t(I.Width + 7) / 8);
    PaintBilevelRow(I, Mask, Out, Alpha);
    break;
  case 2:
    // The leftmost pixel sits in the highest bits: X = 5 is in byte 1, shifted right by 4.
    PaintIndexedRow(I, Mask, Out, Alpha,
                    [In](int X) { return In[X >> 2] >> (6 - 2 * (X & 3)) & 3; });
    break;
  case 4:
    PaintIndexedRow(I, Mask, Out, Alpha,
                    [In](int X) { return In[X >> 1] >> (X & 1 ? 0 : 4) & 15; });
    break;
  case 8:
    PaintIndexedRow(I, Mask, Out, Alpha, [In](int X) { return In[X]; });
    break;
  case 16:
    for (int X = 0; X < I.Width; ++X)
      I.Fields.Put(uint32_t(In[2 * X] | In[2 * X + 1] << 8), Out + 3 * X);
    break;
  case 24:
    std::memcpy(Out, In, size_t(I.Width) * 3);
    break;
  case 32:
    for (int X = 0; X < I.Width; ++X) {
      // Colour bytes are already in the bitmap's order; the fourth byte is the pixel's alpha and
      // replaces the opaque fill.
      std::memcpy(Out + 3 * X, In + 4 * X, 3);
      if (Alpha) Alpha[X] = In[4 * X + 3];
    }
    break;
  }
}

void Decode(const TIconImage& I, std::span<const uint8_t> Data, TRasterBitmap& Bitmap,
            TAlphaMask* Mask, TProgressRec& Progress) {
  // The division relies on PrepareImage having refused heights below 1.
  Progress.PerUnit = 100.0 / I.Height;
  for (int Stored = 0; Stored < I.Height; ++Stored) {
    // Rows are stored bottom up: with 32 rows, stored row 0 becomes scanline 31.
    const int Row = I.Height - 1 - Stored;
    DecodeRow(I, Data, Stored, Bitmap.Scanline(Row), Mask ? Mask->Row(Row) : nullptr);
    // A false answer ends decoding early and leaves the scanlines above this one undecoded.
    if (!Progress.Report(Stored + 1)) return;
  }
}

std::string Reason(const TKind& Kind, const std::string& What) {
  return std::string(Kind.Name) + ": " + What;
}

// The depths of uncompressed BMP rows; the rest have no pixels to give.
bool Decodable(int Bits) {
  return Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32;
}

// The image the entry points at, its parameters set; false (and the reason
// given) when it cannot be read.
bool PrepareImage(const TKind& Kind, std::span<const uint8_t> Data, size_t DirectoryEnd, int Index,
                  const TEntry& E, TIOParams& Params, TIconImage& Image,
                  const TProgressRec& Progress) {
  // Messages count entries from 1, while Index counts from 0.
  const std::string Which = "entry " + std::to_string(Index + 1);
  // DirectoryEnd covers all the entries, so with one entry the first offset accepted is 22.
  if (E.Offset < DirectoryEnd) {
    Progress.Fail(Reason(Kind, Which + "'s image at offset " + std::to_string(E.Offset) +
                                   " lies inside the directory"));
    return false;
  }
  TByteReader Reader(Data);
  Reader.Seek(E.Offset);
  const TImageHeader H = ReadImageHeader(Reader);
  if (Reader.Short()) {
    Progress.Fail(Reason(Kind, Which + "'s image header at offset " + std::to_string(E.Offset) +
                                   " runs past the end of the file"));
    return false;
  }
  Params.SetDpiX(DpiOf(H.PelsX, DefaultDpiX()));
  Params.SetDpiY(DpiOf(H.PelsY, DefaultDpiY()));

  int Bits = H.BitCount;
  // In a cursor this entry field is the hot spot's Y, so only icons may take a depth from it; a
  // cursor goes straight on to its colour count.
  if (!Bits && !Kind.Cursor) Bits = E.BitCount;
  if (!Bits) Bits = HighestBit(E.ColorCount);
  if (!Bits) {
    Progress.Fail(Reason(Kind, Which + " gives no bit count"));
    return false;
  }
  if (!Decodable(Bits)) {
    Progress.Fail(Reason(Kind, Which + " has " + std::to_string(Bits) +
                                   " bits per pixel, not 1, 2, 4, 8, 16, 24 or 32"));
    return false;
  }
  int64_t Width = 0, Height = 0;
  (Kind.Cursor ? SizeCursor : SizeIcon)(E, H, Width, Height);
  if (Width < 1 || Height < 1) {
    Progress.Fail(Reason(Kind, Which + " is " + std::to_string(Width) + " x " +
                                   std::to_string(Height) + " pixels"));
    return false;
  }
  Params.Width = int32_t(std::min<int64_t>(Width, INT32_MAX));
  Params.Height = int32_t(std::min<int64_t>(Height, INT32_MAX));
  // Icons above 8 bits are described as 8-bit samples, 3 of them or 4 at 32 bits; cursors always
  // report the stored depth as a single sample.
  Params.BitsPerSample = Kind.Cursor || Bits <= 8 ? Bits : 8;
  Params.SamplesPerPixel = Kind.Cursor || Bits <= 8 ? 1 : Bits == 32 ? 4 : 3;

  Params.FreeColorMap();
  size_t Colours = 0;
  if (Bits <= 8) Colours = size_t(1) << Bits;
  // A cursor's table may be shorter than its depth allows. The count byte cannot hold 256, so 255
  // is taken to mean that.
  if (Kind.Cursor && E.ColorCount && Bits <= 8) Colours = E.ColorCount == 255 ? 256 : E.ColorCount;
  // The number of entries read also decides where the pixels begin, because RowsAt is the reader's
  // position after this loop. The fourth byte of each entry is dropped.
  for (size_t C = 0; C < Colours; ++C) {
    uint8_t Q[4];
    if (!Reader.Read(Q, 4)) {
      Progress.Fail(Reason(Kind, Which + "'s colour table runs past the end of the file"));
      return false;
    }
    if (C < Image.Lut.size()) Image.Lut[C] = {Q[0], Q[1], Q[2]};
  }
  if (Colours) Params.SetColorMap(Image.Lut.data(), int(std::min<size_t>(Colours, 256)));

  // The colour rows must be in the file: a header may claim 2^31 pixels a side
  // in a few bytes, and its rows (64-bit sums) bound what is allocated.
  const uint64_t RowsSize = uint64_t(RowBytes(Width, Bits)) * uint64_t(Height);
  // Must follow the colour table, since Remaining() counts from the reader's position. The mask
  // rows are left out of the sum because a file without them can still be decoded.
  if (Width > INT32_MAX || Height > INT32_MAX || RowsSize > Reader.Remaining()) {
    Progress.Fail(Reason(Kind, Which + "'s " + std::to_string(Width) + " x " +
                                   std::to_string(Height) + " pixels need " +
                                   std::to_string(RowsSize) + " bytes, the file holds " +
                                   std::to_string(Reader.Remaining())));
    return false;
  }
  Image.Width = int(Width);
  Image.Height = int(Height);
  Image.Bits = Bits;
  Image.Fields = TBmpBitFields(H.Masks);
  Image.RowsAt = Reader.Position();
  Image.Background = Kind.Cursor ? Params.CurBackground : Params.IcoBackground;
  return true;
}

// The length test comes before the comparison, so the four bytes are touched only when they exist.
// An offset inside the directory is refused here and left for PrepareImage to report.
bool StoredAsPng(std::span<const uint8_t> Data, size_t DirectoryEnd, const TEntry& E) {
  static constexpr uint8_t PngSignature[] = {0x89, 'P', 'N', 'G'};
  return E.Offset >= DirectoryEnd && E.Offset + sizeof PngSignature <= Data.size() &&
         std::equal(PngSignature, PngSignature + 4, Data.begin() + E.Offset);
}

// The PNG reader over the entry's own bytes, its transparency into the mask.
void ReadPngEntry(const TImageSource& Source, const TEntry& E, TRasterBitmap& Bitmap,
                  TIOParams& Params, bool NoMask, std::unique_ptr<TAlphaMask>& Mask,
                  TProgressRec& Progress, bool ParamsOnly) {
  // Cannot be negative, as StoredAsPng has found the signature at this offset.
  const int64_t Left = int64_t(Source.Data.size()) - E.Offset;
  // A size of 0 means everything up to the end of the data; a size reaching past the end is cut to
  // what is left.
  const int64_t Size = E.Size ? std::min<int64_t>(E.Size, Left) : Left;
  // Receives the mask the caller does not want and is freed on return, leaving the caller's Mask
  // untouched.
  std::unique_ptr<TAlphaMask> Unwanted;
  // The PNG reader works from the stream rather than from Data, so the position has to be set to
  // the entry's image.
  Source.Stream.Seek(Source.Start + E.Offset);
  ReadPng(Source.Stream, Bitmap, Size, Params, false, NoMask ? Unwanted : Mask, Progress,
          ParamsOnly);
}

int ReadDirectoryImage(const TKind& Kind, const TImageSource& Source, TRasterBitmap& Bitmap,
                       TIOParams& Params, bool NoMask, std::unique_ptr<TAlphaMask>& Mask,
                       TProgressRec& Progress, bool ParamsOnly) {
  const std::span<const uint8_t> Data = Source.Data;
  TByteReader Reader(Data);
  Reader.U16LE();
  Reader.U16LE();
  const int Count = Reader.U16LE();
  if (Reader.Short()) {
    Progress.Fail(Reason(Kind, "the file holds " + std::to_string(Data.size()) +
                                   " bytes, too few for a directory"));
    return 0;
  }
  // Three entries end at 6 + 3 * 16 = 54.
  const size_t DirectoryEnd = DirectoryHeaderSize + size_t(Count) * EntrySize;
  if (DirectoryEnd > Data.size()) {
    Progress.Fail(Reason(Kind, "the directory of " + std::to_string(Count) +
                                   " entries runs past the end of the file"));
    return 0;
  }
  // Done before the index is tested, so the sizes are filled in even when no image is selected.
  if (!Kind.Cursor) FillIcoSizes(Reader, Count, Params);
  const int Index = Kind.Cursor ? Params.CurImageIndex : Params.IcoImageIndex;
  // An index outside the directory is no failure: the count is still returned, which is what
  // counting pages needs.
  if (Index < 0 || Index >= Count) return Count;
  Reader.Skip(size_t(Index) * EntrySize);
  const TEntry E = ReadEntry(Reader);
  // These two fields have a different meaning in cursors, and are stored before the image itself
  // is looked at.
  if (Kind.Cursor) {
    Params.CurHotspotX = E.Planes;
    Params.CurHotspotY = E.BitCount;
  }
  // Has to come before PrepareImage, which would take the PNG signature for a bitmap header.
  if (StoredAsPng(Data, DirectoryEnd, E)) {
    ReadPngEntry(Source, E, Bitmap, Params, NoMask, Mask, Progress, ParamsOnly);
    return Count;
  }
  TIconImage Image;
  if (!PrepareImage(Kind, Data, DirectoryEnd, Index, E, Params, Image, Progress)) return Count;
  if (ParamsOnly) return Count;
  // DecodeRow copies 1-bit rows as packed bits and writes every other depth as 3 bytes a pixel, so
  // the format must follow the same rule.
  Bitmap.Allocate(Image.Width, Image.Height, Image.Bits == 1 ? pf1bw : pf24bgr);
  if (!NoMask) {
    if (!Mask) Mask = std::make_unique<TAlphaMask>();
    Mask->Allocate(Image.Width, Image.Height, 8);
    // Needed before decoding: the indexed and bilevel painters only ever clear mask pixels, and
    // rows whose mask is missing keep this value.
    Mask->Fill(255);
  }
  Decode(Image, Data, Bitmap, NoMask ? nullptr : Mask.get(), Progress);
  return Count;
}

// A directory of icons (Type 1) or cursors (Type 2) whose every entry is plausible.
bool IsIconDirectory(TStream& Stream, uint16_t Type) {
  // A directory header and one entry take 22 bytes, and an image must follow them.
  if (Stream.Size() <= 22) return false;
  int64_t Start = Stream.Position();
  auto Head = PeekBytes(Stream, 6);
  TByteReader Header(Head);
  if (Header.U16LE() != 0 || Header.U16LE() != Type) return false;
  uint16_t Count = Header.U16LE();
  if (Count == 0 || Header.Short()) return false;
  size_t DirectoryBytes = 6 + size_t(Count) * 16;
  // Checked before the peek, so a false count (up to 65535 entries, about 1 MB) is turned down
  // without fetching the directory.
  if (Stream.Size() - Start < int64_t(DirectoryBytes)) return false;
  auto Entries = PeekBytes(Stream, DirectoryBytes);
  TByteReader Reader(Entries);
  Reader.Skip(6);
  // EntryEnd moves with the loop: in a file starting at position 0, the first entry's image may
  // not begin before byte 22, the second's not before 38.
  for (int64_t EntryEnd = Start + 6 + 16; Count > 0; --Count, EntryEnd += 16) {
    auto Entry = Reader.Take(16);
    if (Entry.empty()) return false;
    TByteReader Fields(Entry);
    Fields.Skip(3);
    uint8_t Reserved = Fields.U8();
    Fields.Skip(4);
    uint32_t Bytes = Fields.U32LE();
    uint32_t Offset = Fields.U32LE();
    if (Reserved != 0 || Bytes == 0 || int64_t(Offset) < EntryEnd) return false;
  }
  return true;
}

} // namespace

bool IsIcoStream(TStream& Stream) {
  return IsIconDirectory(Stream, 1);
}

bool IsCurStream(TStream& Stream) {
  return IsIconDirectory(Stream, 2);
}

int ReadIco(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params, bool NoMask,
            std::unique_ptr<TAlphaMask>& Mask, TProgressRec& Progress, bool ParamsOnly) {
  const int64_t Start = Stream.Position();
  // Declared outside the call because Data may point into it until the image is decoded.
  std::vector<uint8_t> Copy;
  const auto Data = ImageBytes(Stream, Budget, Copy);
  // Some files named as icons are plain bitmaps: they go to the BMP reader from the original
  // position and count as one image.
  if (Data.size() >= 2 && Data[0] == 'B' && Data[1] == 'M') {
    Stream.Seek(Start);
    ReadBmp(Stream, Bitmap, int64_t(Data.size()), Params, Progress, ParamsOnly);
    return 1;
  }
  return ReadDirectoryImage({"icon", false}, {Stream, Start, Data}, Bitmap, Params, NoMask, Mask,
                            Progress, ParamsOnly);
}

// Goes straight to the directory, without the bitmap test of ReadIco.
int ReadCur(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params, bool NoMask,
            std::unique_ptr<TAlphaMask>& Mask, TProgressRec& Progress, bool ParamsOnly) {
  const int64_t Start = Stream.Position();
  std::vector<uint8_t> Copy;
  const auto Data = ImageBytes(Stream, Budget, Copy);
  return ReadDirectoryImage({"cursor", true}, {Stream, Start, Data}, Bitmap, Params, NoMask, Mask,
                            Progress, ParamsOnly);
}

} // namespace vellora
