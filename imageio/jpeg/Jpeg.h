#pragma once
// JPEG files and JPEG-coded blocks of other formats, through the JPEG library:
// grey, YCbCr, RGB, CMYK and YCCK in, pf24bgr out; any buffer in, every
// colour space out.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <cstdint>
#include <vector>

namespace vellora {

// From the stream's position, the position of the first of up to 100 successive
// places where 0xFF 0xD8 0xFF begins, or -1; the position is put back.
int64_t FindJpegStart(TStream& Stream);
// Tables: a stream holding only tables (TIFF JPEGTables), or nullptr. DataIsRgb:
// the components are R, G, B rather than YCbCr; rows come out as they were coded
// (the caller exchanges red and blue). Budget: the bytes from the position that
// belong to the JPEG (0 = the rest of the stream).
void ReadJpeg(TStream& Stream, TStream* Tables, TRasterBitmap& Bitmap, bool DataIsRgb,
              bool ParamsOnly, TProgressRec& Progress, TIOParams& Params, int64_t Budget = 0);
// The EXIF orientation (1 to 8) the first EXIF block among Markers gives,
// or 0 when there is none or it is malformed.
int ExifOrientationOf(const std::vector<TJpegMarker>& Markers);
void WriteJpeg(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress);

} // namespace vellora
