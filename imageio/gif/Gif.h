#pragma once
// GIF 87a and 89a files: every image's parameters in, the wanted image's
// pixels through the GIF LZW decoding hook; one image out through the
// encoding hook.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <cstdint>
#include <memory>

namespace vellora {

// Budget: the bytes from the stream's position that belong to the GIF (0 or
// less = the rest of the stream). Reads image GifImageIndex; returns the
// number of images. Produces pf1bw for a black-and-white table, pf24bgr
// otherwise; unless NoAlpha, the mask is 0 where the image's transparent
// index is (only when its graphic control extension sets transparency).
int ReadGif(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
            TProgressRec& Progress, bool ParamsOnly, std::unique_ptr<TAlphaMask>& Mask,
            bool NoAlpha);

// Any buffer, as one image of BitsPerSample bits (1 to 8) over a global table
// built by the colour quantizer (a bilevel image keeps its two colours). With
// an alpha channel the last table entry is the transparent index, taken by
// every pixel whose alpha is not 255. With no encoding hook installed the
// file stops after the image descriptor and the save fails.
void WriteGif(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

} // namespace vellora
