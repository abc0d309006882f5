#pragma once
// Windows icon and cursor files: 1, 2, 4, 8, 16, 24 and 32-bit images of the
// directory in, their transparency as an 8-bit mask. Nothing is written.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <cstdint>
#include <memory>

namespace vellora {

// Directory tests; the stream's position is put back.
bool IsIcoStream(TStream& Stream);
bool IsCurStream(TStream& Stream);

// Budget: the bytes from the stream's position that belong to the file (0 or
// less = the rest of the stream). Reads the image Params.IcoImageIndex
// (Params.CurImageIndex) names; an index outside the directory reads nothing
// and signals nothing. Mask is created unless NoMask, opaque where the file
// says nothing. Returns the images the directory lists (1 for a BMP read
// through ReadIco), 0 when the directory cannot be read.
int ReadIco(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params, bool NoMask,
            std::unique_ptr<TAlphaMask>& Mask, TProgressRec& Progress, bool ParamsOnly);
int ReadCur(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params, bool NoMask,
            std::unique_ptr<TAlphaMask>& Mask, TProgressRec& Progress, bool ParamsOnly);

} // namespace vellora
