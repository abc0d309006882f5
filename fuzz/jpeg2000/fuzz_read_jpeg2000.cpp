// ReadJpeg2000 over arbitrary bytes: headers only and full decoding, with the
// byte budget given and left to the stream.

#include "fuzz/FuzzRead.h"
#include "imageio/jpeg2000/Jpeg2000.h"

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  for (bool ParamsOnly : {true, false}) {
    TFuzzRead R(Data, Size);
    ReadJpeg2000(R.Stream, R.Bitmap, ParamsOnly ? 0 : int64_t(Size), R.Params, R.Progress,
                 ParamsOnly, R.Mask);
  }
  return 0;
}
