#pragma once
// PNG files through libpng: every colour type, depth and interlace in, its
// transparency as an 8-bit mask; palette, grey, RGB and RGBA out.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <cstdint>
#include <memory>

namespace vellora {

// The signature's first four bytes; the stream's position is put back.
bool IsPng(TStream& Stream);

// Budget: the bytes from the stream's position that belong to the PNG (0 or
// less = the rest of the stream). Produces pf1bw for 1-bit grey and 1-bit
// black-and-white palette files, pf24bgr otherwise. With ApplyBackground the
// library composes transparent pixels over the file's background (or
// Params.PngBackground); without it the transparency goes to Mask (created
// when missing, opaque where the file says nothing).
void ReadPng(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
             bool ApplyBackground, std::unique_ptr<TAlphaMask>& Mask, TProgressRec& Progress,
             bool ParamsOnly);
// Any buffer; the kind comes from BitsPerSample and SamplesPerPixel (1 and 1:
// grey 1-bit; 1 sample otherwise: palette or grey; else RGB), a Mask that is
// not full adds transparency. The caller's buffer is never changed.
void WritePng(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, const TAlphaMask* Mask,
              TProgressRec& Progress);

} // namespace vellora
