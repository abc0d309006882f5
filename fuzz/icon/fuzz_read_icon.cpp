// ReadIco and ReadCur over arbitrary bytes: headers only and full decoding,
// with and without a mask, for the first two images of the directory.

#include "imageio/icon/Icon.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  for (int Index : {0, 1})
    for (bool Cursor : {false, true})
      for (bool ParamsOnly : {true, false}) {
        TMemoryStream Stream(Data, Size);
        TRasterBitmap Bitmap;
        TIOParams Params;
        Params.IcoImageIndex = Params.CurImageIndex = Index;
        std::unique_ptr<TAlphaMask> Mask;
        bool Aborted = false;
        std::string Reason;
        TProgressRec Progress;
        Progress.Aborting = &Aborted;
        Progress.Reason = &Reason;
        (Cursor ? ReadCur : ReadIco)(Stream, Bitmap, int64_t(Size), Params, ParamsOnly, Mask,
                                     Progress, ParamsOnly);
      }
  return 0;
}
