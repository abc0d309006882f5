// The TIFF LZW decoder on raw bytes: the first byte chooses the row length.
#include "imageio/lzw/TiffLzw.h"

#include <cstddef>
#include <cstdint>

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const int RowLength = 1 + Data[0] * 17;
  void* State = nullptr;
  for (int Row = 0; Row < 4096; ++Row) {
    const uint8_t* Out = TiffLzwDecode(Data + 1, Size - 1, RowLength, State);
    if (!Out) break;
    volatile uint8_t Sink = Out[RowLength - 1];
    (void)Sink;
  }
  TiffLzwDecode(nullptr, 0, 0, State);
  return 0;
}
