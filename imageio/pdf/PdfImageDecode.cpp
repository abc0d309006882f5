/*
 * Decodes the image of a PDF page, given as a VelloraPdfImage, into a bilevel or 24-bit bitmap and
 * describes it in TIOParams. DecodesPdfImage has to be asked first: it settles colour space,
 * filter and Decode array, which DecodePdfImage then takes for granted. DecodePdfImage checks the
 * promised size against the data, fills the parameters and hands over to one decoder per filter.
 * Flate and unfiltered rows pass through TRowPainter, while CCITT and JPEG data are decoded
 * straight into the bitmap. Faults come back as text; an aborted run returns none, so callers must
 * also look at the progress record.
 */
#include "imageio/pdf/PdfImageDecode.h"

#include "imageio/fax/Fax.h"
#include "imageio/jpeg/Jpeg.h"
#include "imageio/tiff/TiffInflate.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace vellora {

namespace {

// Deflate turns one byte into at most about 1032: rows needing more than
// that many times the data's bytes cannot be in them.
constexpr uint64_t DeflateMaxExpansion = 1032;

// A mask has one component whatever its colour space field says.
int ComponentsOf(const VelloraPdfImage& Image) {
  return !Image.ImageMask && Image.ColourSpace == VelloraPdfRgb ? 3 : 1;
}

bool IsIndexed(const VelloraPdfImage& Image) {
  return !Image.ImageMask && Image.ColourSpace == VelloraPdfIndexed;
}

// One-bit indexed images are left out, since their two values are palette entries and need not be
// black and white.
bool IsBilevel(const VelloraPdfImage& Image) {
  return !IsIndexed(Image) && ComponentsOf(Image) == 1 && Image.BitsPerComponent == 1;
}

// The largest sample value; a Decode pair maps 0 and it.
int MaxSample(const VelloraPdfImage& Image) {
  // Decode pairs of indexed images are in index units, 0 to 15 for 4 bits; for the others they run
  // from 0 to 1 at any depth.
  return IsIndexed(Image) ? (1 << Image.BitsPerComponent) - 1 : 1;
}

enum class TDecodeArray { Default, Inverted, Other };

// Sorts the array into the two forms the decoders can apply. All pairs must agree: for RGB, [1 0 1
// 0 1 0] is Inverted, but [0 1 1 0 0 1] is Other, which DecodesPdfImage refuses.
TDecodeArray DecodeArrayOf(const VelloraPdfImage& Image) {
  if (Image.DecodeCount == 0) return TDecodeArray::Default;
  const int Pairs = ComponentsOf(Image);
  if (Image.DecodeCount != 2 * Pairs) return TDecodeArray::Other;
  const double Max = MaxSample(Image);
  bool Default = true, Inverted = true;
  for (int I = 0; I < Pairs; ++I) {
    const double Low = Image.Decode[2 * I], High = Image.Decode[2 * I + 1];
    Default = Default && Low == 0 && High == Max;
    Inverted = Inverted && Low == Max && High == 0;
  }
  return Default ? TDecodeArray::Default : Inverted ? TDecodeArray::Inverted : TDecodeArray::Other;
}

bool KnownDepth(int Bits) {
  return Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8 || Bits == 16;
}

bool KnownSpace(const VelloraPdfImage& Image) {
  if (Image.ImageMask) return Image.BitsPerComponent == 1;
  switch (Image.ColourSpace) {
  case VelloraPdfGrey:
  case VelloraPdfRgb:
    return KnownDepth(Image.BitsPerComponent);
  case VelloraPdfIndexed:
    // The lookup table must hold all entries up to HighValue, as Describe and the painter read it
    // without a further test: HighValue 15 with 3 components needs 48 bytes. HighValue is tested
    // for its sign before it is made unsigned.
    return KnownDepth(Image.BitsPerComponent) && Image.BitsPerComponent <= 8 &&
           (Image.BaseComponents == 1 || Image.BaseComponents == 3) && Image.HighValue >= 0 &&
           Image.LookupSize >= size_t(Image.HighValue + 1) * size_t(Image.BaseComponents);
  default:
    return false;
  }
}

bool KnownFilter(const VelloraPdfImage& Image) {
  switch (Image.Filter) {
  case VelloraPdfNoFilter:
  case VelloraPdfFlate:
    return true;
  case VelloraPdfCcitt:
    // The fax decoders give one bit a pixel and nothing else.
    return IsBilevel(Image);
  case VelloraPdfDct:
    // DecodeDct takes the JPEG reader's pixels as they are, so neither a palette nor an inverted
    // Decode array could be applied.
    return !IsIndexed(Image) && Image.BitsPerComponent == 8 &&
           DecodeArrayOf(Image) == TDecodeArray::Default;
  default:
    return false;
  }
}

// ---- what the dictionary promises, checked before anything is allocated

size_t SampleRowBytes(const VelloraPdfImage& Image) {
  // Rows are padded to whole bytes: 5 RGB pixels of 4 bits are 60 bits, so 8 bytes. Widened before
  // multiplying, so that the product is not made in int.
  return (size_t(Image.Width) * size_t(ComponentsOf(Image)) * size_t(Image.BitsPerComponent) + 7) /
         8;
}

// Predictors from 10 up put a filter byte before each row, which adds one byte to its length; the
// TIFF predictor, 2, adds none.
bool UsesPngPredictor(const VelloraPdfImage& Image) {
  return Image.Filter == VelloraPdfFlate && Image.Predictor >= 10;
}

// Values 10 to 15 are treated alike, because the filter byte in each row says what was really
// used. The predictor's colours, depth and columns must match the image, since DecodeFlate sizes
// its rows by the image alone.
std::string PredictorFault(const VelloraPdfImage& Image) {
  if (Image.Filter != VelloraPdfFlate || Image.Predictor == 1) return {};
  if (Image.Predictor != 2 && (Image.Predictor < 10 || Image.Predictor > 15))
    return "the image's predictor " + std::to_string(Image.Predictor) + " is unknown";
  if (Image.Predictor == 2 && Image.BitsPerComponent != 8)
    return "the image's TIFF predictor is for 8-bit samples only";
  if (Image.Colors != ComponentsOf(Image) || Image.PredictorBits != Image.BitsPerComponent ||
      Image.PredictorColumns != Image.Width)
    return "the image's predictor rows differ from its own";
  return {};
}

std::string DataFault(const VelloraPdfImage& Image) {
  const uint64_t Rows = uint64_t(Image.Height);
  switch (Image.Filter) {
  case VelloraPdfNoFilter:
    if (Rows * SampleRowBytes(Image) > Image.Size) return "the image data end early";
    return {};
  case VelloraPdfFlate:
    // The bool adds the filter byte. A grey 8-bit image of 1000 x 1000 with PNG rows unpacks to
    // 1001000 bytes, so fewer than 970 bytes of data are refused before any memory is taken.
    if (Rows * (SampleRowBytes(Image) + UsesPngPredictor(Image)) >
        uint64_t(Image.Size) * DeflateMaxExpansion)
      return "the image is larger than its data can hold";
    return PredictorFault(Image);
  case VelloraPdfCcitt:
    // The decoder is given the image's width, and CCITT codes make sense only at the width they
    // were made for.
    if (Image.Columns != Image.Width)
      return "the image's CCITT rows are " + std::to_string(Image.Columns) +
             " pixels wide, the image " + std::to_string(Image.Width);
    // Every coded row takes a bit at least.
    if (Rows > uint64_t(Image.Size) * 8) return "the image is larger than its data can hold";
    return {};
  default:
    return {};
  }
}

TPixelFormat FormatOf(const VelloraPdfImage& Image) {
  return IsBilevel(Image) ? pf1bw : pf24bgr;
}

std::string SizeFault(const VelloraPdfImage& Image) {
  // Comes first because the sums after it turn width and height into unsigned numbers.
  if (Image.Width <= 0 || Image.Height <= 0) return "the image has no pixels";
  if (RowLenFor(Image.Width, FormatOf(Image)) * Image.Height > MaxPdfPageBytes)
    return "the image of " + std::to_string(Image.Width) + " x " + std::to_string(Image.Height) +
           " pixels is larger than a page may be";
  return DataFault(Image);
}

void Describe(const VelloraPdfImage& Image, TIOParams& Params) {
  Params.Width = Image.Width;
  Params.Height = Image.Height;
  Params.SamplesPerPixel = ComponentsOf(Image);
  // Grey and colour samples are spread to 8 bits by the painter, so 8 is reported for them;
  // indexed images keep their own depth, which goes with the colour map set below.
  Params.BitsPerSample = IsIndexed(Image) || IsBilevel(Image) ? Image.BitsPerComponent : 8;
  Params.FreeColorMap();
  if (!IsIndexed(Image)) return;
  std::vector<TBgr> Map(size_t(Image.HighValue) + 1);
  for (size_t I = 0; I < Map.size(); ++I) {
    const uint8_t* C = Image.Lookup + I * size_t(Image.BaseComponents);
    // The lookup bytes are red, green, blue, the map blue first; a grey base repeats its one byte.
    Map[I] = Image.BaseComponents == 1 ? TBgr{C[0], C[0], C[0]} : TBgr{C[2], C[1], C[0]};
  }
  Params.SetColorMap(Map.data(), int(Map.size()));
}

// ---- sample rows into pixel rows

uint8_t* RowOf(TRasterBitmap& Bitmap, int Y) {
  return Bitmap.Scanline(Y);
}

void InvertBytes(uint8_t* Row, size_t Count) {
  for (size_t I = 0; I < Count; ++I) Row[I] = uint8_t(~Row[I]);
}

// Sample I of a row of Bits-bit samples, MSB first.
unsigned SampleAt(const uint8_t* Row, size_t I, int Bits) {
  switch (Bits) {
  case 8:
    return Row[I];
  case 16:
    // The high byte comes first in 16-bit samples, and the low one is dropped here.
    return Row[2 * I];
  default: {
    // For 2-bit samples, number 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, then
    // masked with 3. Depths below 8 divide a byte evenly, so a sample never spans two.
    const size_t Bit = I * size_t(Bits);
    return unsigned(Row[Bit / 8] >> (8 - Bits - int(Bit % 8))) & ((1u << Bits) - 1);
  }
  }
}

// Samples to 0..255: 16-bit ones by their high byte.
uint8_t Level(unsigned Sample, int Bits) {
  // 16-bit samples were already cut to their high byte by SampleAt, so they pass like 8-bit ones.
  if (Bits >= 8) return uint8_t(Sample);
  // Spreads the range so that the largest sample becomes 255: for 4 bits, 7 gives 7 * 255 / 15 =
  // 119 and 15 gives 255.
  return uint8_t(Sample * 255 / ((1u << Bits) - 1));
}

// Turns one unpacked sample row into a bitmap row. It keeps a reference to the image, which must
// outlive it, and works out the inversion once for all rows.
class TRowPainter {
public:
  TRowPainter(const VelloraPdfImage& Image)
      : FImage(Image), FInvert(DecodeArrayOf(Image) == TDecodeArray::Inverted) {}

  void Paint(const uint8_t* Samples, uint8_t* Out) const {
    const int W = FImage.Width, Bits = FImage.BitsPerComponent;
    if (IsBilevel(FImage)) {
      const size_t Bytes = (size_t(W) + 7) / 8;
      // A set bit is white in both the samples and pf1bw, so the bytes can be copied whole.
      std::memcpy(Out, Samples, Bytes);
      if (FInvert) InvertBytes(Out, Bytes);
    } else if (IsIndexed(FImage)) {
      const unsigned Max = unsigned(MaxSample(FImage)), High = unsigned(FImage.HighValue);
      const int Base = FImage.BaseComponents;
      for (int X = 0; X < W; ++X, Out += 3) {
        unsigned Index = SampleAt(Samples, size_t(X), Bits);
        // Inverted within the range of the bit depth, not of the palette, and before the limit
        // below is applied.
        if (FInvert) Index = Max - Index;
        // A sample may exceed the last entry; it then takes that entry, which keeps the read
        // inside the table. With HighValue 9, a 4-bit sample of 12 uses entry 9.
        const uint8_t* C = FImage.Lookup + std::min(Index, High) * unsigned(Base);
        // One expression for both bases: with three components the order is turned to blue, green,
        // red, with one the same byte is used three times.
        Out[0] = C[Base - 1], Out[1] = C[Base == 3 ? 1 : 0], Out[2] = C[0];
      }
    } else if (ComponentsOf(FImage) == 1) {
      for (int X = 0; X < W; ++X, Out += 3) {
        const uint8_t V = Level(SampleAt(Samples, size_t(X), Bits), Bits);
        Out[0] = Out[1] = Out[2] = FInvert ? uint8_t(255 - V) : V;
      }
    } else {
      for (int X = 0; X < W; ++X, Out += 3)
        for (int C = 0; C < 3; ++C) {
          const uint8_t V = Level(SampleAt(Samples, size_t(X) * 3 + size_t(C), Bits), Bits);
          Out[2 - C] = FInvert ? uint8_t(255 - V) : V;
        }
    }
  }

private:
  const VelloraPdfImage& FImage;
  bool FInvert;
};

// A is left, B above and C above left. Ties go in that order, as PNG lays down; any other order
// would restore different bytes from those that were filtered.
uint8_t Paeth(int A, int B, int C) {
  const int P = A + B - C, PA = std::abs(P - A), PB = std::abs(P - B), PC = std::abs(P - C);
  return uint8_t(PA <= PB && PA <= PC ? A : PB <= PC ? B : C);
}

// One PNG-filtered row (its filter byte first) back to its samples, against
// the row above (zeros above the first).
bool UnfilterPngRow(const uint8_t* Filtered, size_t Length, const uint8_t* Above, int PixelBytes,
                    uint8_t* Out) {
  const uint8_t* In = Filtered + 1;
  const size_t Step = size_t(PixelBytes);
  for (size_t I = 0; I < Length; ++I) {
    // Left is read from Out, not from the filtered input, because the differences were taken from
    // real samples; this is why the row is restored from left to right. Filter 1 with 10 2 2 at
    // one byte a pixel gives 10 12 14.
    const int Left = I >= Step ? Out[I - Step] : 0, Up = Above[I],
              UpLeft = I >= Step ? Above[I - Step] : 0;
    switch (Filtered[0]) {
    case 0:
      Out[I] = In[I];
      break;
    case 1:
      Out[I] = uint8_t(In[I] + Left);
      break;
    case 2:
      Out[I] = uint8_t(In[I] + Up);
      break;
    case 3:
      Out[I] = uint8_t(In[I] + (Left + Up) / 2);
      break;
    case 4:
      Out[I] = uint8_t(In[I] + Paeth(Left, Up, UpLeft));
      break;
    default:
      return false;
    }
  }
  return true;
}

// Starts at the second pixel, the first being stored whole. Each sum uses the byte already
// restored, so 10 5 5 with one component becomes 10 15 20. Byte sums suit 8-bit samples alone,
// which PredictorFault has made sure of.
void UndoTiffPredictor(uint8_t* Row, size_t Length, int Components) {
  for (size_t I = size_t(Components); I < Length; ++I)
    Row[I] = uint8_t(Row[I] + Row[I - size_t(Components)]);
}

std::string RowFault(const char* What, int Y) {
  return std::string(What) + " at row " + std::to_string(Y + 1);
}

std::string DecodeUnfiltered(const VelloraPdfImage& Image, TRasterBitmap& Bitmap,
                             const TProgressRec& Progress) {
  const TRowPainter Painter(Image);
  const size_t RowBytes = SampleRowBytes(Image);
  for (int Y = 0; Y < Image.Height; ++Y) {
    // The answer of Report is not used in the loop; an abort is noticed here, before the next row.
    if (Progress.Aborted()) return {};
    // DataFault has compared Height times RowBytes with the data size, so these reads stay within
    // the data.
    Painter.Paint(Image.Data + size_t(Y) * RowBytes, RowOf(Bitmap, Y));
    Progress.Report(Y + 1);
  }
  return {};
}

std::string DecodeFlate(const VelloraPdfImage& Image, TRasterBitmap& Bitmap,
                        const TProgressRec& Progress) {
  const TRowPainter Painter(Image);
  const size_t RowBytes = SampleRowBytes(Image);
  const bool Png = UsesPngPredictor(Image);
  // The distance to the left neighbour in bytes: 6 for 16-bit RGB, and 1 where a pixel is smaller
  // than a byte.
  const int PixelBytes = std::max(1, ComponentsOf(Image) * Image.BitsPerComponent / 8);
  TRowInflater Inflater({Image.Data, Image.Size});
  // Coded has room for a filter byte before the samples; Above begins as zeros, the row that PNG
  // imagines over the first.
  std::vector<uint8_t> Coded(RowBytes + 1), Above(RowBytes, 0), Samples(RowBytes);
  for (int Y = 0; Y < Image.Height; ++Y) {
    if (Progress.Aborted()) return {};
    if (!Inflater.NextRow(Coded.data(), RowBytes + Png))
      return RowFault(Inflater.State() == TRowInflater::isDamaged ? "the Flate data are damaged"
                                                                  : "the Flate data end early",
                      Y);
    if (Png) {
      if (!UnfilterPngRow(Coded.data(), RowBytes, Above.data(), PixelBytes, Samples.data()))
        return RowFault("a row filter is unknown", Y);
      // After the swap Above holds this row, ready to be painted and to serve as reference for the
      // next; the old row's buffer is overwritten next time.
      Above.swap(Samples);
      Painter.Paint(Above.data(), RowOf(Bitmap, Y));
    } else {
      if (Image.Predictor == 2) UndoTiffPredictor(Coded.data(), RowBytes, ComponentsOf(Image));
      Painter.Paint(Coded.data(), RowOf(Bitmap, Y));
    }
    Progress.Report(Y + 1);
  }
  return {};
}

// Bit 0 is the top bit of the first byte. Pos must lie before the end of the data, which callers
// test.
int BitAt(std::span<const uint8_t> Data, int64_t Pos) {
  return Data[size_t(Pos >> 3)] >> (7 - (Pos & 7)) & 1;
}

// Whether an end-of-line code (eleven zeros or more, then a one) begins at Pos.
bool EndOfLineAt(std::span<const uint8_t> Data, int64_t Pos) {
  const int64_t End = int64_t(Data.size()) * 8;
  int64_t At = Pos;
  while (At < End && At - Pos < 64 && !BitAt(Data, At)) ++At;
  // The scan gives up after 64 zeros, and a run of that length counts as the code without its
  // closing one being looked for.
  return At < End && At - Pos >= 11;
}

// K > 0: a tag bit before each row, after the row's end-of-line code when
// it has one, says whether the row is coded in one dimension or two. The
// two-dimensional decoder reads a tag behind an end-of-line code itself.
int64_t DecodeMixedRow(std::span<const uint8_t> Data, int64_t Pos, uint8_t* Row, uint8_t* RefLine,
                       int Width) {
  if (EndOfLineAt(Data, Pos)) return FaxDecodeRow2D(Row, Data, false, 1, Pos, RefLine, Width);
  if (!BitAt(Data, Pos)) return FaxDecodeRow2D(Row, Data, false, 1, Pos + 1, RefLine, Width);
  const int64_t Next = FaxDecodeRow1D(Row, Data, Width, 1, Pos + 1);
  // The one-dimensional decoder is not given RefLine, so the row is copied here; otherwise a
  // two-dimensional row after it would be read against an older one.
  std::memcpy(RefLine, Row, (size_t(Width) + 7) / 8);
  return Next;
}

std::string DecodeCcitt(const VelloraPdfImage& Image, TRasterBitmap& Bitmap,
                        const TProgressRec& Progress) {
  const std::span<const uint8_t> Data(Image.Data, Image.Size);
  const int64_t End = int64_t(Data.size()) * 8;
  const int W = Image.Width;
  const size_t RowBytes = (size_t(W) + 7) / 8;
  // Decoded rows are white where a bit is set, as pf1bw rows are; so are the
  // samples unless BlackIs1 says otherwise.
  const bool Invert = (Image.BlackIs1 != 0) != (DecodeArrayOf(Image) == TDecodeArray::Inverted);
  // All ones is the white line that two-dimensional coding imagines above the first row. The size
  // is rounded up to 4-byte units with 4 bytes to spare: 20 bytes for a width of 100, whose row
  // takes 13.
  std::vector<uint8_t> RefLine(size_t((int64_t(W) + 31) / 32 * 4 + 4), 0xFF);
  int64_t Pos = 0;
  for (int Y = 0; Y < Image.Height; ++Y) {
    if (Progress.Aborted()) return {};
    // Moves on to the next byte boundary, bit 13 to 16, but not past the end.
    if (Image.EncodedByteAlign) Pos = std::min(End, (Pos + 7) & ~int64_t(7));
    if (Pos >= End) return RowFault("the CCITT data end early", Y);
    uint8_t* Row = RowOf(Bitmap, Y);
    int64_t Next;
    if (Image.K < 0)
      Next = FaxDecodeRow2D(Row, Data, false, 1, Pos, RefLine.data(), W);
    else if (Image.K == 0)
      Next = FaxDecodeRow1D(Row, Data, W, 1, Pos);
    else
      Next = DecodeMixedRow(Data, Pos, Row, RefLine.data(), W);
    // A row must use up at least one bit; a decoder that does not move on is taken as failing,
    // which also keeps the loop from reading the same bits for all remaining rows.
    if (Next <= Pos) return RowFault("the CCITT data end early", Y);
    Pos = Next;
    // Done after decoding, on the bitmap's row alone: RefLine must keep the decoder's own polarity
    // for the next row. BlackIs1 together with an inverted Decode array cancels out.
    if (Invert) InvertBytes(Row, RowBytes);
    Progress.Report(Y + 1);
  }
  return {};
}

std::string DecodeDct(const VelloraPdfImage& Image, TRasterBitmap& Bitmap, TIOParams& Params) {
  TMemoryStream Stream(Image.Data, Image.Size);
  bool Aborted = false;
  std::string Why;
  // A record of its own, so that the JPEG reader's failure ends up in the returned text instead of
  // in the caller's record.
  TProgressRec Own;
  Own.Aborting = &Aborted;
  Own.Reason = &Why;
  TIOParams JpegParams;
  ReadJpeg(Stream, nullptr, Bitmap, false, false, Own, JpegParams);
  if (Aborted) return Why.empty() ? "the JPEG data cannot be read" : "the JPEG data: " + Why;
  // The JPEG data carry their own size, which DataFault could not check, so it is compared once
  // they are read.
  if (Bitmap.Width() != Image.Width || Bitmap.Height() != Image.Height)
    return "the JPEG data are " + std::to_string(Bitmap.Width()) + " x " +
           std::to_string(Bitmap.Height()) + " pixels, the image " + std::to_string(Image.Width) +
           " x " + std::to_string(Image.Height);
  // The JPEG data overrule what Describe took from the dictionary.
  Params.SamplesPerPixel = JpegParams.SamplesPerPixel == 1 ? 1 : 3;
  return {};
}

} // namespace

bool DecodesPdfImage(const VelloraPdfImage& Image) {
  return !Image.HasMask && KnownSpace(Image) && KnownFilter(Image) &&
         DecodeArrayOf(Image) != TDecodeArray::Other;
}

std::string DecodePdfImage(const VelloraPdfImage& Image, TRasterBitmap& Bitmap, TIOParams& Params,
                           const TProgressRec& Progress, bool ParamsOnly) {
  // Comes before Describe, so a refused image leaves Params as they were.
  if (std::string Fault = SizeFault(Image); !Fault.empty()) return Fault;
  Describe(Image, Params);
  if (ParamsOnly) return {};
  // Goes before the allocation, as ReadJpeg is handed the bitmap to fill and the size is checked
  // afterwards.
  if (Image.Filter == VelloraPdfDct) return DecodeDct(Image, Bitmap, Params);
  if (!Bitmap.TryAllocate(Image.Width, Image.Height, FormatOf(Image)))
    return "there is no room for an image of " + std::to_string(Image.Width) + " x " +
           std::to_string(Image.Height) + " pixels";
  // A copy, because the caller's record is const and PerUnit has to suit this image's rows; it
  // points to the same abort flag.
  TProgressRec Rows = Progress;
  Rows.PerUnit = 100.0 / Image.Height;
  switch (Image.Filter) {
  case VelloraPdfCcitt:
    return DecodeCcitt(Image, Bitmap, Rows);
  case VelloraPdfFlate:
    return DecodeFlate(Image, Bitmap, Rows);
  default:
    return DecodeUnfiltered(Image, Bitmap, Rows);
  }
}

} // namespace vellora
