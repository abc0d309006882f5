/*
 * Writes a raster as a BMP in two passes. WriteBmp checks the sizes, sends placeholder headers
 * through a TBufferedStream, and lets PutOneBitImage, PutPaletteImage or PutTrueColourImage add
 * the colour table, if the depth has one, and the rows from the bottom up. After a flush it goes
 * back and overwrites the headers with the sizes now known, so the stream must be able to seek. A
 * THeaderFields carries the state between the steps; the image writers record in it where the
 * pixels begin. A write the stream refuses is reported by Refused, while a stop by the progress
 * handler just ends the work.
 */
#include "imageio/BufferedStream.h"
#include "imageio/ByteWriter.h"
#include "imageio/bmp/Bmp.h"
#include "imageio/bmp/BmpFormat.h"
#include "raster/Conversions.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vellora {

namespace {

struct THeaderFields {
  uint8_t Version = 1;
  int Width = 0, Height = 0;
  int Depth = 0;
  uint32_t Compression = biRgb;
  int32_t PixelsPerMetreX = 0, PixelsPerMetreY = 0;
  int64_t Start = 0;      // stream position of the file's first byte
  int64_t PixelStart = 0; // stream position of the first pixel byte
  // Filled in by the final rewrite.
  uint32_t FileSize = 0, OffBits = 0, ImageSize = 0;
  // Separate from Depth so that it stays 0 until the rewrite: ReadBmp then refuses a file whose
  // headers were not finished.
  int BitCount = 0;
};

// Versions other than 2 and 3 get the 40-byte header, including the 0 that ReadBmp stores for
// header lengths it does not name.
uint32_t InfoHeaderSize(uint8_t Version) {
  return Version == 2 ? BmpCoreHeaderSize : Version == 3 ? BmpOs2HeaderSize : BmpInfoHeaderSize;
}

// The length depends on the version alone, so the second call covers exactly the bytes of the
// first.
std::vector<uint8_t> EncodeHeaders(const THeaderFields& F) {
  std::vector<uint8_t> Out;
  PutLe16(Out, BmpSignature);
  PutLe32(Out, F.FileSize);
  PutLe32(Out, 0);
  PutLe32(Out, F.OffBits);
  const uint32_t Size = InfoHeaderSize(F.Version);
  PutLe32(Out, Size);
  if (Size == BmpCoreHeaderSize) {
    PutLe16(Out, uint32_t(F.Width));
    PutLe16(Out, uint32_t(F.Height));
    PutLe16(Out, 1);
    PutLe16(Out, uint32_t(F.BitCount));
    return Out;
  }
  const uint32_t Colours = uint32_t(1) << F.Depth;
  PutLe32(Out, uint32_t(F.Width));
  PutLe32(Out, uint32_t(F.Height));
  PutLe16(Out, 1);
  PutLe16(Out, uint32_t(F.BitCount));
  PutLe32(Out, F.Compression);
  PutLe32(Out, F.ImageSize);
  PutLe32(Out, uint32_t(F.PixelsPerMetreX));
  PutLe32(Out, uint32_t(F.PixelsPerMetreY));
  // Above 8 bits a count of 0 says that no colour table follows.
  PutLe32(Out, F.Depth <= 8 ? Colours : 0);
  PutLe32(Out, Colours);
  // Zero-fills the rest of a longer header: version 3 grows from 54 to 78 bytes, version 1 is
  // already complete at 54.
  Out.resize(BmpFileHeaderSize + Size);
  return Out;
}

// Gives 1, 4, 8 or 24. A sample size of 1 or 4 decides by itself; otherwise the number of samples
// does.
int OutputDepth(const TIOParams& Params) {
  if (Params.BitsPerSample == 1 || Params.BitsPerSample == 4) return Params.BitsPerSample;
  return Params.SamplesPerPixel == 1 ? 8 : 24;
}

// Bytes of an uncompressed file: known before a row is written.
int64_t UncompressedFileSize(const THeaderFields& F) {
  // An 8-bit image of 100 x 100 in version 1 takes 14 + 40 + 256 * 4 + 100 * 100 = 11078 bytes.
  const int64_t TableEntries = F.Depth <= 8 ? int64_t(1) << F.Depth : 0;
  const int64_t EntrySize = F.Version == 2 ? 3 : 4;
  return BmpFileHeaderSize + InfoHeaderSize(F.Version) + TableEntries * EntrySize +
         BmpStride(F.Width, F.Depth) * F.Height;
}

uint32_t CompressionFor(const TIOParams& Params, int Depth) {
  if (Params.BmpCompression != 1) return biRgb;
  // Run-length coding exists for 4 and 8 bits; a request for it at another depth is saved
  // uncompressed.
  return Depth == 4 ? biRle4 : Depth == 8 ? biRle8 : biRgb;
}

// Fails the save for a write the stream refused, saying how far the file got.
bool Refused(const TProgressRec& Progress, const TStream& Out, int64_t Start) {
  // Start is taken off because the BMP may begin further into the stream. The false result lets
  // callers return this call directly.
  Progress.Fail("BMP: writing stopped after " + std::to_string(Out.Position() - Start) + " bytes");
  return false;
}

std::string GiB(int64_t Bytes) {
  constexpr int64_t Unit = int64_t(1) << 30;
  // Whole-number rounding to one decimal, with the carry included: 1.96 GiB gives 10 + 10 tenths
  // and prints as 2.0.
  const int64_t Tenths = Bytes / Unit * 10 + (Bytes % Unit * 10 + Unit / 2) / Unit;
  return std::to_string(Tenths / 10) + "." + std::to_string(Tenths % 10) + " GiB";
}

bool PutColorTable(TBufferedStream& Out, const std::vector<TBgr>& Map, uint8_t Version) {
  std::vector<uint8_t> Table;
  for (const TBgr& C : Map) {
    Table.insert(Table.end(), {C.B, C.G, C.R});
    // Version 2 tables have three-byte entries; the others carry a zero fourth byte, as
    // UncompressedFileSize assumes.
    if (Version != 2) Table.push_back(0);
  }
  return Out.WriteAll(Table.data(), Table.size());
}

// Whole rows from the bottom up, as stored; false when the stream refused bytes
// or the progress handler asked to stop.
bool PutRasterRows(TBufferedStream& Out, const TRasterBitmap& Bitmap, int64_t Start,
                   const TProgressRec& Progress) {
  const int Height = Bitmap.Height();
  const size_t Stride = size_t(Bitmap.RowLen()); // 4-byte aligned, as BMP rows are
  for (int K = 0; K < Height; ++K) {
    // A stop is not a failure, so nothing is reported here; WriteBmp still flushes what was
    // written.
    if (!Progress.Report(K)) return false;
    if (!Out.WriteAll(Bitmap.Scanline(Height - 1 - K), Stride))
      return Refused(Progress, Out, Start);
  }
  return true;
}

void PackRow(const std::vector<uint8_t>& Indices, int Depth, std::vector<uint8_t>& Packed) {
  // Cleared for each row because nibbles are ORed in and the padding must be zero. At 4 bits a
  // width of 5 fills 3 bytes of a 4-byte row.
  std::fill(Packed.begin(), Packed.end(), 0);
  if (Depth == 8) {
    std::copy(Indices.begin(), Indices.end(), Packed.begin());
    return;
  }
  for (size_t X = 0; X < Indices.size(); ++X)
    Packed[X / 2] |= uint8_t((Indices[X] & 0x0F) << (X % 2 ? 0 : 4));
}

bool PutPaletteRows(TBufferedStream& Out, const TRasterBitmap& Source,
                    const TColorQuantizer& Quantizer, int Depth, bool Rle, int64_t Start,
                    const TProgressRec& Progress) {
  const int Width = Source.Width(), Height = Source.Height();
  std::vector<uint8_t> Indices(static_cast<size_t>(Width));
  std::vector<uint8_t> Packed(size_t(BmpStride(Width, Depth)));
  // Sized to what the row encoders demand; with less room they would return 0 and the row would
  // vanish unreported.
  std::vector<uint8_t> Codes(Rle ? RleRowCapacity(size_t(Width)) : 0);
  for (int K = 0; K < Height; ++K) {
    if (!Progress.Report(K)) return false;
    Quantizer.MapRow(Source.Scanline(Height - 1 - K), size_t(Width), Indices.data());
    bool Ok;
    if (Rle) {
      const size_t N = Depth == 8 ? EncodeRle8Row(Indices, Codes) : EncodeRle4Row(Indices, Codes);
      Ok = Out.WriteAll(Codes.data(), N);
    } else {
      PackRow(Indices, Depth, Packed);
      Ok = Out.WriteAll(Packed.data(), Packed.size());
    }
    if (!Ok) return Refused(Progress, Out, Start);
  }
  // Written once, after the last row; the encoders have already closed each row with an end of
  // line.
  static constexpr uint8_t EndOfBitmap[2] = {0, 1};
  if (Rle && !Out.WriteAll(EndOfBitmap, 2)) return Refused(Progress, Out, Start);
  return true;
}

// Depth 4 or 8: a palette from the quantizer, then packed or run-length rows.
bool PutPaletteImage(TBufferedStream& Out, const TRasterBitmap& Bitmap, TIOParams& Params,
                     THeaderFields& Fields, const TProgressRec& Progress) {
  // Declared before Source, which may refer to the raster it holds.
  std::unique_ptr<TRasterBitmap> Copy;
  const TRasterBitmap& Source = InPixelFormat(Bitmap, pf24bgr, Copy);
  // The full 16 or 256 entries are written even if the image uses fewer colours, because the
  // header states 1 << Depth.
  std::vector<TBgr> Map(size_t(1) << Fields.Depth);
  const TColorQuantizer Quantizer(Source, Map.data(), int(Map.size()));
  // Hands the caller the palette actually stored, so it must follow the quantizer that fills Map.
  Params.SetColorMap(Map.data(), int(Map.size()));
  if (!PutColorTable(Out, Map, Fields.Version)) return Refused(Progress, Out, Fields.Start);
  // Asked of Out, not of the stream beneath, since earlier bytes may still be in the buffer.
  Fields.PixelStart = Out.Position();
  const bool Rle = Fields.Compression != biRgb;
  return PutPaletteRows(Out, Source, Quantizer, Fields.Depth, Rle, Fields.Start, Progress);
}

bool PutOneBitImage(TBufferedStream& Out, const TRasterBitmap& Bitmap, TIOParams& Params,
                    THeaderFields& Fields, const TProgressRec& Progress) {
  // The engine's page: its own two colours when it has exactly two.
  TBgr Dark, Light;
  std::unique_ptr<TRasterBitmap> Copy;
  const TRasterBitmap& Source = TwoColourRaster(Bitmap, Dark, Light, Copy);
  // Dark comes first because a raster bit of 0 is the dark pixel and indexes entry 0. Both colours
  // are set by TwoColourRaster, so the order of these lines matters.
  const std::vector<TBgr> Map = {Dark, Light};
  Params.SetColorMap(Map.data(), int(Map.size()));
  if (!PutColorTable(Out, Map, Fields.Version)) return Refused(Progress, Out, Fields.Start);
  Fields.PixelStart = Out.Position();
  return PutRasterRows(Out, Source, Fields.Start, Progress);
}

bool PutTrueColourImage(TBufferedStream& Out, const TRasterBitmap& Bitmap, THeaderFields& Fields,
                        const TProgressRec& Progress) {
  std::unique_ptr<TRasterBitmap> Copy;
  const TRasterBitmap& Source = InPixelFormat(Bitmap, pf24bgr, Copy);
  Fields.PixelStart = Out.Position();
  return PutRasterRows(Out, Source, Fields.Start, Progress);
}

} // namespace

// The checks come before the first write, so an image refused for its size leaves the stream as it
// was.
void WriteBmp(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
  THeaderFields Fields;
  Fields.Version = Params.BmpVersion;
  Fields.Width = Bitmap.Width();
  Fields.Height = Bitmap.Height();
  Fields.Depth = OutputDepth(Params);
  // The core header has 16-bit sizes: a larger page would be written corrupt.
  const int MaxSide = Fields.Version == 2 ? 0xFFFF : INT32_MAX;
  if (!Bitmap.HasPixels()) return Progress.Fail("BMP: the image is empty");
  if (Fields.Width > MaxSide || Fields.Height > MaxSide)
    return Progress.Fail("BMP: " + std::to_string(Fields.Width) + " x " +
                         std::to_string(Fields.Height) +
                         " pixels do not fit the 16-bit sizes of a version 2 header");
  // The version 2 header has no field to name a compression, so its rows are stored plain.
  Fields.Compression = Fields.Version == 2 ? uint32_t(biRgb) : CompressionFor(Params, Fields.Depth);
  // The size fields are 32-bit: a larger file cannot say what it holds.
  if (const int64_t Size = UncompressedFileSize(Fields);
      Fields.Compression == biRgb && Size > UINT32_MAX)
    return Progress.Fail("BMP: the image is too large for a BMP file (" + GiB(Size) + ")");
  Fields.PixelsPerMetreX = PixelsPerMetreFromDpi(Params.DpiX());
  Fields.PixelsPerMetreY = PixelsPerMetreFromDpi(Params.DpiY());

  const int64_t Start = Fields.Start = Stream.Position();
  TBufferedStream Out(Stream);
  // The size fields and bit count are still zero here; this pass reserves the room.
  const auto Placeholder = EncodeHeaders(Fields);
  if (!Out.WriteAll(Placeholder.data(), Placeholder.size()))
    return void(Refused(Progress, Out, Start));
  Progress.PerUnit = 100.0 / double(Fields.Height);

  bool Done;
  switch (Fields.Depth) {
  case 1:
    Done = PutOneBitImage(Out, Bitmap, Params, Fields, Progress);
    break;
  case 4:
  case 8:
    Done = PutPaletteImage(Out, Bitmap, Params, Fields, Progress);
    break;
  default:
    Done = PutTrueColourImage(Out, Bitmap, Fields, Progress);
    break;
  }
  // Stopped by the handler: what was produced still reaches the stream, headers unfinished.
  if (!Done || Progress.Aborted()) return void(Out.Flush());
  if (!Out.Flush()) return void(Refused(Progress, Out, Start));

  // Valid only after the flush above: bytes still buffered would be missing from the position and
  // would later land in the wrong place.
  const int64_t End = Stream.Position();
  // Run-length data can outgrow the size fields only once written.
  if (End - Start > UINT32_MAX)
    return Progress.Fail("BMP: the image is too large for a BMP file (" + GiB(End - Start) + ")");
  // For the 11078-byte example above, OffBits is 1078 and ImageSize 10000.
  Fields.FileSize = uint32_t(End - Start);
  Fields.OffBits = uint32_t(Fields.PixelStart - Start);
  Fields.ImageSize = uint32_t(End - Fields.PixelStart);
  Fields.BitCount = Fields.Depth;
  const auto Headers = EncodeHeaders(Fields);
  // Goes straight to the stream, as the buffer has been flushed. The last seek leaves the position
  // behind the image, so whatever the caller writes next follows it.
  if (!Stream.Seek(Start) || !Stream.WriteAll(Headers.data(), Headers.size()) || !Stream.Seek(End))
    Progress.Fail("BMP: the stream refused the finished headers");
}

} // namespace vellora
