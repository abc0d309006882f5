// ReadPnm over arbitrary bytes: headers only and full decoding.

#include "fuzz/FuzzRead.h"
#include "imageio/pnm/Pnm.h"

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  for (bool ParamsOnly : {true, false}) {
    TFuzzRead R(Data, Size);
    ReadPnm(R.Stream, R.Bitmap, int64_t(Size), R.Params, R.Progress, ParamsOnly);
  }
  return 0;
}
