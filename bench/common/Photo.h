#pragma once
// A 12-megapixel colour photo for the JPEG benchmarks: the same pixels on
// every run, with smooth areas, hard edges and sensor noise.

#include "raster/RasterBitmap.h"

namespace vellora {

inline constexpr int PhotoWidth = 4000, PhotoHeight = 3000;

// Fills Photo with the 4000 x 3000 pf24bgr photo.
void MakePhoto(TRasterBitmap& Photo);

} // namespace vellora
