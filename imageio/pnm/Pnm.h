#pragma once
// Portable anymaps (P1-P6, samples up to 16 bits) and wireless bitmaps in.
// Nothing is written.

#include "imageio/ByteReader.h"
#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <cstdint>
#include <string>

namespace vellora {

// The anymap test; the stream's position is put back.
bool IsPnmStream(TStream& Stream);
// The next header token: a run of letters and digits, or "#" and the trimmed
// rest of a comment line; "" at the end of the data.
std::string ReadPnmToken(TByteReader& Reader);

// Budget: the bytes from the stream's position that belong to the file (0 or
// less = the rest of the stream). Produces pf1bw for P1 and P4, pf24bgr else.
void ReadPnm(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
             TProgressRec& Progress, bool ParamsOnly);
// Type 0 only; width and height in the format's multi-byte integers.
void ReadWbmp(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
              TProgressRec& Progress, bool ParamsOnly);

} // namespace vellora
