// What the samples of a decoded row mean: the conversion chosen by
// photometric, samples and bits, and the row converted into page pixels.

#include "imageio/tiff/TiffPageInternal.h"
#include "raster/Conversions.h"

#include <algorithm>
#include <cstring>

namespace vellora::tiffpage {

namespace {

// Complements Count bytes, eight at a time.
void InvertBytes(const uint8_t* Source, uint8_t* Dest, int Count) {
  int I = 0;
  // The memcpy calls let both pointers have any alignment, and the complement of a word doesn't
  // depend on its byte order.
  for (; I + 8 <= Count; I += 8) {
    uint64_t Word;
    std::memcpy(&Word, Source + I, 8);
    Word = ~Word;
    std::memcpy(Dest + I, &Word, 8);
  }
  // The bytes that don't fill a word go one by one: with Count 13, one word and then five bytes.
  for (; I < Count; ++I) Dest[I] = uint8_t(~Source[I]);
}

} // namespace

// Combinations of photometric, samples and bits that match no line give None, for which
// ConvertInto writes no pixels.
TConversion ChooseConversion(const TTIFFVars& V) {
  const int P = V.PhotometricInterpretation, S = V.SamplesPerPixel, B = V.BitsPerSample;
  const bool Grey = P == tpWhiteIsZero || P == tpBlackIsZero;
  const bool AnyDepth = B == 8 || IsSpreadDepth(B);
  // Fax coding is accepted only for one-bit, one-sample grey pages.
  if (IsFax(V.Compression) && !(Grey && S == 1 && B == 1)) return TConversion::None;
  if (P == tpRgb && (S == 3 || S == 4) && B == 16) return TConversion::Rgb16;
  if (P == tpRgb && (S == 3 || S == 4) && AnyDepth) return TConversion::Rgb8;
  if (P == tpRgb && S == 1 && B == 16) return TConversion::Rgb555;
  if (P == tpPalette && S == 2 && B == 8) return TConversion::PaletteAlpha;
  if (P == tpPalette && S == 1 && B >= 1 && B <= 8) return TConversion::Palette;
  // Must stand before the Grey8 test: one bit is a spread depth too, so AnyDepth would claim these
  // pages.
  if (Grey && S == 1 && B == 1) return TConversion::Bilevel;
  if (Grey && S == 1 && B == 16) return TConversion::Grey16;
  if (Grey && S == 1 && AnyDepth) return TConversion::Grey8;
  if (Grey && S == 2 && B == 8) return TConversion::GreyAlpha8;
  if (P == tpSeparated && S == 4 && B == 16) return TConversion::Cmyk16;
  if (P == tpSeparated && S == 4 && AnyDepth) return TConversion::Cmyk;
  if (P == tpCieLab && S == 3 && B == 8) return TConversion::Lab;
  return TConversion::None;
}

// Fills the tables and flags that ConvertInto reads, so it has to run before the first row is
// converted.
void TPageDecoder::Prepare() {
  const int P = V.PhotometricInterpretation;
  // A set bit ends up white in the page. Fax rows therefore flip unless the photometric is
  // WhiteIsZero, and rows of the other codings flip only when it is.
  FInvertBits =
      P == tpWhiteIsZero ? V.Compression == tcNone || V.Compression >= tcLzw : IsFax(V.Compression);
  // The rfind from position 0 is a prefix test. Shift 4 suits samples that use only 12 of their 16
  // bits: 4095 >> 4 is 255.
  FGreyShift = V.Software.rfind("Look@Molli v1.1", 0) == 0 ? 4 : 8;
  // A colour map shorter than 256 entries leaves the rest at their initial value, so every byte is
  // a valid index.
  std::copy_n(V.ColorMap.begin(), std::min<size_t>(V.ColorMap.size(), 256), FPalette.begin());
  // Spread samples above 8 bits already hold their top 8 bits. 4-bit grey keeps
  // its 16-step scale; other depths below 8 span 0..255.
  const int B = V.BitsPerSample > 8 ? 8 : std::max(V.BitsPerSample, 1);
  // For 2 bits Top is 3, and levels 0 to 3 become 0, 85, 170 and 255. Masking with Top repeats the
  // scale through all 256 entries.
  const int Top = (1 << B) - 1;
  for (int Level = 0; Level < 256; ++Level) {
    const int Full = (Level & Top) * 255 / Top;
    // The 16-step scale ends at 240, not 255; under WhiteIsZero level 15 thus becomes 15.
    const int Grey = B == 4 ? (Level & 15) * 16 : Full;
    FSampleLevel[size_t(Level)] = uint8_t(Full);
    FGreyLevel[size_t(Level)] = uint8_t(P == tpWhiteIsZero ? 255 - Grey : Grey);
  }
}

// Dest is the page's scanline or the tile row buffer and starts at the block's first pixel; X and
// Y serve only to place alpha in the mask.
void TPageDecoder::ConvertInto(const uint8_t* Row, int Width, int Y, int X, uint8_t* Dest) {
  const TColorConvertHook Convert = ColorConvertHook ? ColorConvertHook : DefaultColorConvert;
  const int S = V.SamplesPerPixel;
  TAlphaMask* Mask = V.NoAlpha ? nullptr : V.AlphaMask;
  // In a little-endian file 0x1234 is stored as 34 12, so the high byte is at index 1.
  const int Msb = V.LittleEndian ? 1 : 0; // of a 16-bit sample in the file's byte order
  switch (FConversion) {
  case TConversion::Rgb8:
    // The step of S skips a fourth sample even when there is no mask to take it.
    for (int Px = 0; Px < Width; ++Px, Row += S, Dest += 3) {
      Dest[0] = Row[2];
      Dest[1] = Row[1];
      Dest[2] = Row[0];
      if (S == 4 && Mask) Mask->SetPixel(X + Px, Y, Row[3]);
    }
    break;
  case TConversion::Rgb16:
    // Only the high byte of each sample is kept.
    for (int Px = 0; Px < Width; ++Px, Row += 2 * S, Dest += 3) {
      Dest[0] = Row[4 + Msb];
      Dest[1] = Row[2 + Msb];
      Dest[2] = Row[Msb];
    }
    break;
  case TConversion::Rgb555:
    for (int Px = 0; Px < Width; ++Px, Row += 2, Dest += 3) {
      const int Value = Row[0] | Row[1] << 8;
      Dest[2] = uint8_t((Value >> 10 & 31) * 8);
      Dest[1] = uint8_t((Value >> 5 & 31) * 8);
      Dest[0] = uint8_t((Value & 31) * 8);
    }
    break;
  case TConversion::PaletteAlpha:
    for (int Px = 0; Px < Width; ++Px, Row += 2, Dest += 3) {
      const TBgr C = FPalette[Row[0]];
      Dest[0] = C.B, Dest[1] = C.G, Dest[2] = C.R;
      if (Mask) Mask->SetPixel(X + Px, Y, uint8_t(255 - Row[1]));
    }
    break;
  case TConversion::Palette:
    for (int Px = 0; Px < Width; ++Px, Dest += 3) {
      const TBgr C = FPalette[Row[Px]];
      Dest[0] = C.B, Dest[1] = C.G, Dest[2] = C.R;
    }
    break;
  case TConversion::Grey8:
    // The table applies both the depth scale and the WhiteIsZero inversion.
    for (int Px = 0; Px < Width; ++Px, Dest += 3) Dest[0] = Dest[1] = Dest[2] = FGreyLevel[Row[Px]];
    break;
  case TConversion::GreyAlpha8:
    for (int Px = 0; Px < Width; ++Px, Row += 2, Dest += 3) {
      Dest[0] = Dest[1] = Dest[2] = FGreyLevel[Row[0]];
      if (Mask) Mask->SetPixel(X + Px, Y, Row[1]);
    }
    break;
  case TConversion::Grey16: {
    const bool WhiteIsZero = V.PhotometricInterpretation == tpWhiteIsZero;
    for (int Px = 0; Px < Width; ++Px, Row += 2, Dest += 3) {
      int Value = V.LittleEndian ? Row[0] | Row[1] << 8 : Row[0] << 8 | Row[1];
      if (WhiteIsZero) Value = 65535 - Value;
      // With shift 4 a value of 4096 or more exceeds 255; the limit keeps it white instead of
      // letting the cast wrap it to black.
      Dest[0] = Dest[1] = Dest[2] = uint8_t(std::min(Value >> FGreyShift, 255));
    }
    break;
  }
  case TConversion::Bilevel: {
    // Rounded up to whole bytes: 13 pixels take 2.
    const int Bytes = int((int64_t(Width) + 7) / 8);
    if (FInvertBits)
      InvertBytes(Row, Dest, Bytes);
    else
      std::memcpy(Dest, Row, size_t(Bytes));
    break;
  }
  case TConversion::Cmyk:
    // The complement goes to FScratch, leaving Row unchanged; the 64-bit index keeps 4 * Width
    // from overflowing.
    for (int64_t I = 0; I < int64_t(4) * Width; ++I) FScratch[size_t(I)] = uint8_t(255 - Row[I]);
    Convert(FScratch.data(), ckCmyk, Dest, Width, ckBgr);
    break;
  case TConversion::Cmyk16:
    for (int64_t I = 0; I < int64_t(4) * Width; ++I)
      FScratch[size_t(I)] = uint8_t(255 - Row[2 * I + Msb]);
    Convert(FScratch.data(), ckCmyk, Dest, Width, ckBgr);
    break;
  case TConversion::Lab:
    Convert(Row, ckLab, Dest, Width, ckBgr);
    break;
  case TConversion::None:
    break;
  }
}

} // namespace vellora::tiffpage
