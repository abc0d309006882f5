// Decoding and encoding an A4 page at 300 dpi as a run-length 24-bit TGA,
// against a plain fill of a buffer of the page's size.

#include "bench/common/ScannedPage.h"
#include "imageio/tga/Tga.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <vector>

using namespace vellora;

namespace {

const int64_t PageBytes = int64_t(ScannedPageWidth) * 3 * ScannedPageHeight;

TIOParams CodedTrueColour() {
  TIOParams Params;
  Params.BitsPerSample = 8;
  Params.SamplesPerPixel = 3;
  Params.TgaCompressed = true;
  return Params;
}

const std::vector<uint8_t>& CodedPage() {
  static const std::vector<uint8_t> File = [] {
    TMemoryStream Stream;
    TIOParams Params = CodedTrueColour();
    bool Aborted = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborted;
    WriteTga(Stream, GreyTextPage(), Params, Progress);
    return Stream.Data();
  }();
  return File;
}

void BM_ReadTgaRle24(benchmark::State& State) {
  bool Aborted = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  TIOParams Params;
  const std::vector<uint8_t>& File = CodedPage(); // made before the clock starts
  for (auto _ : State) {
    TMemoryStream Stream(File);
    TRasterBitmap Bitmap;
    std::unique_ptr<TAlphaMask> Mask;
    ReadTga(Stream, Bitmap, 0, Params, Progress, false, Mask, false);
    benchmark::DoNotOptimize(Bitmap.Scanline(0));
  }
  if (Aborted) State.SkipWithError("the read failed");
  State.SetBytesProcessed(State.iterations() * PageBytes);
}

void BM_WriteTgaRle24(benchmark::State& State) {
  bool Aborted = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  TIOParams Params = CodedTrueColour();
  TMemoryStream Stream;
  TRasterBitmap& Page = GreyTextPage(); // made before the clock starts
  for (auto _ : State) {
    Stream.Clear();
    WriteTga(Stream, Page, Params, Progress);
    benchmark::DoNotOptimize(Stream.Data().data());
  }
  if (Aborted) State.SkipWithError("the write failed");
  State.SetBytesProcessed(State.iterations() * PageBytes);
}

// What neither can beat: filling a fresh buffer of the decoded page's size.
void BM_FillPageBaseline(benchmark::State& State) {
  for (auto _ : State) {
    std::unique_ptr<uint8_t[]> Page(new uint8_t[size_t(PageBytes)]);
    std::memset(Page.get(), 0xFF, size_t(PageBytes));
    benchmark::DoNotOptimize(Page.get());
  }
  State.SetBytesProcessed(State.iterations() * PageBytes);
}

} // namespace

BENCHMARK(BM_ReadTgaRle24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTgaRle24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillPageBaseline)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
