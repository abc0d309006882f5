/*
 * Computes a synthetic colour photo pixel by pixel from the coordinates and a generator with a
 * fixed seed, so repeated calls give identical bytes.
 */
#include "bench/common/Photo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vellora {

// Sky-like gradients, a few hard-edged shapes and sensor noise.
void MakePhoto(TRasterBitmap& Photo) {
  Photo.Allocate(PhotoWidth, PhotoHeight, pf24bgr);
  uint32_t Seed = 12345;
  for (int Y = 0; Y < PhotoHeight; ++Y) {
    uint8_t* Row = Photo.Scanline(Y);
    for (int X = 0; X < PhotoWidth; ++X) {
      Seed = Seed * 1664525u + 1013904223u;
      // The top four bits give 0 to 15, so the noise runs from -8 to 7.
      const int Noise = int(Seed >> 28) - 8;
      const bool Building = (X / 500) % 2 == 1 && Y > 1200 + (X % 500);
      const bool Disc = std::hypot(X - 2800, Y - 700) < 300;
      int B = 230 - Y / 20, G = 160 + X / 50 - Y / 40, R = 90 + Y / 30;
      if (Building) B = 70 + (X % 37 < 4) * 90, G = 60, R = 55 + (Y % 53 < 5) * 100;
      if (Disc) B = 40, G = 210, R = 250;
      Row[3 * X] = uint8_t(std::clamp(B + Noise, 0, 255));
      Row[3 * X + 1] = uint8_t(std::clamp(G + Noise, 0, 255));
      // The disc's red of 250 plus noise of 7 is 257, which would wrap to 1 without the clamp.
      Row[3 * X + 2] = uint8_t(std::clamp(R + Noise, 0, 255));
    }
  }
}

} // namespace vellora
