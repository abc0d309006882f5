// How a page is coded, fixed before its first pixel is written: the pixels
// converted or reduced to a palette, the parameters made consistent and the
// compression, photometric and sample layout chosen.

#include "imageio/tiff/TiffWriterInternal.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace vellora::tiffwriter {

namespace {

int PhotometricFor(int TiffPhotometric) {
  switch (TiffPhotometric) {
  case 0:
  case 1:
    return tpBlackIsZero;
  case 3:
    return tpPalette;
  case 5:
    return tpSeparated;
  case 7:
    return tpCieLab;
  default:
    return tpRgb;
  }
}

} // namespace

// Empty when the pixels are ready, else why they cannot be.
std::string TTiffPageWriter::PreparePixels() {
  TRasterBitmap& Source = *FSource;
  if (Source.Width() <= 0 || Source.Height() <= 0 || Source.PixelFormat() == pfNoFormat)
    return "TIFF: the image is empty";
  FPixels = &Source;
  if (FParams.BitsPerSample == 1 && FParams.SamplesPerPixel == 1) {
    if (IsBilevel(Source)) return {};
    TBgr Dark, Light;
    FCopy = ReduceToTwoColours(Source, Dark, Light);
    if (!FCopy) {
      FCopy = std::make_unique<TRasterBitmap>();
      FCopy->Assign(Source);
      FCopy->ConvertPixelFormat(pf1bw);
    }
  } else if (WritesGreyLevels()) {
    UseGreyLevels();
    return {};
  } else if (Source.PixelFormat() != pf24bgr) {
    FCopy = std::make_unique<TRasterBitmap>();
    FCopy->Assign(Source);
    FCopy->ConvertPixelFormat(pf24bgr);
  }
  if (FCopy) FPixels = FCopy.get();
  if (FPixels->Width() != Source.Width() || FPixels->Height() != Source.Height())
    return "TIFF: the image could not be converted for writing";
  const int Bits = FParams.BitsPerSample;
  if (FParams.SamplesPerPixel == 1 && ((Bits >= 2 && Bits <= 8) || Bits == 16)) BuildPalette();
  return {};
}

// A grey page asked for as 8-bit grey needs neither a colour copy nor a
// quantizer: its bytes are the grey levels the quantizer would find.
bool TTiffPageWriter::WritesGreyLevels() const {
  return FSource->PixelFormat() == pf8gray && FParams.BitsPerSample == 8 &&
         FParams.SamplesPerPixel == 1;
}

void TTiffPageWriter::UseGreyLevels() {
  FPaletteCount = 256;
  FGray = true;
  KeepIndexedCompression();
  FParams.TiffPhotometric = 1;
}

void TTiffPageWriter::KeepIndexedCompression() {
  if (FParams.TiffCompression != 5 && FParams.TiffCompression != 8) FParams.TiffCompression = 0;
}

void TTiffPageWriter::BuildPalette() {
  FPaletteCount = std::min(1 << FParams.BitsPerSample, 256);
  FQuantizer = std::make_unique<TColorQuantizer>(*FPixels, FPalette.data(), FPaletteCount, -1);
  KeepIndexedCompression();
  FGray = FPaletteCount == 256 && FQuantizer->GrayOnly();
  if (FGray) {
    FParams.TiffPhotometric = 1;
  } else {
    FParams.TiffPhotometric = 3;
    if (FParams.BitsPerSample == 16) FParams.BitsPerSample = 8;
  }
}

void TTiffPageWriter::CorrectParams() {
  TIOParams& P = FParams;
  if (P.TiffPhotometric == 3 && P.SamplesPerPixel > 1) P.TiffPhotometric = 2;
  if (P.BitsPerSample > 8 && P.SamplesPerPixel != 1) {
    P.SamplesPerPixel = 3;
    P.BitsPerSample = 8;
    P.TiffPhotometric = 2;
  }
  if ((P.TiffPhotometric == 0 || P.TiffPhotometric == 1) && P.BitsPerSample == 8 &&
      P.SamplesPerPixel == 3)
    P.TiffPhotometric = 2;
  if (P.TiffPhotometric == 2 && P.SamplesPerPixel == 1 && P.BitsPerSample == 1)
    P.TiffPhotometric = 1;
  if (P.TiffPhotometric == 6 && P.TiffCompression != 7) P.TiffPhotometric = 2;
}

void TTiffPageWriter::ChooseCoding() {
  TPageCoding& C = FCoding;
  const bool Bilevel = IsBilevel(*FPixels);
  C.Photometric = PhotometricFor(FParams.TiffPhotometric);
  if (Bilevel) {
    // Only the two grey interpretations describe 1-bit pixels; any other
    // choice would make readers show the page inverted or not at all.
    C.Photometric = tpBlackIsZero;
  } else if (C.Photometric == tpSeparated) {
    FParams.SamplesPerPixel = 4;
  } else if ((C.Photometric == tpBlackIsZero || C.Photometric == tpPalette) && !FQuantizer &&
             !FGray) {
    // Grey and palette rows come from the quantizer; without one the page stays colour.
    C.Photometric = tpRgb;
  }
  switch (FParams.TiffCompression) {
  case 1:
    C.CompressionTag = tcCcittRle;
    break;
  case 2:
  case 3:
    C.CompressionTag = tcCcittFax3;
    break;
  case 4:
    C.CompressionTag = tcCcittFax4;
    break;
  case 5:
    C.Lzw = FParams.TiffLzwCompress ? FParams.TiffLzwCompress : DefaultTiffLzwCompress;
    C.CompressionTag = C.Lzw ? tcLzw : tcNone;
    C.Predictor = C.Lzw ? 2 : 1;
    break;
  case 7:
    C.CompressionTag = tcJpeg;
    C.Photometric = tpYCbCr;
    break;
  case 8:
    C.CompressionTag = tcPackBits;
    break;
  default:
    C.CompressionTag = tcNone;
  }
  // JPEG codes no 1-bit pixels: a bilevel page is written uncompressed.
  if (C.CompressionTag == tcJpeg && Bilevel) {
    C.CompressionTag = tcNone;
    C.Photometric = tpBlackIsZero;
  }
  if (C.CompressionTag >= tcCcittRle && C.CompressionTag <= tcCcittFax4) {
    if (Bilevel) {
      C.Photometric = tpWhiteIsZero;
      C.Ccitt = FParams.TiffCompression;
    } else {
      C.CompressionTag = tcNone;
      C.Photometric = tpRgb;
    }
  }
  const bool Indexed = C.Photometric == tpBlackIsZero || C.Photometric == tpPalette;
  if (Bilevel) {
    C.SampleBits = 1;
    C.Samples = 1;
  } else if (Indexed) {
    C.SampleBits = FParams.BitsPerSample;
    C.Samples = 1;
  } else {
    C.SampleBits = 8;
    C.Samples = C.Photometric == tpSeparated ? 4 : 3;
  }
  if (!(FParams.BitsPerSample == 8 &&
        (FParams.SamplesPerPixel == 1 || FParams.SamplesPerPixel == 3) && !Indexed && !Bilevel &&
        C.Samples == 3))
    C.Predictor = 1;
}

// Prepares the page; empty when it can be written, else why not.
std::string TTiffPageWriter::Unwritable() {
  if (!FSource) return {};
  if (std::string Why = PreparePixels(); !Why.empty()) return Why;
  CorrectParams();
  ChooseCoding();
  // The row coders count a row's bytes in an int.
  if (const int64_t Row = CodedRowBytes(); Row > INT_MAX)
    return "TIFF: rows of " + std::to_string(Row) + " bytes are too long to write";
  return {};
}

} // namespace vellora::tiffwriter
