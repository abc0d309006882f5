#pragma once
// Windows bitmap files: every header variant in, 1/4/8/24 bits out.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace vellora {

// Budget: the bytes from the stream's position that belong to the BMP (0 or
// less = not given). Produces pf1bw for 1-bit files, pf24bgr otherwise.
void ReadBmp(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
             TProgressRec& Progress, bool ParamsOnly);
// Bitmap must be pf1bw or pf24bgr; the depth comes from Params.
void WriteBmp(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

// Run-length data into an allocated pf24bgr raster. TopDownOffset is 0 for
// bottom-up data and Height - 1 for top-down data; indices beyond ColorMap are
// black; codes that leave the image end the decoding.
void DecodeRle8(TRasterBitmap& Bitmap, std::span<const uint8_t> Data, int TopDownOffset,
                const TProgressRec& Progress, std::span<const TBgr> ColorMap);
void DecodeRle4(TRasterBitmap& Bitmap, std::span<const uint8_t> Data, int TopDownOffset,
                const TProgressRec& Progress, std::span<const TBgr> ColorMap);

// Output room the row encoders need: 10 bytes per pixel (2 for an empty row).
constexpr size_t RleRowCapacity(size_t Pixels) {
  return Pixels ? 10 * Pixels : 2;
}
// One row of palette indices (one per byte) as run-length codes, the
// end-of-line escape included. Returns the bytes written, or 0 (nothing
// written) when Out is smaller than RleRowCapacity(Indices.size()).
size_t EncodeRle8Row(std::span<const uint8_t> Indices, std::span<uint8_t> Out);
size_t EncodeRle4Row(std::span<const uint8_t> Indices, std::span<uint8_t> Out);

} // namespace vellora
