// Decoding and encoding an A4 page at 300 dpi as a run-length 24-bit TGA,
// against a plain fill of a buffer of the page's size. The grey page's noise
// leaves few runs (mostly raw packets); the black-and-white page is mostly runs.

#include "bench/common/ScannedPage.h"
#include "imageio/tga/Tga.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <vector>

using namespace vellora;

namespace {

// Times ReadTga and WriteTga on a noisy grey page and on a black-and-white one. ReadPage first
// codes its page through Coded, with the same parameters WritePage uses, so it decodes what the
// write benchmark produces. Throughput is counted everywhere in PageBytes, three bytes a pixel
// without row padding, so results compare even where the coded files differ in size.
const int64_t PageBytes = int64_t(ScannedPageWidth) * 3 * ScannedPageHeight;

TIOParams CodedTrueColour() {
  TIOParams Params;
  Params.BitsPerSample = 8;
  Params.SamplesPerPixel = 3;
  Params.TgaCompressed = true;
  return Params;
}

// Runs before the clock starts. The bytes are returned by value because the stream ends with this
// function.
std::vector<uint8_t> Coded(TRasterBitmap& Page) {
  TMemoryStream Stream;
  TIOParams Params = CodedTrueColour();
  bool Aborted = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  WriteTga(Stream, Page, Params, Progress);
  return Stream.Data();
}

void ReadPage(benchmark::State& State, TRasterBitmap& Page) {
  TMemoryStream Stream(Coded(Page));
  bool Aborted = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  TIOParams Params;
  for (auto _ : State) {
    Stream.Seek(0);
    // Bitmap and mask are new in each pass, so every read pays for its pixel memory, as the
    // baseline pays for its fresh buffer.
    TRasterBitmap Bitmap;
    std::unique_ptr<TAlphaMask> Mask;
    ReadTga(Stream, Bitmap, 0, Params, Progress, false, Mask, false);
    benchmark::DoNotOptimize(Bitmap.Scanline(0));
  }
  if (Aborted) State.SkipWithError("the read failed");
  State.SetBytesProcessed(State.iterations() * PageBytes);
  // The size of one file, whatever the number of passes; it shows how far the runs shortened the
  // page.
  State.counters["file_bytes"] = double(Stream.Size());
}

void WritePage(benchmark::State& State, TRasterBitmap& Page) {
  bool Aborted = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  TIOParams Params = CodedTrueColour();
  TMemoryStream Stream;
  for (auto _ : State) {
    // Without this each pass would start with the previous file still in the stream.
    Stream.Clear();
    WriteTga(Stream, Page, Params, Progress);
    benchmark::DoNotOptimize(Stream.Data().data());
  }
  if (Aborted) State.SkipWithError("the write failed");
  State.SetBytesProcessed(State.iterations() * PageBytes);
}

void BM_ReadTgaRle24_GreyPage(benchmark::State& State) {
  ReadPage(State, GreyTextPage());
}
void BM_ReadTgaRle24_BlackWhitePage(benchmark::State& State) {
  ReadPage(State, BlackWhitePage());
}
void BM_WriteTgaRle24_GreyPage(benchmark::State& State) {
  WritePage(State, GreyTextPage());
}
void BM_WriteTgaRle24_BlackWhitePage(benchmark::State& State) {
  WritePage(State, BlackWhitePage());
}

// What neither can beat: filling a fresh buffer of the decoded page's size.
void BM_FillPageBaseline(benchmark::State& State) {
  for (auto _ : State) {
    // A plain new leaves the bytes unset. std::make_unique would zero them first, and the baseline
    // would then count two fills.
    std::unique_ptr<uint8_t[]> Page(new uint8_t[size_t(PageBytes)]);
    std::memset(Page.get(), 0xFF, size_t(PageBytes));
    benchmark::DoNotOptimize(Page.get());
  }
  State.SetBytesProcessed(State.iterations() * PageBytes);
}

} // namespace

BENCHMARK(BM_ReadTgaRle24_GreyPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTgaRle24_BlackWhitePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTgaRle24_GreyPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTgaRle24_BlackWhitePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillPageBaseline)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
