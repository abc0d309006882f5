#pragma once
// Scaling a whole page to a new size.

#include "raster/RasterBitmap.h"

namespace vellora {

// Resamples Bitmap to Width x Height (both positive) in its own pixel format,
// keeping its palette. Filtered blends neighbouring 24-bit colour and 8-bit
// grey samples; every other case, and an unfiltered one, takes the nearest.
void Resample(TRasterBitmap& Bitmap, int Width, int Height, bool Filtered);

} // namespace vellora
