#pragma once
// PCX files: 1, 2 and 4-bit packed, 1-bit planar (EGA), 8-bit with the
// trailing palette and 24-bit three-plane images in; 1, 4, 8 and 24 bits out.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <cstddef>
#include <cstdint>

namespace vellora {

// Budget: the bytes from the stream's position that belong to the PCX (0 or
// less = the rest of the stream). Produces pf1bw for 1-bit one-plane files,
// pf24bgr otherwise. Rows the data end before come out white, without failure.
void ReadPcx(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
             TProgressRec& Progress, bool ParamsOnly);
// Any buffer; the depth comes from BitsPerSample x SamplesPerPixel (1, 4, 8 or
// 24), the coding from PcxCompression. The caller's buffer is never changed.
void WritePcx(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

// Output room EncodePcxLine needs for Count bytes: a pair per byte and the pad.
constexpr size_t PcxLineCapacity(size_t Count) {
  return 2 * Count + 1;
}
// Run-length codes of Count bytes taken Stride bytes apart from First, one
// zero byte more when Count is odd so that the line fills an even width.
// Out holds PcxLineCapacity(Count) bytes; returns the bytes written.
size_t EncodePcxLine(const uint8_t* First, size_t Count, size_t Stride, uint8_t* Out);

} // namespace vellora
