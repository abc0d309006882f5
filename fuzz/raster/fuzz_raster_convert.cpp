// Small buffers of every pixel format, filled from the input, through every
// conversion, the two-colour reduction, the quantizer and the turns.

#include "raster/Conversions.h"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace vellora;

namespace {

// Header bytes: format, width, height, flags (bit 0 dither, bit 1 file
// store, bit 2 platform store); the rest are palette and pixels, cycled.
struct TInput {
  TPixelFormat Format;
  int Width, Height;
  uint8_t Flags;
  const uint8_t* Data;
  size_t Size;
};

void Fill(TRasterBitmap& B, const TInput& In) {
  size_t Pos = 0;
  auto Next = [&] { return In.Size ? In.Data[Pos++ % In.Size] : uint8_t(0); };
  for (TBgr& C : std::span(B.Palette(), 256)) C = TBgr{Next(), Next(), Next()};
  for (int Y = 0; Y < B.Height(); ++Y) {
    uint8_t* Row = B.Scanline(Y);
    for (int I = 0; I < B.RowLen(); ++I) Row[I] = Next();
  }
}

void Prepare(TRasterBitmap& B, const TInput& In) {
  if (In.Flags & 2) B.SetMemoryThreshold(16);
  B.Allocate(In.Width, In.Height, In.Format);
  Fill(B, In);
  B.SetMonoConversion(In.Flags & 1 ? mcOrderedDither : mcThreshold);
  if (In.Flags & 4) {
    try {
      B.SetLocation(slPlatformBitmap);
    } catch (const ERasterError&) {
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 4) return 0;
  const TInput In{
      TPixelFormat(Data[0] % 7), Data[1] % 40, Data[2] % 24, Data[3], Data + 4, Size - 4};
  TRasterBitmap Source;
  Prepare(Source, In);
  for (int To = pfNoFormat; To <= pf32f; ++To) {
    TRasterBitmap Copy;
    Copy.Assign(Source);
    try {
      Copy.ConvertPixelFormat(TPixelFormat(To));
    } catch (const ERasterError&) {
    }
  }
  TBgr Dark, Light;
  ReduceToTwoColours(Source, Dark, Light);
  for (int Count : {1, 16, 127, 256}) {
    TBgr Palette[256];
    TColorQuantizer Quantizer(Source, Palette, Count);
    Quantizer.ColorIndex(TBgr{Data[1], Data[2], Data[3]});
  }
  for (int Turn : {0, 1, 90, 180, 270}) {
    TRasterBitmap Copy;
    Copy.Assign(Source);
    if (Turn < 2)
      Flip(Copy, Turn);
    else
      Rotate(Copy, Turn);
  }
  InvertBits(Source);
  return 0;
}
