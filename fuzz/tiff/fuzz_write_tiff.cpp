// Small rasters and parameter records of any shape through WriteTiff, then back
// through ReadTiff: whatever the writer accepts must read back with the same
// size, and a bilevel page with the same pixels.

#include "imageio/lzw/TiffLzw.h"
#include "imageio/tiff/TiffReader.h"
#include "imageio/tiff/TiffWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <span>

namespace {

using namespace vellora;

constexpr TPixelFormat Formats[] = {pf1bw, pf8idx, pf8gray, pf16gray, pf24bgr, pf32f};
constexpr int Bits[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 0, 32};
constexpr int Samples[] = {1, 3, 4, 2, 0};

// Once the bytes run out Next returns 0, so a short input still yields a full set of choices; an
// empty one gives a 1 by 1 pf1bw bitmap.
struct TInput {
  std::span<const uint8_t> Data;
  size_t At = 0;
  uint8_t Next() { return At < Data.size() ? Data[At++] : 0; }
};

void FillPixels(TRasterBitmap& Bitmap, TInput& In) {
  const std::span<const uint8_t> Pixels = In.Data.subspan(std::min(In.At, In.Data.size()));
  size_t K = 0;
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    uint8_t* Row = Bitmap.Scanline(Y);
    for (int I = 0; I < Bitmap.RowLen(); ++I, ++K) {
      // K runs on across rows, so the remaining input repeats as one sequence over the raster;
      // with none left, K * 37 modulo 256 gives 0, 37, 74 and so on. For pf32f, on a little-endian
      // host, the masks clear the sign and cap the value at 0x3F7FFFFF, just below 1.
      uint8_t V = Pixels.empty() ? uint8_t(K * 37) : Pixels[K % Pixels.size()];
      // Floats stay in 0..1 so that conversions see real pixel values.
      if (Bitmap.PixelFormat() == pf32f && I % 4 >= 2) V &= I % 4 == 3 ? 0x3F : 0x7F;
      Row[I] = V;
    }
  }
}

// Checks Width bits per row, highest bit first, and ignores the padding: column 9 is mask 0x40 of
// byte 1. B must be at least as large as A, which the caller checks first.
bool SameBilevel(const TRasterBitmap& A, const TRasterBitmap& B) {
  for (int Y = 0; Y < A.Height(); ++Y)
    for (int X = 0; X < A.Width(); ++X)
      if ((A.Scanline(Y)[X / 8] ^ B.Scanline(Y)[X / 8]) & (0x80 >> (X % 8))) return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TInput In{{Data, Size}};
  const int Width = 1 + In.Next() % 70;
  const int Height = 1 + In.Next() % 40;
  const TPixelFormat Format = Formats[In.Next() % std::size(Formats)];
  TIOParams Params;
  Params.BitsPerSample = Bits[In.Next() % std::size(Bits)];
  Params.SamplesPerPixel = Samples[In.Next() % std::size(Samples)];
  Params.TiffCompression = In.Next() % 12;
  Params.TiffPhotometric = In.Next() % 9;
  const uint8_t Flags = In.Next();
  Params.TiffImageIndex = int8_t(In.Next());
  Params.TiffLzwCompress = Flags & 1 ? TiffLzwEncode : nullptr;
  Params.ExifPresent = Flags & 2;
  if (Flags & 4) Params.TiffImageDescription = "fuzz";
  Params.TiffXPos = Flags & 8 ? -7 : 0;
  Params.TiffPageName = Flags & 32 ? std::string(3, 'p') : std::string();
  const bool TwoPages = Flags & 16;

  TRasterBitmap Bitmap;
  Bitmap.Allocate(Width, Height, Format);
  FillPixels(Bitmap, In);

  TMemoryStream Stream;
  bool Aborting = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborting;
  int Pages = 0;
  for (int Page = 0; Page < (TwoPages ? 2 : 1) && !Aborting; ++Page) {
    // Each page is written with the stream rewound and from a fresh copy of the parameters, so
    // changes made to the first copy cannot reach the second page.
    Stream.Seek(0);
    TIOParams PageParams = Params;
    Pages = WriteTiff(Stream, Page > 0, &Bitmap, Progress, PageParams);
    if (Page == 0 && !Aborting && Pages != 1) std::abort();
  }
  // A write that aborts counts as a refusal, not a failure. Past this point the flag is false, so
  // an abort seen after ReadTiff came from the reader.
  if (Aborting) return 0;

  TRasterBitmap Back;
  TIOParams ReadParams;
  ReadParams.TiffLzwDecompress = TiffLzwDecode;
  ReadParams.TiffImageIndex = Pages - 1;
  std::unique_ptr<TAlphaMask> Mask;
  Stream.Seek(0);
  const int Count = ReadTiff(Back, Stream, &ReadParams, Progress, false, Mask, true, false);
  if (Aborting || Count != Pages) std::abort();
  if (Back.Width() != Width || Back.Height() != Height) std::abort();
  if (Format == pf1bw && Params.BitsPerSample == 1 && Params.SamplesPerPixel == 1 &&
      (Back.PixelFormat() != pf1bw || !SameBilevel(Back, Bitmap)))
    std::abort();
  return 0;
}
