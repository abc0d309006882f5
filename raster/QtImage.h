#pragma once
// The raster buffer as Qt draws it: the window's page view and the scan
// dialog's thumbnails show pages through the same conversion.

#include "raster/RasterBitmap.h"

#include <QImage>

namespace vellora {

// The buffer as a QImage sharing nothing with it; a null image for formats
// the screen cannot show (pfNoFormat, pf32f) and for rows that cannot be read.
QImage ImageOfRaster(const TRasterBitmap& Bitmap);

} // namespace vellora
