#pragma once
// How a device's lines become the rows a transfer hands over: padded to 4
// bytes, 16-bit samples cut to 8, and the pixel flavor the application asked
// for (SANE's one-bit lines have 1 = black, its grey and colour 0 = black).

#include "scan/Twain.h"
#include "scan/dsm/SanePage.h"

#include <cstddef>
#include <cstdint>

namespace vellora::dsm {

struct TRowFormat {
  TW_UINT16 PixelType = TWPT_BW;
  int SamplesPerPixel = 1;
  int BitsPerPixel = 1;
  size_t Stride = 0;
  bool Invert = false;
};

TRowFormat RowFormatOf(const TSaneFrame& Frame, TW_UINT16 PixelFlavor);

// In holds Frame.BytesPerLine bytes, Out Format.Stride bytes; the padding
// after the last pixel is zero.
void ConvertLine(const TSaneFrame& Frame, const TRowFormat& Format, const uint8_t* In,
                 uint8_t* Out);

} // namespace vellora::dsm
