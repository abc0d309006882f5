// ReadIco and ReadCur over arbitrary bytes: headers only and full decoding,
// with and without a mask, for the first two images of the directory.

#include "fuzz/FuzzRead.h"
#include "imageio/icon/Icon.h"

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  for (int Index : {0, 1})
    for (bool Cursor : {false, true})
      for (bool ParamsOnly : {true, false}) {
        TFuzzRead R(Data, Size);
        R.Params.IcoImageIndex = R.Params.CurImageIndex = Index;
        (Cursor ? ReadCur : ReadIco)(R.Stream, R.Bitmap, int64_t(Size), R.Params, ParamsOnly,
                                     R.Mask, R.Progress, ParamsOnly);
      }
  return 0;
}
