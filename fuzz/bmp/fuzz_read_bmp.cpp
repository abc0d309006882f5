// ReadBmp over arbitrary bytes: headers only and full decoding, with and
// without a byte budget.

#include "fuzz/FuzzRead.h"
#include "imageio/bmp/Bmp.h"

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  for (bool ParamsOnly : {true, false}) {
    TFuzzRead R(Data, Size);
    ReadBmp(R.Stream, R.Bitmap, ParamsOnly ? 0 : int64_t(Size), R.Params, R.Progress, ParamsOnly);
  }
  return 0;
}
