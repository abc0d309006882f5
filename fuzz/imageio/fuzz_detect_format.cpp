// Content detection over arbitrary bytes: must never read out of bounds,
// hang, or leave the stream somewhere else.

#include "imageio/ImageIO.h"
#include "imageio/Startup.h"

#include <cstdlib>

using namespace vellora;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartImageIO();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TImageIO IO;
  TMemoryStream Stream(Data, Size);
  int32_t FileType = IO.DetectStreamFormat(Stream);
  if (FileType < ftNone || FileType > ftPdf || Stream.Position() != 0) std::abort();
  return 0;
}
