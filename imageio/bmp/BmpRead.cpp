/*
 * Turns the bytes of a bitmap file into a white-is-1 bilevel or a 24-bit raster, and its headers
 * into Params. ReadBmp drives it: ReadHeaders fills a TBmpInfo and the colour map in Params,
 * DecodeKindFor picks a way to decode, and the size is weighed against the data before the raster
 * is allocated. Stored rows then go through DecodeRows, run-length data to DecodeRle8 or
 * DecodeRle4. The headers must be read first and in file order, because the reader's position
 * after them marks the pixel data when the file gives no offset.
 */
#include "imageio/ByteReader.h"
#include "imageio/bmp/Bmp.h"
#include "imageio/bmp/BmpFormat.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace vellora {

namespace {

// Headers from this length on (but not the 64-byte OS/2 one) carry the bit-field masks at +40.
constexpr uint32_t MaskHeaderMinSize = 52;

// Header fields in one form for both header families. Height is the magnitude, with its sign moved
// to TopDown, and is 64-bit so that the magnitude of -2147483648 fits until ReadHeaders refuses
// it. A core header has no compression field and leaves the default biRgb.
struct TBmpInfo {
  uint32_t FileSize = 0;
  uint32_t OffBits = 0;
  uint32_t HeaderSize = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  bool TopDown = false;
  int BitCount = 0;
  uint32_t Compression = biRgb;
  uint32_t ImageSize = 0;
  std::array<uint32_t, 3> Masks{}; // red, green, blue
};

// Rows covers bit-field pixels as well as plain ones; None marks a pair of depth and compression
// that has no decoder.
enum class TDecodeKind { None, Rows, Rle8, Rle4 };

uint16_t Le16(const uint8_t* P) {
  return uint16_t(P[0] | P[1] << 8);
}
uint32_t Le32(const uint8_t* P) {
  // Each byte is widened before its shift: as a plain int, a top byte of 128 or more would be
  // shifted into the sign bit.
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

std::string Number(int64_t Value) {
  return std::to_string(Value);
}

// EntrySize is 3 after a core header and 4 after the others, and must not exceed the 4 bytes of E.
// The fourth byte is read to stay in step and then dropped.
void ReadColorTable(TByteReader& Reader, uint32_t Count, size_t EntrySize, TIOParams& Params) {
  std::vector<TBgr> Map(Count); // entries the file lacks stay black
  for (TBgr& Entry : Map) {
    uint8_t E[4];
    if (!Reader.Read(E, EntrySize)) break;
    Entry = {E[0], E[1], E[2]};
  }
  Params.SetColorMap(Map.data(), int(Count));
}

bool ReadCoreHeader(TByteReader& Reader, TBmpInfo& Info, TIOParams& Params) {
  uint8_t H[BmpCoreHeaderSize];
  if (!Reader.Read(H, sizeof H)) return false;
  Params.BmpVersion = 2;
  // These fields are unsigned 16-bit, so a core header cannot express a top-down image or a
  // negative width.
  Info.Width = Le16(H + 4);
  Info.Height = Le16(H + 6);
  Info.BitCount = Le16(H + 10);
  Params.SetDpiX(DefaultDpiX());
  Params.SetDpiY(DefaultDpiY());
  // The depth test also bounds the shift: 8 bits give 256 entries, the most a table can have here.
  if (Info.BitCount <= 8) ReadColorTable(Reader, 1u << Info.BitCount, 3, Params);
  return true;
}

bool ReadInfoHeader(TByteReader& Reader, TBmpInfo& Info, TIOParams& Params) {
  std::array<uint8_t, BmpOs2HeaderSize> H{}; // fields past a short header read as 0
  // At most 64 bytes are kept. Of a 124-byte header the other 60 are skipped, so that the reader
  // still ends where the masks or the colour table begin.
  if (!Reader.Read(H.data(), std::min<size_t>(Info.HeaderSize, H.size()))) return false;
  // A header longer than the file leaves nothing for the table to read.
  if (Info.HeaderSize > H.size() && !Reader.Skip(Info.HeaderSize - H.size()))
    Reader.Seek(Reader.Size());
  Params.BmpVersion = Info.HeaderSize == BmpOs2HeaderSize    ? 3
                      : Info.HeaderSize == BmpInfoHeaderSize ? 1
                                                             : 0;
  Info.Width = int32_t(Le32(&H[4]));
  // Widened to 64 bits before the sign is dropped, since negating -2147483648 would overflow an
  // int32_t.
  const int64_t Height = int32_t(Le32(&H[8]));
  Info.TopDown = Height < 0;
  Info.Height = Info.TopDown ? -Height : Height;
  Info.BitCount = Le16(&H[14]);
  Info.Compression = Le32(&H[16]);
  Info.ImageSize = Le32(&H[20]);
  const int DpiX = DpiFromPixelsPerMetre(int32_t(Le32(&H[24])));
  const int DpiY = DpiFromPixelsPerMetre(int32_t(Le32(&H[28])));
  // Zero or negative resolutions come back as 0 and take the default. A stored 2835 pixels per
  // metre gives 28.35 * 2.54 = 72.009, so 72 dpi.
  Params.SetDpiX(DpiX ? DpiX : DefaultDpiX());
  Params.SetDpiY(DpiY ? DpiY : DefaultDpiY());

  uint32_t Used = Le32(&H[32]);
  // A count above 256 is treated as not given. An 8-bit file claiming 300 colours then gets the
  // full 256 entries, and a 24-bit one gets no table.
  if (Used > 256) Used = 0;
  if (Used == 0 && Info.BitCount <= 8) Used = 1u << Info.BitCount;

  // Where the header holds no masks they come first after it, ahead of any
  // colour table, as every writer of bit-field files lays them out.
  if (Info.Compression == biBitFields || Info.Compression == biAlphaBitFields) {
    if (Info.HeaderSize >= MaskHeaderMinSize && Info.HeaderSize != BmpOs2HeaderSize) {
      // Three masks at +40, +44 and +48 end at byte 52, which is why shorter headers take the
      // other branch.
      for (size_t I = 0; I < 3; ++I) Info.Masks[I] = Le32(&H[40 + 4 * I]);
    } else {
      for (uint32_t& Mask : Info.Masks) Mask = Reader.U32LE();
      // This compression stores a fourth mask, for alpha. The raster has no alpha, but the bytes
      // must be passed over or the colour table would be read 4 bytes early.
      if (Info.Compression == biAlphaBitFields) Reader.Skip(4);
    }
  }
  if (Used) ReadColorTable(Reader, Used, 4, Params);
  return true;
}

// Empty when the headers were read, else why the bytes are not a BMP.
std::string ReadHeaders(TByteReader& Reader, TBmpInfo& Info, TIOParams& Params) {
  const uint16_t Signature = Reader.U16LE();
  // A file too short to hold a signature falls through to the message about ending inside the
  // headers.
  if (!Reader.Short() && Signature != BmpSignature) return "BMP: the file does not begin with BM";
  Info.FileSize = Reader.U32LE();
  Reader.Skip(4);
  Info.OffBits = Reader.U32LE();
  Info.HeaderSize = Reader.U32LE();
  if (Reader.Short()) return "BMP: the file ends inside its headers";
  // Back to the start of the info header, size field included, so that the field offsets in both
  // header readers count from there.
  Reader.Seek(BmpFileHeaderSize);
  // Drops a table left from an earlier image, which would otherwise colour this one when the file
  // has none.
  Params.FreeColorMap();
  const bool Read = Info.HeaderSize == BmpCoreHeaderSize ? ReadCoreHeader(Reader, Info, Params)
                                                         : ReadInfoHeader(Reader, Info, Params);
  if (!Read) return "BMP: the file ends inside its headers";
  // Only a stored height of -2147483648 gets here; widths come from 16 or 32 bits and need no such
  // check.
  if (Info.Height > INT32_MAX) return "BMP: height " + Number(Info.Height) + " is too large";
  return {};
}

void SetSampleFormat(int BitCount, TIOParams& Params) {
  switch (BitCount) {
  case 1:
  case 4:
  case 8:
    Params.BitsPerSample = BitCount;
    Params.SamplesPerPixel = 1;
    break;
  case 16:
    Params.BitsPerSample = 5;
    Params.SamplesPerPixel = 3;
    break;
  case 24:
  case 32:
    Params.BitsPerSample = 8;
    Params.SamplesPerPixel = 3;
    break;
  default:
    break;
  }
}

void SetCompressionParam(uint32_t Compression, TIOParams& Params) {
  if (Compression == biRgb || Compression == biBitFields) Params.BmpCompression = 0;
  if (Compression == biRle8 || Compression == biRle4) Params.BmpCompression = 1;
}

// A run-length code is accepted only with its own depth, so biRle4 in an 8-bit file gives None.
// Depths 24 and 32 are read as rows whatever the code says.
TDecodeKind DecodeKindFor(const TBmpInfo& Info) {
  const uint32_t C = Info.Compression;
  switch (Info.BitCount) {
  case 1:
    return C == biRgb ? TDecodeKind::Rows : TDecodeKind::None;
  case 4:
    return C == biRgb ? TDecodeKind::Rows : C == biRle4 ? TDecodeKind::Rle4 : TDecodeKind::None;
  case 8:
    return C == biRgb ? TDecodeKind::Rows : C == biRle8 ? TDecodeKind::Rle8 : TDecodeKind::None;
  case 16:
    return C == biRgb || C == biBitFields || C == biAlphaBitFields ? TDecodeKind::Rows
                                                                   : TDecodeKind::None;
  case 24:
  case 32:
    return TDecodeKind::Rows;
  default:
    return TDecodeKind::None;
  }
}

// Why a header that passed ReadHeaders gives no page to decode; empty when it does.
std::string Undecodable(TDecodeKind Kind, const TBmpInfo& Info) {
  if (Info.Width <= 0) return "BMP: width " + Number(Info.Width) + " is not a valid image size";
  if (Info.Height == 0) return "BMP: height 0 is not a valid image size";
  if (Kind != TDecodeKind::None) return {};
  // Asks again as if the file were uncompressed, to find which field to blame. A depth of 2 fails
  // even then, so the depth is named; 8 bits with biRle4 would pass, so the compression is.
  if (DecodeKindFor({.BitCount = Info.BitCount, .Compression = biRgb}) == TDecodeKind::None)
    return "BMP: " + Number(Info.BitCount) + " bits per pixel is not supported";
  return "BMP: compression " + Number(Info.Compression) + " is not supported with " +
         Number(Info.BitCount) + " bits per pixel";
}

// A header may claim any size; allocate only what the data could fill. Stored
// rows may be short by a factor of 8 (a truncated file) plus 1 MiB; run-length
// data covers at most 256 pixels per byte plus 1 Mi pixels.
bool PlausibleSize(TDecodeKind Kind, const TBmpInfo& Info, size_t Present, size_t RleBytes) {
  const int64_t W = Info.Width, H = Info.Height;
  switch (Kind) {
  case TDecodeKind::Rows:
    // Dividing by H, which Undecodable has shown to be above 0, avoids the product of stride and
    // height, which can overflow 64 bits. With no data at all, rows of 3000 bytes pass up to 349
    // of them: 1048576 / 349 is 3004, but 1048576 / 350 is 2995.
    return BmpStride(W, Info.BitCount) <= (8 * int64_t(Present) + (int64_t(1) << 20)) / H;
  case TDecodeKind::Rle8:
  case TDecodeKind::Rle4:
    return W <= (256 * int64_t(RleBytes) + (int64_t(1) << 20)) / H;
  case TDecodeKind::None:
    break;
  }
  return false;
}

void FillRowWhite(TRasterBitmap& Bitmap, int Row) {
  // All bits set is white in both raster formats, so one fill serves them.
  std::memset(Bitmap.Scanline(Row), 0xFF, size_t(Bitmap.RowLen()));
}

void FillWhite(TRasterBitmap& Bitmap) {
  for (int Row = 0; Row < Bitmap.Height(); ++Row) FillRowWhite(Bitmap, Row);
}

std::array<uint32_t, 3> MasksFor(const TBmpInfo& Info, std::array<uint32_t, 3> Default) {
  const bool BitFields = Info.Compression == biBitFields || Info.Compression == biAlphaBitFields;
  return BitFields ? Info.Masks : Default;
}

// Visits the stored rows in file order. Rows the data does not reach (or that
// an abort leaves) are made white; a row cut short decodes its whole pixels.
template <class TRowDecoder>
void DecodeStoredRows(std::span<const uint8_t> Data, TRasterBitmap& Bitmap, const TBmpInfo& Info,
                      const TProgressRec& Progress, TRowDecoder DecodeRow) {
  const int Width = Bitmap.Width(), Height = Bitmap.Height();
  const size_t Stride = size_t(BmpStride(Width, Info.BitCount));
  // Bottom-up files store the lowest row first: with a height of 10, stored row 0 goes to scanline
  // 9.
  auto TargetRow = [&](int K) { return Info.TopDown ? K : Height - 1 - K; };
  TByteReader Reader(Data);
  int K = 0;
  for (; K < Height && Reader.Remaining() > 0; ++K) {
    if (!Progress.Report(K)) break;
    const size_t Have = std::min(Stride, Reader.Remaining());
    auto Row = Reader.Take(Have);
    // A 24-bit row cut to 20 bytes holds 160 / 24 = 6 whole pixels. Width is the other limit,
    // because the padding of a full row can look like more pixels.
    const int Pixels = int(std::min<uint64_t>(Width, uint64_t(Have) * 8 / Info.BitCount));
    uint8_t* Out = Bitmap.Scanline(TargetRow(K));
    // Must come before DecodeRow, which overwrites just the part of the row that the data covers.
    if (Have < Stride) std::memset(Out, 0xFF, size_t(Bitmap.RowLen()));
    DecodeRow(Row, Out, Pixels);
  }
  // K carries on from the loop above, so a row refused by Report is whitened too.
  for (; K < Height; ++K) FillRowWhite(Bitmap, TargetRow(K));
}

void DecodeRows(std::span<const uint8_t> Data, TRasterBitmap& Bitmap, const TBmpInfo& Info,
                const TIOParams& Params, const TProgressRec& Progress) {
  const size_t RowLen = size_t(Bitmap.RowLen());
  // With 256 entries, any pixel byte can index the table without a check, however few colours the
  // file lists.
  const auto Lut = PaletteLut(Params.ColorMap);
  switch (Info.BitCount) {
  case 1: {
    // Raster bit 1 is white: a white-then-black table stores the opposite.
    const bool Invert = Params.ColorMapCount == 2 && Params.ColorMap[0] == TBgr{255, 255, 255} &&
                        Params.ColorMap[1] == TBgr{0, 0, 0};
    DecodeStoredRows(Data, Bitmap, Info, Progress, [&](auto Row, uint8_t* Out, int) {
      // Padding can make the stored row and the raster row differ in length, so the copy stops at
      // the shorter one.
      const size_t N = std::min(Row.size(), RowLen);
      if (Invert) {
        for (size_t I = 0; I < N; ++I) Out[I] = uint8_t(~Row[I]);
      } else {
        std::memcpy(Out, Row.data(), N);
      }
    });
    break;
  }
  case 4:
    DecodeStoredRows(Data, Bitmap, Info, Progress, [&](auto Row, uint8_t* Out, int Pixels) {
      for (size_t X = 0; X < size_t(Pixels); ++X) PutBgr(Out + 3 * X, Lut[Nibble(Row[X / 2], X)]);
    });
    break;
  case 8:
    DecodeStoredRows(Data, Bitmap, Info, Progress, [&](auto Row, uint8_t* Out, int Pixels) {
      for (size_t X = 0; X < size_t(Pixels); ++X) PutBgr(Out + 3 * X, Lut[Row[X]]);
    });
    break;
  case 16: {
    const TBmpBitFields Pixel(MasksFor(Info, Bmp16BitMasks));
    DecodeStoredRows(Data, Bitmap, Info, Progress, [&](auto Row, uint8_t* Out, int Pixels) {
      for (size_t X = 0; X < size_t(Pixels); ++X) Pixel.Put(Le16(&Row[2 * X]), Out + 3 * X);
    });
    break;
  }
  case 24:
    DecodeStoredRows(Data, Bitmap, Info, Progress, [&](auto Row, uint8_t* Out, int Pixels) {
      // The file stores blue, green, red, as the raster does, so whole rows are copied.
      std::memcpy(Out, Row.data(), 3 * size_t(Pixels));
    });
    break;
  case 32: {
    const std::array<uint32_t, 3> Plain{0xFF0000, 0xFF00, 0xFF};
    const auto Masks = MasksFor(Info, Plain);
    // Comparing masks instead of the compression code lets a bit-field file with the usual layout
    // take the quick path too. Its first three bytes are already blue, green and red.
    if (Masks == Plain) {
      DecodeStoredRows(Data, Bitmap, Info, Progress, [&](auto Row, uint8_t* Out, int Pixels) {
        for (size_t X = 0; X < size_t(Pixels); ++X) std::memcpy(Out + 3 * X, &Row[4 * X], 3);
      });
    } else {
      const TBmpBitFields Pixel(Masks);
      DecodeStoredRows(Data, Bitmap, Info, Progress, [&](auto Row, uint8_t* Out, int Pixels) {
        for (size_t X = 0; X < size_t(Pixels); ++X) Pixel.Put(Le32(&Row[4 * X]), Out + 3 * X);
      });
    }
    break;
  }
  default:
    break;
  }
}

// Where the pixel data starts: at the header's offset when it gives one.
std::span<const uint8_t> PixelData(std::span<const uint8_t> Bytes, const TByteReader& Reader,
                                   uint32_t OffBits) {
  // Without an offset the pixels follow whatever ReadHeaders read last. An offset past the end
  // gives an empty span, and a small image then comes out white.
  const size_t Start = OffBits > 0 ? OffBits : Reader.Position();
  return Start <= Bytes.size() ? Bytes.subspan(Start) : std::span<const uint8_t>();
}

} // namespace

void ReadBmp(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
             TProgressRec& Progress, bool ParamsOnly) {
  // Declared before the spans because Bytes, Data and RleData may all point into it.
  std::vector<uint8_t> Copy;
  const auto Bytes = ImageBytes(Stream, Budget, Copy);
  TByteReader Reader(Bytes);
  TBmpInfo Info;
  if (std::string Why = ReadHeaders(Reader, Info, Params); !Why.empty()) {
    Progress.Fail(std::move(Why));
    return;
  }
  // The caller's budget wins over the file's own size field. Bytes is already cut by then, so this
  // affects only the length of the run-length data.
  if (Budget < 1 && Info.FileSize > 0) Budget = Info.FileSize;
  SetCompressionParam(Info.Compression, Params);
  SetSampleFormat(Info.BitCount, Params);
  Params.Width = int32_t(Info.Width);
  Params.Height = int32_t(Info.Height);

  const auto Data = PixelData(Bytes, Reader, Info.OffBits);
  const int64_t DataStart = int64_t(Bytes.size() - Data.size());
  const int64_t RleBytes = Budget >= 1 ? Budget - DataStart : int64_t(Info.ImageSize);
  // The length comes from header fields and may be negative or exceed the data, so it is clamped.
  // With a budget of 5000 and pixels at 1078 (14 + 40 + 256 * 4), it is 3922.
  const auto RleData = Data.first(size_t(std::clamp<int64_t>(RleBytes, 0, int64_t(Data.size()))));

  // Size, depth and compression are judged after this point, so a caller asking for parameters
  // gets them for images that cannot be decoded.
  if (ParamsOnly) return;
  // An empty image, a depth or a compression this reader cannot decode has no
  // page to show: the caller must not take the raster it has for one.
  const TPixelFormat Format = Info.BitCount == 1 ? pf1bw : pf24bgr;
  const TDecodeKind Kind = DecodeKindFor(Info);
  if (std::string Why = Undecodable(Kind, Info); !Why.empty()) {
    Progress.Fail(std::move(Why));
    return;
  }
  const std::string Size = Number(Info.Width) + " x " + Number(Info.Height) + " pixels";
  // Has to precede TryAllocate, or a tiny file could claim a huge raster.
  if (!PlausibleSize(Kind, Info, Data.size(), RleData.size())) {
    Progress.Fail("BMP: the file holds too little data for " + Size);
    return;
  }
  if (!Bitmap.TryAllocate(int(Info.Width), int(Info.Height), Format)) {
    Progress.Fail("BMP: not enough memory for " + Size);
    return;
  }
  // Rows are reported by number, so each is worth 100 / Height percent; Undecodable has ruled out
  // a height of 0.
  Progress.PerUnit = 100.0 / double(Info.Height);
  if (Kind == TDecodeKind::Rows) return DecodeRows(Data, Bitmap, Info, Params, Progress);
  const int TopDownOffset = Info.TopDown ? int(Info.Height) - 1 : 0;
  // Run-length codes may end before the image is full, and what they leave unwritten stays white.
  FillWhite(Bitmap);
  if (Kind == TDecodeKind::Rle8)
    DecodeRle8(Bitmap, RleData, TopDownOffset, Progress, Params.ColorMap);
  else
    DecodeRle4(Bitmap, RleData, TopDownOffset, Progress, Params.ColorMap);
}

} // namespace vellora
