/*
 * Undoes a stored orientation in place with at most one quarter turn and two mirrorings, and tells
 * separately whether that turn exchanges width and height.
 */
#include "raster/Orientation.h"

#include "raster/Conversions.h"

namespace vellora {

void TurnUpright(TRasterBitmap& Bitmap, int Orientation) {
  constexpr int LeftRight = 0, TopBottom = 1, Clockwise = -90, CounterClockwise = 90;
  switch (Orientation) {
  case 2:
    Flip(Bitmap, LeftRight);
    break;
  case 3:
    Flip(Bitmap, TopBottom);
    Flip(Bitmap, LeftRight);
    break;
  case 4:
    Flip(Bitmap, TopBottom);
    break;
  // The turn must come before the mirroring: the other order would give the result of orientation
  // 7.
  case 5:
    Rotate(Bitmap, Clockwise);
    Flip(Bitmap, LeftRight);
    break;
  case 6:
    Rotate(Bitmap, Clockwise);
    break;
  case 7:
    Rotate(Bitmap, CounterClockwise);
    Flip(Bitmap, LeftRight);
    break;
  case 8:
    Rotate(Bitmap, CounterClockwise);
    break;
  default:
    break;
  }
}

bool OrientationSwapsSides(int Orientation) {
  return Orientation >= 5 && Orientation <= 8;
}

} // namespace vellora
