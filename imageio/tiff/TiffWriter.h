#pragma once
// Writes one TIFF page, as a new file or inserted into an existing one.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

namespace vellora {

// Returns the page count of the TIFF in the stream afterwards (1 for a new
// TIFF, the previous count + 1 after an insertion, 0 when an insertion finds
// no "II" header). Bitmap may be null: then only the descriptive tags are written.
int WriteTiff(TStream& Stream, bool Insert, TRasterBitmap* Bitmap, TProgressRec& Progress,
              TIOParams& Params);

} // namespace vellora
