// ReadGif over arbitrary bytes: parameters only and full decoding of the
// first and the second image.

#include "imageio/gif/Gif.h"
#include "imageio/lzw/GifLzw.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  for (int Pass = 0; Pass < 3; ++Pass) {
    TMemoryStream Stream(Data, Size);
    TRasterBitmap Bitmap;
    TIOParams Params;
    Params.GifImageIndex = Pass == 2 ? 1 : 0;
    Params.GifLzwDecompress = GifLzwDecode;
    std::unique_ptr<TAlphaMask> Mask;
    bool Aborted = false;
    std::string Reason;
    TProgressRec Progress;
    Progress.Aborting = &Aborted;
    Progress.Reason = &Reason;
    ReadGif(Stream, Bitmap, 0, Params, Progress, Pass == 0, Mask, false);
  }
  return 0;
}
