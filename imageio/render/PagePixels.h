#pragma once
// The size in pixels of a page rendered at a resolution. The PDF renderer
// sizes its image by it and the PDF reader describes a page it has not yet
// rendered by it, so the two never disagree.

#include <cmath>

namespace vellora::render {

inline constexpr double PointsPerInch = 72;

// The pixels along a side of Points points at Dpi: every pixel the side
// touches, a part of one included, counted as the PDF library's own
// command-line renderer counts them (a Letter page's 792 points are 3300
// pixels at 300 dpi, not one more by a rounding error of the scale).
inline double PixelsAlong(double Points, int Dpi) {
  return std::ceil(Points * Dpi / PointsPerInch);
}

} // namespace vellora::render
