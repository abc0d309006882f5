#pragma once
// What the image I/O component needs from a view it is attached to: the
// buffer the view shows, a redraw, and the image's resolution.

#include "raster/RasterBitmap.h"

#include <vector>

namespace vellora {

class TImageIO;

class TImageViewBase {
public:
  TImageViewBase() = default;
  TImageViewBase(const TImageViewBase&) = delete;
  TImageViewBase& operator=(const TImageViewBase&) = delete;
  // Attached components fall back to buffers of their own.
  virtual ~TImageViewBase();

  // The buffer the view shows; nullptr when it has none.
  virtual TRasterBitmap* Bitmap() = 0;
  // Redraws the view from its buffer.
  virtual void Refresh() = 0;
  // The image's resolution in dots per inch; 0 keeps that axis as it was.
  virtual void SetResolution(int DpiX, int DpiY) = 0;
  virtual int DpiX() const = 0;
  virtual int DpiY() const = 0;

private:
  friend class TImageIO;
  std::vector<TImageIO*> FUsers;
};

} // namespace vellora
