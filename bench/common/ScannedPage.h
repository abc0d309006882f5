#pragma once
// Colour A4 pages at 300 dpi as a scanner delivers them, for the benchmarks
// of the 1-bit road. Each is made once and kept for the whole run.

#include "raster/RasterBitmap.h"

namespace vellora {

inline constexpr int ScannedPageWidth = 2480, ScannedPageHeight = 3508;

// Paper with a little noise and dark glyph blocks (pf24bgr).
TRasterBitmap& GreyTextPage();
// The same page with pure black ink on pure white (pf24bgr).
TRasterBitmap& BlackWhitePage();
// The black-and-white page as pf1bw.
TRasterBitmap& BilevelPage();

} // namespace vellora
