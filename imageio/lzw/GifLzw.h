#pragma once
// The LZW coding of GIF image data, in the form of the GIF LZW hooks
// (imageio/LzwHooks.h). The library installs neither: the start-up routine
// sets DefaultGifLzwDecompress / DefaultGifLzwCompress to these functions.

#include "imageio/LzwHooks.h"

namespace vellora {

// Decoder of TGifLzwDecompress type. Reads the minimum code size byte and the
// data sub-blocks; codes are least significant bit first, from the minimum
// code size + 1 up to 12 bits wide. A table that fills up without a Clear code
// is kept as it is. Interlaced data come out in row order.
// The hook has no way to report failure, so damage is told through the stream:
// when the pixels are all decoded the stream is left after the image data,
// otherwise (the data end first, a code names an entry not yet defined, a bad
// minimum code size) the pixels not reached are 0 and the stream is put back
// where it was, which the reader takes as failure.
void GifLzwDecode(TStream& Stream, int Height, int Width, bool Interlaced, uint8_t* Pixels);

// Encoder of TGifLzwCompress type, the counterpart of GifLzwDecode: minimum
// code size max(2, BitsPerPixel), Clear first and whenever the table fills,
// End at the end, in sub-blocks of 255 bytes.
void GifLzwEncode(TStream& Stream, int Height, int Width, int BitsPerPixel, const uint8_t* Pixels,
                  bool Interlaced);

// The order in which an interlaced image stores its rows: Order[I] is the
// image row of the I-th stored row.
void GifInterlacedRows(int Height, int* Order);

} // namespace vellora
