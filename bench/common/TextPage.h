#pragma once
// A synthetic page of dense printed text for the codec benchmarks: the same
// pixels on every run, with run lengths like those of a scanned letter.

#include "raster/RasterBitmap.h"

namespace vellora {

// Fills Page with an A4 pf1bw page at Dpi (2480 x 3508 at 300 dpi, 4960 x
// 7016 at 600 dpi) in memory: lines of glyph-like strokes, word gaps, margins.
void MakeTextPage(TRasterBitmap& Page, int Dpi);

} // namespace vellora
