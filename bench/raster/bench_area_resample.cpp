// The page view's render: a 600 dpi A4 bilevel page fitted to the default
// pane (the work after a load) and the visible part of a zoomed page (the
// work of a repaint after a scroll).

#include "raster/AreaResample.h"

#include <benchmark/benchmark.h>
#include <cstring>

using namespace vellora;

namespace {

// Text-like rows: runs of black on white, different on every row.
const TRasterBitmap& A4At600Dpi() {
  static TRasterBitmap Page;
  if (Page.HasPixels()) return Page;
  Page.Allocate(4960, 7016, pf1bw);
  for (int Y = 0; Y < Page.Height(); ++Y) {
    uint8_t* Row = Page.Scanline(Y);
    std::memset(Row, 0xFF, size_t(Page.RowLen()));
    if (Y % 80 < 50)
      for (int X = 40 + Y % 7; X < Page.RowLen() - 40; X += 9) Row[X] = uint8_t(0x0F << (Y % 3));
  }
  return Page;
}

void FitToPane(benchmark::State& State) {
  const TRasterBitmap& Page = A4At600Dpi();
  TRasterBitmap Out;
  for (auto _ : State) {
    AreaResample(Page, {0, 0, 4960, 7016}, 317, 448, Out);
    benchmark::DoNotOptimize(Out.Scanline(0));
  }
}
BENCHMARK(FitToPane)->Unit(benchmark::kMillisecond);

void VisiblePartAtScale(benchmark::State& State) {
  const TRasterBitmap& Page = A4At600Dpi();
  const double Scale = double(State.range(0)) / 100;
  const int Width = 1000, Height = 700;
  TRasterBitmap Out;
  for (auto _ : State) {
    AreaResample(Page, {1200, 2000, Width / Scale, Height / Scale}, Width, Height, Out);
    benchmark::DoNotOptimize(Out.Scanline(0));
  }
}
BENCHMARK(VisiblePartAtScale)->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// The view's level for small scales, made once for each page shown.
void QuarterOfThePage(benchmark::State& State) {
  const TRasterBitmap& Page = A4At600Dpi();
  TRasterBitmap Out;
  for (auto _ : State) {
    QuarterOfBilevel(Page, Out);
    benchmark::DoNotOptimize(Out.Scanline(0));
  }
}
BENCHMARK(QuarterOfThePage)->Unit(benchmark::kMillisecond);

// What a scale of a quarter or less reads instead of the page's bits.
void FromTheQuarter(benchmark::State& State) {
  TRasterBitmap Quarter;
  QuarterOfBilevel(A4At600Dpi(), Quarter);
  const double Scale = double(State.range(0)) / 100 * QuarterSide;
  const int Width = 1000, Height = 700;
  TRasterBitmap Out;
  for (auto _ : State) {
    AreaResample(Quarter, {300, 500, Width / Scale, Height / Scale}, Width, Height, Out);
    benchmark::DoNotOptimize(Out.Scanline(0));
  }
}
BENCHMARK(FromTheQuarter)->Arg(25)->Arg(16)->Arg(6)->Unit(benchmark::kMillisecond);

void FitToPaneFromTheQuarter(benchmark::State& State) {
  TRasterBitmap Quarter;
  QuarterOfBilevel(A4At600Dpi(), Quarter);
  TRasterBitmap Out;
  for (auto _ : State) {
    AreaResample(Quarter, {0, 0, 1240, 1754}, 317, 448, Out);
    benchmark::DoNotOptimize(Out.Scanline(0));
  }
}
BENCHMARK(FitToPaneFromTheQuarter)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
