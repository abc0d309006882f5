#pragma once
// Windows bitmap files: every header variant in, 1/4/8/24 bits out.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <cstdint>
#include <span>

namespace vellora {

// Budget: the bytes from the stream's position that belong to the BMP (0 or
// less = not given). Produces pf1bw for 1-bit files, pf24bgr otherwise.
void ReadBmp(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
             TProgressRec& Progress, bool ParamsOnly);
// Bitmap must be pf1bw or pf24bgr; the depth comes from Params.
void WriteBmp(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

} // namespace vellora
