#pragma once
// Reads one page of a TIFF document and counts its pages.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <memory>

namespace vellora {

// Decodes page Params->TiffImageIndex (none when Params is null) of the TIFF
// at the stream's position into Bitmap and returns the file's page count.
// Failures, a TIFF without pages among them, set the progress record's abort
// flag. Offsets count from the TIFF's first byte, as the writer stores them,
// wherever the TIFF starts in the stream.
int ReadTiff(TRasterBitmap& Bitmap, TStream& Stream, TIOParams* Params, TProgressRec& Progress,
             bool ParamsOnly, std::unique_ptr<TAlphaMask>& AlphaMask, bool NoAlpha,
             bool AllowMissingSize);

} // namespace vellora
