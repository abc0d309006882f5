// ReadBmp over arbitrary bytes: headers only and full decoding, with and
// without a byte budget.

#include "imageio/bmp/Bmp.h"

#include <cstddef>
#include <cstdint>

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  for (bool ParamsOnly : {true, false}) {
    TMemoryStream Stream(Data, Size);
    TRasterBitmap Bitmap;
    TIOParams Params;
    bool Aborted = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborted;
    ReadBmp(Stream, Bitmap, ParamsOnly ? 0 : int64_t(Size), Params, Progress, ParamsOnly);
  }
  return 0;
}
