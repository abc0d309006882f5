#pragma once
// What a reader harness sets up for one read: a stream over the input, an
// empty buffer and record, and a progress record whose abort flag and reason
// the reader may set.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vellora {

struct TFuzzRead {
  TFuzzRead(const uint8_t* Data, size_t Size) : Stream(Data, Size) {
    Progress.Aborting = &Aborted;
    Progress.Reason = &Reason;
  }
  TFuzzRead(const TFuzzRead&) = delete;
  TFuzzRead& operator=(const TFuzzRead&) = delete;

  TMemoryStream Stream;
  TRasterBitmap Bitmap;
  TIOParams Params;
  std::unique_ptr<TAlphaMask> Mask;
  bool Aborted = false;
  std::string Reason;
  TProgressRec Progress;
};

} // namespace vellora
