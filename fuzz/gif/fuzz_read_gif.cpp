// ReadGif over arbitrary bytes: parameters only and full decoding of the
// first and the second image.

#include "fuzz/FuzzRead.h"
#include "imageio/gif/Gif.h"
#include "imageio/lzw/GifLzw.h"

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  for (int Pass = 0; Pass < 3; ++Pass) {
    TFuzzRead R(Data, Size);
    R.Params.GifImageIndex = Pass == 2 ? 1 : 0;
    R.Params.GifLzwDecompress = GifLzwDecode;
    ReadGif(R.Stream, R.Bitmap, 0, R.Params, R.Progress, Pass == 0, R.Mask, false);
  }
  return 0;
}
