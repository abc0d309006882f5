/*
 * Chooses the row layout for a frame once, then converts each line by it: narrow, invert, clear
 * the spare bits and pad.
 */
#include "scan/dsm/Rows.h"

#include <cstring>

namespace vellora::dsm {

TRowFormat RowFormatOf(const TSaneFrame& Frame, TW_UINT16 PixelFlavor) {
  TRowFormat Format;
  if (Frame.Color) {
    Format.PixelType = TWPT_RGB;
    Format.SamplesPerPixel = 3;
    Format.BitsPerPixel = 24;
  } else if (Frame.Depth == 1) {
    Format.PixelType = TWPT_BW;
    Format.BitsPerPixel = 1;
  } else {
    Format.PixelType = TWPT_GRAY;
    Format.BitsPerPixel = 8;
  }
  // Rounds up to whole 32-bit words: 100 one-bit pixels need 4 words, so 16 bytes.
  Format.Stride = (size_t(Format.BitsPerPixel) * size_t(Frame.Width) + 31) / 32 * 4;
  bool BlackIsZero = Frame.Depth != 1;
  // Inverts grey and colour for vanilla, but one-bit lines for chocolate.
  Format.Invert = BlackIsZero != (PixelFlavor == TWPF_CHOCOLATE);
  return Format;
}

void ConvertLine(const TSaneFrame& Frame, const TRowFormat& Format, const uint8_t* In,
                 uint8_t* Out) {
  size_t Samples = size_t(Frame.Width) * size_t(Format.SamplesPerPixel);
  size_t Used = (size_t(Format.BitsPerPixel) * size_t(Frame.Width) + 7) / 8;
  if (Frame.Depth == 16) {
    // SANE sends 16-bit samples in the host's byte order.
    for (size_t I = 0; I < Samples; ++I) {
      uint16_t Sample;
      std::memcpy(&Sample, In + 2 * I, 2);
      Out[I] = uint8_t(Sample >> 8);
    }
  } else {
    std::memcpy(Out, In, Used);
  }
  if (Format.Invert)
    for (size_t I = 0; I < Used; ++I) Out[I] = uint8_t(~Out[I]);
  // Inversion may have set the unused bits, so this comes after it. A width of 100 keeps the upper
  // 4 bits, mask 0xF0.
  if (Format.BitsPerPixel == 1 && Frame.Width % 8 != 0)
    Out[Used - 1] &= uint8_t(0xFF << (8 - Frame.Width % 8));
  std::memset(Out + Used, 0, Format.Stride - Used);
}

} // namespace vellora::dsm
