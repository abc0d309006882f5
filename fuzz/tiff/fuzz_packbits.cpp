// PackBits decoding of raw bytes row by row, and the encoder's round trip.
#include "imageio/Stream.h"
#include "imageio/packbits/PackBits.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  // Lengths run from 1 to 766 in steps of 3: a first byte of 10 gives 31.
  const int Length = 1 + Data[0] * 3;
  std::vector<uint8_t> Row(Length);
  TByteReader Input(std::span<const uint8_t>(Data + 1, Size - 1));
  while (!Input.Short() && Input.Remaining() > 0) DecodePackBits(Input, Row.data(), Length);

  TMemoryStream Stream;
  bool Aborting = false;
  EncodePackBits(Data + 1, int(Size - 1), Stream, Aborting);
  std::vector<uint8_t> Back(Size - 1);
  TByteReader Coded(Stream.Contents());
  // The decoder must hand back exactly Size - 1 bytes. A one-byte input leaves nothing to encode,
  // and the size check then keeps memcmp away from a possibly null Back.data().
  if (DecodePackBits(Coded, Back.data(), int(Back.size())) != int(Back.size()) ||
      (Size > 1 && std::memcmp(Back.data(), Data + 1, Size - 1) != 0))
    std::abort();
  return 0;
}
