// ReadTiff on whole files: every page the walk finds, with our LZW decoder installed.
#include "imageio/Stream.h"
#include "imageio/lzw/TiffLzw.h"
#include "imageio/tiff/TiffReader.h"

#include <cstddef>
#include <cstdint>

using namespace vellora;

namespace {

int ReadPage(const uint8_t* Data, size_t Size, int Index, bool Adjust) {
  TMemoryStream Stream(Data, Size);
  TRasterBitmap Bitmap;
  Bitmap.SetLocation(slInMemory);
  TIOParams Params;
  Params.TiffImageIndex = Index;
  Params.TiffLzwDecompress = TiffLzwDecode;
  Params.TiffAdjustOrientation = Adjust;
  bool Aborting = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborting;
  std::unique_ptr<TAlphaMask> Mask;
  return ReadTiff(Bitmap, Stream, &Params, Progress, false, Mask, false, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const int Pages = ReadPage(Data, Size, 0, Size % 2 == 0);
  // a few further pages: the walk and the selection of a later directory
  for (int Index = 1; Index < Pages && Index < 4; ++Index) ReadPage(Data, Size, Index, false);
  return 0;
}
