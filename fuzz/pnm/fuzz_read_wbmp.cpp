// ReadWbmp over arbitrary bytes: headers only and full decoding.

#include "imageio/pnm/Pnm.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  for (bool ParamsOnly : {true, false}) {
    // Each pass gets its own stream, bitmap and abort flag, so a refusal in the headers-only pass
    // cannot carry over and cut the full decode short.
    TMemoryStream Stream(Data, Size);
    TRasterBitmap Bitmap;
    TIOParams Params;
    bool Aborted = false;
    std::string Reason;
    TProgressRec Progress;
    Progress.Aborting = &Aborted;
    Progress.Reason = &Reason;
    ReadWbmp(Stream, Bitmap, int64_t(Size), Params, Progress, ParamsOnly);
  }
  return 0;
}
