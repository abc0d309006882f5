// The rows of a page coded into strips, one coder per compression, or the
// whole page as one JPEG strip.

#include "imageio/jpeg/Jpeg.h"
#include "imageio/packbits/PackBits.h"
#include "imageio/tiff/TiffWriterInternal.h"

#include <algorithm>
#include <vector>

namespace vellora::tiffwriter {

namespace {

// Strips hold about this many bytes of buffer rows.
constexpr int64_t StripTargetBytes = 524288;

} // namespace

// Bytes of one coded row, rounded up to a whole byte: 10 pixels of one 4-bit sample take (40 + 7)
// / 8 = 5. The product is 64-bit so that Unwritable can compare it with INT_MAX before the row
// coders narrow it to int.
int64_t TTiffPageWriter::CodedRowBytes() const {
  return (int64_t(FPixels->Width()) * FCoding.SampleBits * FCoding.Samples + 7) / 8;
}

void TTiffPageWriter::WritePixelData(TTagList& Tags) {
  if (FCoding.CompressionTag == tcJpeg) {
    WriteJpegStrip(Tags);
    return;
  }
  const int Height = FPixels->Height();
  // Measured on the bitmap's rows, not the coded ones: 1000 rows of 3000 bytes give 5 strips of
  // 200 rows. The lower bounds of 1 cover pages below the target size and rows longer than it.
  const int64_t Strips =
      std::max<int64_t>(1, int64_t(Height) * FPixels->RowLen() / StripTargetBytes);
  const int RowsPerStrip = int(std::max<int64_t>(1, Height / Strips));
  // Room for the widest work row: 16-bit indexes or four CMYK bytes per pixel.
  FWorkRow.assign(size_t(std::max<int64_t>(CodedRowBytes(), int64_t(FPixels->Width()) * 4)), 0);
  std::vector<uint32_t> Offsets, Counts;
  FProgress.PerUnit = 100.0 / Height;
  WriteRows(Offsets, Counts, RowsPerStrip);
  if (FLzwState) EndStrip(); // releases the coder of an interrupted strip
  if (FSink.Aborting()) return;
  Tags.Long(tagRowsPerStrip, uint32_t(RowsPerStrip));
  if (Offsets.size() == 1) {
    Tags.Long(tagStripOffsets, Offsets[0]);
    Tags.Long(tagStripByteCounts, Counts[0]);
  } else {
    Tags.Longs(tagStripOffsets, Offsets);
    Tags.Longs(tagStripByteCounts, Counts);
  }
}

// The whole page as one JPEG image in one strip, at the page's own quality.
void TTiffPageWriter::WriteJpegStrip(TTagList& Tags) {
  const TAccessScope ReadOnly(*FSource, amRead);
  // The JPEG coder writes straight to the sink's stream, so the strip's length is the distance the
  // position moves from here.
  const uint32_t Start = FSink.Offset();
  TIOParams Jpeg;
  Jpeg.JpegQuality = FParams.TiffJpegQuality;
  Jpeg.JpegDctMethod = FParams.JpegDctMethod;
  // The caller's record may have no abort flag. The copy points to the sink's, so a stop inside
  // the JPEG coder is seen below.
  TProgressRec Progress = FProgress;
  Progress.Aborting = &FSink.Aborting();
  WriteJpeg(FSink.Stream(), FCopy ? *FCopy : *FSource, Jpeg, Progress);
  if (FSink.Aborting()) return;
  Tags.Long(tagRowsPerStrip, uint32_t(FPixels->Height()));
  Tags.Long(tagStripOffsets, Start);
  Tags.Long(tagStripByteCounts, FSink.Offset() - Start);
}

// Codes the rows into strips of RowsPerStrip rows, noting where each strip
// starts and how long it is.
void TTiffPageWriter::WriteRows(std::vector<uint32_t>& Offsets, std::vector<uint32_t>& Counts,
                                int RowsPerStrip) {
  const TAccessScope ReadOnly(*FSource, amRead);
  const int Height = FPixels->Height();
  int RowsInStrip = 0;
  for (int Y = 0; Y < Height; ++Y) {
    if (RowsInStrip == 0) Offsets.push_back(FSink.Offset());
    // Only noted here, to keep ExplainStop silent; the loop itself ends on the abort flag.
    if (!FProgress.Report(Y)) FCancelled = true;
    CodeRow(FPixels->Scanline(Y));
    // Leaves Offsets one entry longer than Counts; WritePixelData returns before using either.
    if (FSink.Aborting()) return;
    // The last strip may be shorter: 10 rows at 4 per strip make 4, 4 and 2. EndStrip comes before
    // the count because finishing a coder can still add bytes to the strip.
    if (++RowsInStrip == RowsPerStrip || Y == Height - 1) {
      EndStrip();
      Counts.push_back(FSink.Offset() - Offsets.back());
      RowsInStrip = 0;
    }
  }
}

void TTiffPageWriter::CodeRow(const uint8_t* Source) {
  if (IsBilevel(*FPixels))
    CodeBilevelRow(Source);
  else
    CodeColourRow(Source);
}

void TTiffPageWriter::CodeBilevelRow(const uint8_t* Source) {
  const int Width = FPixels->Width();
  const int Length = int(CodedRowBytes());
  bool& Aborting = FSink.Aborting();
  TStream& Stream = FSink.Stream();
  if (FCoding.Ccitt) {
    // The fax coders take 1 = black.
    uint8_t* Row = FWorkRow.data();
    // Inverted in the work row, leaving the bitmap untouched: 0xF0 becomes 0x0F. ChooseCoding sets
    // tpWhiteIsZero to match.
    for (int I = 0; I < Length; ++I) Row[I] = uint8_t(~Source[I]);
    switch (FCoding.Ccitt) {
    case 1:
      FaxEncodeRowMH(Row, Width, Stream, Aborting);
      break;
    case 2:
      FaxEncodeRow1D(Row, Width, Stream, FFaxState, Aborting);
      break;
    case 3:
      FaxEncodeRowMR(Row, Width, Stream, FFaxState, Aborting);
      break;
    default:
      FaxEncodeRowMMR(Row, Width, Stream, FFaxState, Aborting);
    }
  } else if (FCoding.CompressionTag == tcLzw) {
    FCoding.Lzw(Source, Length, Stream, FLzwState, Aborting);
  } else if (FCoding.CompressionTag == tcPackBits) {
    EncodePackBits(Source, Length, Stream, Aborting);
  } else {
    FSink.Write(Source, size_t(Length));
  }
}

void TTiffPageWriter::MakeIndexRow(const uint8_t* Source) {
  const int Width = FPixels->Width();
  const int Bits = FCoding.SampleBits;
  uint8_t* Row = FWorkRow.data();
  // Such a page has no quantizer, so it must return before IndexOf could need one.
  if (FPixels->PixelFormat() == pf8gray) {
    std::copy(Source, Source + Width, Row);
    return;
  }
  auto IndexOf = [&](const uint8_t* Pixel) {
    return FGray ? int(Pixel[2]) : FQuantizer->ColorIndex(TBgr{Pixel[0], Pixel[1], Pixel[2]});
  };
  if (Bits == 8 || Bits == 16) {
    for (int X = 0; X < Width; ++X, Source += 3) {
      const uint8_t Index = uint8_t(IndexOf(Source));
      if (Bits == 8) {
        Row[X] = Index;
      } else {
        // The file is little-endian, so the second byte is the high one: grey level 200 is stored
        // as 51200. Palette pages never get here, as BuildPalette lowers them to 8 bits.
        Row[2 * X] = 0;
        Row[2 * X + 1] = Index;
      }
    }
    return;
  }
  const uint32_t Mask = (1u << Bits) - 1;
  uint32_t Accumulator = 0;
  int Pending = 0;
  for (int X = 0; X < Width; ++X, Source += 3) {
    // Samples are packed from the most significant bit. With 3 bits, the indexes 5, 2, 7 give 0xAB
    // and one pending bit; older bits left in the accumulator are dropped by the cast to a byte.
    Accumulator = Accumulator << Bits | (uint32_t(IndexOf(Source)) & Mask);
    Pending += Bits;
    if (Pending >= 8) {
      Pending -= 8;
      *Row++ = uint8_t(Accumulator >> Pending);
    }
  }
  // Pads the last byte with zero bits on the right; the pending bit of that example becomes 0x80.
  if (Pending > 0) *Row = uint8_t(Accumulator << (8 - Pending));
}

void TTiffPageWriter::CodeColourRow(const uint8_t* Source) {
  const int Width = FPixels->Width();
  const int Length = int(CodedRowBytes());
  uint8_t* Row = FWorkRow.data();
  const TColorConvertHook Convert = ColorConvertHook ? ColorConvertHook : DefaultColorConvert;
  switch (FCoding.Photometric) {
  case tpSeparated:
    Convert(Source, ckBgr, Row, Width, ckCmyk);
    // TIFF stores 0 for no ink, so each converted byte is inverted.
    for (int I = 0; I < Length; ++I) Row[I] = uint8_t(255 - Row[I]);
    break;
  case tpCieLab:
    Convert(Source, ckBgr, Row, Width, ckLab);
    break;
  case tpBlackIsZero:
  case tpPalette:
    MakeIndexRow(Source);
    break;
  default:
    for (int X = 0; X < Width; ++X) {
      Row[3 * X] = Source[3 * X + 2];
      Row[3 * X + 1] = Source[3 * X + 1];
      Row[3 * X + 2] = Source[3 * X];
    }
  }
  if (FCoding.Predictor == 2) {
    const int Step = FCoding.Samples;
    // Runs from right to left so that the left neighbour still holds its original value: reds 10,
    // 12, 15 become 10, 2, 3. Differences wrap modulo 256, and the decoder's addition wraps back.
    for (int64_t I = int64_t(Width) * Step - 1; I >= Step; --I)
      Row[I] = uint8_t(Row[I] - Row[I - Step]);
  }
  bool& Aborting = FSink.Aborting();
  if (FCoding.CompressionTag == tcLzw)
    FCoding.Lzw(Row, Length, FSink.Stream(), FLzwState, Aborting);
  else if (FCoding.CompressionTag == tcPackBits)
    EncodePackBits(Row, Length, FSink.Stream(), Aborting);
  else
    FSink.Write(Row, size_t(Length));
}

// Closes the coder's strip; a null row tells the LZW coder to finish. WritePixelData also calls
// this for a strip cut short.
void TTiffPageWriter::EndStrip() {
  bool& Aborting = FSink.Aborting();
  if (FCoding.CompressionTag == tcCcittFax3 || FCoding.CompressionTag == tcCcittFax4)
    FaxFinishStrip(FCoding.Ccitt, FSink.Stream(), FFaxState, Aborting);
  else if (FCoding.CompressionTag == tcLzw)
    FCoding.Lzw(nullptr, 0, FSink.Stream(), FLzwState, Aborting);
  // The next strip must not refer to rows of this one.
  FFaxState = FaxStripState{};
}

} // namespace vellora::tiffwriter
