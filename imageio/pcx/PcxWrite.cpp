/*
 * Writes a bitmap as PCX at the depth the parameters ask for. The request is checked first; then
 * the pixels are converted or quantized, and the header, the rows and, at 8 bits, a trailing
 * palette go out in that order through one buffered stream. Conversion precedes the header because
 * it can supply the header's colours. A failed write or a stop by the progress handler ends the
 * chain of steps, and the final flush settles whether a failure still has to be reported.
 */
#include "imageio/BufferedStream.h"
#include "imageio/pcx/Pcx.h"
#include "imageio/pcx/PcxFormat.h"
#include "raster/Conversions.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vellora {

namespace {

constexpr int MaxSide = 65536; // Xmax and Ymax are 16-bit

// An odd last pixel fills the high nibble only.
void PackNibbles(const uint8_t* Indices, size_t Width, uint8_t* Packed) {
  // With 5 pixels, two full pairs fill bytes 0 and 1, and the fifth goes to byte 2 after the loop.
  for (size_t X = 0; X + 1 < Width; X += 2)
    Packed[X / 2] = uint8_t(Indices[X] << 4 | (Indices[X + 1] & 0x0F));
  if (Width % 2) Packed[Width / 2] = uint8_t(Indices[Width - 1] << 4);
}

// Writes plane lines, coded or stored to the even line length.
class TLineWriter {
public:
  TLineWriter(TBufferedStream& Out, size_t BytesPerLine, bool Coded)
      : FOut(Out), FCoded(Coded), FBuffer(Coded ? PcxLineCapacity(BytesPerLine) : BytesPerLine) {}

  // Takes Count bytes lying Stride apart, so a stride of 3 picks one channel out of 24-bit pixels.
  // BytesPerLine must be Count rounded up to even, since the coded branch pads by at most one
  // byte.
  bool Put(const uint8_t* First, size_t Count, size_t Stride) {
    if (FCoded)
      return FOut.WriteAll(FBuffer.data(), EncodePcxLine(First, Count, Stride, FBuffer.data()));
    for (size_t I = 0; I < Count; ++I) FBuffer[I] = First[I * Stride];
    // Clears the pad byte, which could otherwise hold anything left in the buffer.
    std::fill(FBuffer.begin() + Count, FBuffer.end(), 0);
    return FOut.WriteAll(FBuffer.data(), FBuffer.size());
  }

private:
  TBufferedStream& FOut;
  bool FCoded;
  std::vector<uint8_t> FBuffer;
};

// Rows from the top; false when the progress handler stopped the work or a
// write fell short (then the abort flag is set with the reason).
template <class TPutRow> bool PutRows(int Height, const TProgressRec& Progress, TPutRow PutRow) {
  for (int Y = 0; Y < Height; ++Y) {
    // A stop here sets no reason of its own, unlike a failed write below.
    if (!Progress.Report(Y)) return false;
    if (!PutRow(Y)) return Progress.Fail("PCX: the file could not be written in full"), false;
  }
  return true;
}

bool PutOneBit(const TRasterBitmap& Source, TLineWriter& Lines, const TProgressRec& Progress) {
  const size_t Count = (size_t(Source.Width()) + 7) / 8;
  return PutRows(Source.Height(), Progress,
                 [&](int Y) { return Lines.Put(Source.Scanline(Y), Count, 1); });
}

bool PutIndexed(const TRasterBitmap& Source, const TColorQuantizer& Quantizer, int Depth,
                TLineWriter& Lines, const TProgressRec& Progress) {
  const size_t Width = size_t(Source.Width());
  // Packed has half a byte per pixel, rounded up, and is used at depth 4 only.
  std::vector<uint8_t> Indices(Width), Packed((Width + 1) / 2);
  return PutRows(Source.Height(), Progress, [&](int Y) {
    Quantizer.MapRow(Source.Scanline(Y), Width, Indices.data());
    if (Depth == 8) return Lines.Put(Indices.data(), Width, 1);
    PackNibbles(Indices.data(), Width, Packed.data());
    return Lines.Put(Packed.data(), Packed.size(), 1);
  });
}

bool PutPlanes(const TRasterBitmap& Source, TLineWriter& Lines, const TProgressRec& Progress) {
  const size_t Width = size_t(Source.Width());
  return PutRows(Source.Height(), Progress, [&](int Y) {
    const uint8_t* Row = Source.Scanline(Y);
    // Red, green, then blue, each a separate line so that no run crosses planes. The first failure
    // skips the others.
    return Lines.Put(Row + 2, Width, 3) && Lines.Put(Row + 1, Width, 3) && Lines.Put(Row, Width, 3);
  });
}

bool PutTrailingPalette(TBufferedStream& Out, const std::vector<TBgr>& Map) {
  std::vector<uint8_t> Bytes{PcxPaletteMarker};
  for (const TBgr& C : Map) Bytes.insert(Bytes.end(), {C.R, C.G, C.B});
  // Fills up with zeros should Map have fewer than 256 colours, keeping the block at 769 bytes.
  Bytes.resize(1 + PcxPaletteSize);
  return Out.WriteAll(Bytes.data(), Bytes.size());
}

// The length is for one plane, so depth 24 counts as 8. Five pixels at depth 4 need 3 bytes and
// get 4.
size_t LineBytes(int Width, int Depth) {
  const size_t W = size_t(Width);
  const size_t Bytes = Depth == 1 ? (W + 7) / 8 : Depth == 4 ? (W + 1) / 2 : W;
  return Bytes + Bytes % 2;
}

// SaveFault must have passed first, or the 16-bit casts could cut values. XMin and YMin keep their
// zero defaults, so a width of 65536 gives XMax 65535. The palette is left for PutImage to fill.
TPcxHeader HeaderFor(const TRasterBitmap& Bitmap, const TIOParams& Params, int Depth) {
  TPcxHeader H;
  H.Version = uint8_t(Params.PcxVersion);
  H.Encoding = Params.PcxCompression ? 1 : 0;
  H.Bits = Depth == 24 ? 8 : uint8_t(Depth);
  H.Planes = Depth == 24 ? 3 : 1;
  H.XMax = uint16_t(Bitmap.Width() - 1);
  H.YMax = uint16_t(Bitmap.Height() - 1);
  H.DpiX = uint16_t(Params.DpiX());
  H.DpiY = uint16_t(Params.DpiY());
  H.BytesPerLine = uint16_t(LineBytes(Bitmap.Width(), Depth));
  H.PaletteInfo = Depth == 24 ? 0 : 1;
  return H;
}

// The reason a save cannot start, or "" when it can.
std::string SaveFault(const TRasterBitmap& Bitmap, int Depth) {
  if (Depth != 1 && Depth != 4 && Depth != 8 && Depth != 24)
    return std::to_string(Depth) + " bits per pixel cannot be written; 1, 4, 8 and 24 can";
  if (!Bitmap.HasPixels() || Bitmap.Width() < 1 || Bitmap.Height() < 1)
    return "there is no image to write";
  // The line length can fail where the width alone passes: 65535 pixels at depth 8 round up to
  // 65536 bytes, one too many for the field.
  if (Bitmap.Width() > MaxSide || Bitmap.Height() > MaxSide ||
      LineBytes(Bitmap.Width(), Depth) > UINT16_MAX)
    return std::to_string(Bitmap.Width()) + " x " + std::to_string(Bitmap.Height()) +
           " pixels exceed the format's 16-bit sizes";
  return {};
}

bool PutHeader(TBufferedStream& Out, const TPcxHeader& H) {
  const auto Bytes = EncodePcxHeader(H);
  return Out.WriteAll(Bytes.data(), Bytes.size());
}

// The header, then the rows of the image at Depth; false when stopped.
bool PutImage(TBufferedStream& Out, const TRasterBitmap& Bitmap, TPcxHeader& H, int Depth,
              const TProgressRec& Progress) {
  // Declared out here because Source may refer to the raster it owns while the rows are written.
  std::unique_ptr<TRasterBitmap> Copy;
  TLineWriter Lines(Out, H.BytesPerLine, H.Encoding == 1);
  if (Depth == 1) {
    // Its own two colours, darker first, when the page has exactly two.
    const TRasterBitmap& Source = TwoColourRaster(Bitmap, H.Palette[0], H.Palette[1], Copy);
    return PutHeader(Out, H) && PutOneBit(Source, Lines, Progress);
  }
  const TRasterBitmap& Source = InPixelFormat(Bitmap, pf24bgr, Copy);
  if (Depth == 24) return PutHeader(Out, H) && PutPlanes(Source, Lines, Progress);
  std::vector<TBgr> Map(size_t(1) << Depth);
  const TColorQuantizer Quantizer(Source, Map.data(), int(Map.size()));
  // Sixteen colours fit in the header, so they must be in place before PutHeader. The 256 of depth
  // 8 follow the rows instead.
  if (Depth == 4) std::copy(Map.begin(), Map.end(), H.Palette.begin());
  return PutHeader(Out, H) && PutIndexed(Source, Quantizer, Depth, Lines, Progress) &&
         (Depth == 4 || PutTrailingPalette(Out, Map));
}

} // namespace

void WritePcx(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
  // One bit per sample means depth 1 whatever the sample count. 8 bits with 3 samples give 24,
  // while 4 samples give 32, which SaveFault refuses.
  const int Depth = Params.BitsPerSample == 1 ? 1 : Params.BitsPerSample * Params.SamplesPerPixel;
  if (const std::string Fault = SaveFault(Bitmap, Depth); !Fault.empty())
    return Progress.Fail("PCX: " + Fault);
  // Dividing is possible because SaveFault has turned away heights below 1.
  Progress.PerUnit = 100.0 / Bitmap.Height();
  TBufferedStream Out(Stream);
  TPcxHeader H = HeaderFor(Bitmap, Params, Depth);
  const bool Done = PutImage(Out, Bitmap, H, Depth, Progress);
  // The flush runs even after a stop. An abort that is already recorded keeps its own reason
  // unless the flush fails too.
  if (!Out.Flush() || (!Done && !Progress.Aborted()))
    Progress.Fail("PCX: the file could not be written in full");
}

} // namespace vellora
