#pragma once
// Truevision TGA files: colour-mapped, true-colour and grey images, stored or
// run-length coded, with the 2.0 extension area and footer.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <cstdint>
#include <memory>

namespace vellora {

// Budget: the bytes from the stream's position that belong to the TGA (0 or
// less = up to the end of the stream); the footer is looked for at their end.
// Produces pf1bw for 1-bit files, pf24bgr otherwise. The alpha of a 32-bit
// file with alpha bits goes to Mask (created when missing) unless NoAlpha.
// A file that ends early keeps the rows it holds; the others are white.
void ReadTga(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
             TProgressRec& Progress, bool ParamsOnly, std::unique_ptr<TAlphaMask>& Mask,
             bool NoAlpha);
// Any pixel format (others are written from a converted copy); the depth
// comes from Params, and a mask that is not full makes a 32-bit file.
void WriteTga(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
              const TAlphaMask* Mask);
void WriteTga(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

} // namespace vellora
