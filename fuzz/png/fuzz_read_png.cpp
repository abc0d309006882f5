// ReadPng over arbitrary bytes: headers only, full decoding with the
// transparency in the mask, and composed over a background.

#include "fuzz/FuzzRead.h"
#include "imageio/png/Png.h"

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const struct {
    bool ParamsOnly, ApplyBackground;
  } Runs[] = {{true, false}, {false, false}, {false, true}};
  for (const auto& Run : Runs) {
    TFuzzRead R(Data, Size);
    ReadPng(R.Stream, R.Bitmap, Run.ParamsOnly ? 0 : int64_t(Size), R.Params, Run.ApplyBackground,
            R.Mask, R.Progress, Run.ParamsOnly);
  }
  return 0;
}
