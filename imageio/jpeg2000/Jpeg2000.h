#pragma once
// JPEG 2000 files (JP2) and bare code streams through OpenJPEG: grey, RGB and
// YCbCr images of any precision in, pf1bw or pf24bgr out (an opacity channel
// into the alpha mask); any buffer in, one grey or three RGB components out.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <cstdint>
#include <memory>

namespace vellora {

// The JP2 signature box; a code stream's start and image size markers. The
// stream's position is put back.
bool IsJp2File(TStream& Stream);
bool IsJ2kCodeStream(TStream& Stream);

// Budget: the bytes from the stream's position that belong to the image (0 or
// less = the rest of the stream). Mask receives an opacity channel when the
// image has one (created when missing). pf1bw for one grey component of 1 bit.
void ReadJpeg2000(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
                  TProgressRec& Progress, bool ParamsOnly, std::unique_ptr<TAlphaMask>& Mask);

enum class TJpeg2000Kind { File, CodeStream };

// Components and precision from J2kPhotometric and BitsPerSample (a pf1bw
// buffer sets them to grey and 1 first), the coding from J2kRate and
// J2kProgression. The caller's buffer is never changed.
void WriteJpeg2000(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TJpeg2000Kind Kind,
                   TProgressRec& Progress);

} // namespace vellora
