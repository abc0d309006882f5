#pragma once
// The page as the screen shows it at any scale: every output pixel is the
// mean of the page area it covers, so a bilevel page shrinks to legible grey
// strokes instead of dotted noise, and only the part on screen is read.

#include "raster/RasterBitmap.h"

namespace vellora {

// A part of a page in page pixels; fractional edges are weighted by how much
// of each pixel they cover.
struct TPageArea {
  double Left = 0, Top = 0, Width = 0, Height = 0;
};

// Resamples Area of Page (clipped to the page) to Width x Height pixels in
// Out: pf8gray for bilevel and grey pages, pf24bgr for colour and palette
// ones. Out is left empty for an empty area, a size below one, or a format
// the screen cannot show. Throws ERasterError when a row cannot be read.
void AreaResample(const TRasterBitmap& Page, const TPageArea& Area, int Width, int Height,
                  TRasterBitmap& Out);

// How many page pixels along each side one pixel of QuarterOfBilevel covers.
inline constexpr int QuarterSide = 4;

// A bilevel page reduced QuarterSide times along each side into pf8gray,
// each pixel the mean of the page pixels it covers (fewer at the right and
// bottom edges): the level a small scale is resampled from, so that a
// repaint reads a sixteenth of the page's pixels. Out is left empty for a
// page that is not bilevel.
void QuarterOfBilevel(const TRasterBitmap& Page, TRasterBitmap& Out);

} // namespace vellora
