// GifLzwDecode over arbitrary image data; the first two bytes choose the
// size and interlacing, so every write must stay inside the pixel buffer.

#include "imageio/Stream.h"
#include "imageio/lzw/GifLzw.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const int Width = Data[0] % 64 + 1, Height = Data[1] % 64 + 1;
  TMemoryStream Stream(Data + 2, Size - 2);
  std::vector<uint8_t> Pixels(size_t(Width) * size_t(Height));
  GifLzwDecode(Stream, Height, Width, Data[1] & 0x80, Pixels.data());
  return 0;
}
