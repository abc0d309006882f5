#pragma once
// The image of a scanned PDF page decoded by our own decoders, pixel for
// pixel: DCT data through the JPEG reader, CCITT data through the fax
// decoder, Flate (with its row predictors) and unfiltered samples directly.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/pdf/structure/PdfStructureSeam.h"
#include "raster/RasterBitmap.h"

#include <cstdint>
#include <string>

namespace vellora {

// The largest store a PDF page may take, decoded or rendered.
inline constexpr int64_t MaxPdfPageBytes = int64_t(1) << 30;

// Whether our decoders take the image: grey, RGB or a small palette of 1 to
// 16 bits, or an image mask; one of the filters above or none; no soft mask;
// the Decode array the default or its inversion. Any other image is the
// renderer's.
bool DecodesPdfImage(const VelloraPdfImage& Image);

// Decodes an image DecodesPdfImage takes into Bitmap (pf1bw for bilevel
// images, pf24bgr for the others) and describes it in Params: size, bits and
// samples, the palette; with ParamsOnly only the description, from the
// dictionary. Returns why the image cannot be read (its size beyond what its
// data can hold or a page may take, damaged data), empty when it was read.
// Stops, with nothing to say, when Progress is aborted.
std::string DecodePdfImage(const VelloraPdfImage& Image, TRasterBitmap& Bitmap, TIOParams& Params,
                           const TProgressRec& Progress, bool ParamsOnly);

} // namespace vellora
