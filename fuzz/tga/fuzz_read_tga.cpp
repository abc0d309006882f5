// ReadTga over arbitrary bytes: headers only and full decoding, with and
// without alpha, with and without a byte budget.

#include "imageio/tga/Tga.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  for (bool ParamsOnly : {true, false}) {
    TMemoryStream Stream(Data, Size);
    TRasterBitmap Bitmap;
    TIOParams Params;
    std::unique_ptr<TAlphaMask> Mask;
    bool Aborted = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborted;
    ReadTga(Stream, Bitmap, ParamsOnly ? 0 : int64_t(Size), Params, Progress, ParamsOnly, Mask,
            Size % 2 == 0);
  }
  return 0;
}
