// The conversions on the road of every OCR run, on an A4 page at 300 dpi,
// against a plain pass over the same memory.

#include "bench/common/ScannedPage.h"
#include "raster/Conversions.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace vellora;

namespace {

// Times three conversions of a page and a palette reduction of a photo, with a read-and-fill pass
// over page memory as the yardstick. ConvertFreshCopy serves the conversions that change a bitmap
// in place. ReduceToTwoColours and the quantizer leave their source alone, so they run on the
// shared image directly.
constexpr int PageWidth = ScannedPageWidth, PageHeight = ScannedPageHeight;

// Smooth gradients plus noise: a photograph's palette problem.
const TRasterBitmap& Photo() {
  static TRasterBitmap Image;
  if (Image.HasPixels()) return Image;
  const int W = 1024, H = 768;
  Image.Allocate(W, H, pf24bgr);
  // A fixed seed gives the same noise, and so the same palette problem, in every run.
  std::mt19937 Rng(2);
  for (int Y = 0; Y < H; ++Y) {
    uint8_t* P = Image.Scanline(Y);
    for (int X = 0; X < W; ++X, P += 3) {
      const double U = double(X) / W, V = double(Y) / H;
      const double Channels[3] = {128 + 100 * std::sin(6 * U + 2 * V), 255 * U * V,
                                  128 + 120 * std::cos(4 * V - 3 * U)};
      // Adds noise from -8 to 8. At the top left pixel the channels are 128, 0 and 248, so the
      // second can fall to -8 and the third rise to 256; the clamp keeps both within a byte.
      for (int C = 0; C < 3; ++C)
        P[C] = uint8_t(std::clamp(Channels[C] + int(Rng() % 17) - 8, 0.0, 255.0));
    }
  }
  return Image;
}

// Without the new copy, every pass after the first would find the page already in the format To.
// The copy is made with the clock stopped.
void ConvertFreshCopy(benchmark::State& State, const TRasterBitmap& Source, TPixelFormat To) {
  TRasterBitmap Page;
  for (auto _ : State) {
    State.PauseTiming();
    Page.Assign(Source);
    State.ResumeTiming();
    Page.ConvertPixelFormat(To);
    benchmark::DoNotOptimize(Page.Scanline(0));
  }
}

void BM_MemoryBaseline(benchmark::State& State) {
  const TRasterBitmap& Page = GreyTextPage();
  TRasterBitmap Out;
  Out.Allocate(PageWidth, PageHeight, pf1bw);
  // Whole 8-byte words; up to 7 bytes at a row's end stay unread.
  const size_t Words = size_t(Page.RowLen()) / 8;
  for (auto _ : State) {
    for (int Y = 0; Y < PageHeight; ++Y) {
      const uint8_t* Row = Page.Scanline(Y);
      uint64_t Acc = 0;
      for (size_t I = 0; I < Words; ++I) {
        uint64_t V;
        std::memcpy(&V, Row + 8 * I, 8);
        Acc += V;
      }
      // The sum sets the fill value, so the compiler cannot leave out the reads.
      std::memset(Out.Scanline(Y), int(Acc & 255), size_t(Out.RowLen()));
    }
    benchmark::DoNotOptimize(Out.Scanline(0));
  }
}
BENCHMARK(BM_MemoryBaseline)->Unit(benchmark::kMillisecond);

void BM_ThresholdToBilevel(benchmark::State& State) {
  ConvertFreshCopy(State, GreyTextPage(), pf1bw);
}
BENCHMARK(BM_ThresholdToBilevel)->Unit(benchmark::kMillisecond);

void BM_ReduceBlackWhitePage(benchmark::State& State) {
  const TRasterBitmap& Page = BlackWhitePage();
  TBgr Dark, Light;
  for (auto _ : State) {
    auto Bits = ReduceToTwoColours(Page, Dark, Light);
    benchmark::DoNotOptimize(Bits.get());
  }
}
BENCHMARK(BM_ReduceBlackWhitePage)->Unit(benchmark::kMillisecond);

void BM_BilevelToColour(benchmark::State& State) {
  ConvertFreshCopy(State, BilevelPage(), pf24bgr);
}
BENCHMARK(BM_BilevelToColour)->Unit(benchmark::kMillisecond);

// Palette building and the mapping of every pixel, as a palette writer does.
void BM_QuantizePhoto(benchmark::State& State) {
  const TRasterBitmap& Image = Photo();
  const int Colours = int(State.range(0));
  TBgr Palette[256];
  std::vector<uint8_t> Indices(size_t(Image.Width()));
  for (auto _ : State) {
    // Built inside the loop, so that choosing the palette is timed together with the mapping.
    TColorQuantizer Quantizer(Image, Palette, Colours);
    for (int Y = 0; Y < Image.Height(); ++Y) {
      const uint8_t* P = Image.Scanline(Y);
      for (int X = 0; X < Image.Width(); ++X, P += 3)
        Indices[size_t(X)] = uint8_t(Quantizer.ColorIndex(TBgr{P[0], P[1], P[2]}));
      benchmark::DoNotOptimize(Indices.data());
    }
  }
}
// The argument is the number of colours; Palette has room for 256, and an index is kept in one
// byte.
BENCHMARK(BM_QuantizePhoto)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
