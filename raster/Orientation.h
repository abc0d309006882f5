#pragma once
// The orientation values TIFF 6.0 defines and EXIF takes over: where the
// stored rows' first pixel belongs on the upright page.

#include "raster/RasterBitmap.h"

namespace vellora {

// Turns and mirrors Bitmap so that a page stored with Orientation (1 to 8)
// stands upright; any other value leaves it as it is.
void TurnUpright(TRasterBitmap& Bitmap, int Orientation);

// The upright page's width is the stored height (orientations 5 to 8).
bool OrientationSwapsSides(int Orientation);

} // namespace vellora
