// A printed A4 page at 300 dpi as a run-length 1-bit PCX: its decoding and
// encoding in memory, against a plain memset of the page's raster.

#include "bench/common/TextPage.h"
#include "imageio/pcx/Pcx.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

using namespace vellora;

namespace {

// Draws the page and codes it once each, on first use, then times ReadPcx and WritePcx on streams
// in memory. Page feeds PageFile, whose bytes the read decodes; the write codes Page directly.
// Both benchmarks and the memset count raster bytes, not file bytes, so their throughputs compare
// directly.
TRasterBitmap& Page() {
  static TRasterBitmap Made;
  if (!Made.HasPixels()) MakeTextPage(Made, 300);
  return Made;
}

TIOParams OneBitCoded() {
  TIOParams Params;
  Params.BitsPerSample = 1;
  Params.SamplesPerPixel = 1;
  Params.PcxCompression = 1;
  return Params;
}

// An empty stream means the file is still to be made. The read asks for it before its timed loop,
// so this coding is not measured.
const std::vector<uint8_t>& PageFile() {
  static TMemoryStream File;
  if (File.Data().empty()) {
    TIOParams Params = OneBitCoded();
    bool Aborted = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborted;
    WritePcx(File, Page(), Params, Progress);
  }
  return File.Data();
}

size_t RasterBytes() {
  return size_t(Page().StoreSize());
}

void BM_ReadPcxTextPage(benchmark::State& State) {
  TMemoryStream Stream(PageFile());
  TRasterBitmap Bitmap;
  TIOParams Params;
  bool Aborted = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  for (auto _ : State) {
    // The previous pass left the position behind the data it read.
    Stream.Seek(0);
    ReadPcx(Stream, Bitmap, 0, Params, Progress, false);
    benchmark::DoNotOptimize(Bitmap.Scanline(0));
  }
  // Looked at once, after the loop, so the check costs no measured time.
  if (Aborted) State.SkipWithError("the read failed");
  State.counters["file_bytes"] = double(PageFile().size());
  State.SetBytesProcessed(State.iterations() * int64_t(RasterBytes()));
}

void BM_WritePcxTextPage(benchmark::State& State) {
  TMemoryStream Stream;
  TIOParams Params = OneBitCoded();
  bool Aborted = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  for (auto _ : State) {
    // Keeps each pass to one file instead of piling up the earlier ones.
    Stream.Clear();
    WritePcx(Stream, Page(), Params, Progress);
    benchmark::DoNotOptimize(Stream.Data().data());
  }
  if (Aborted) State.SkipWithError("the save failed");
  State.SetBytesProcessed(State.iterations() * int64_t(RasterBytes()));
}

// What neither can beat: filling the page's raster once.
void BM_MemsetBaseline(benchmark::State& State) {
  std::vector<uint8_t> Raster(RasterBytes());
  for (auto _ : State) {
    std::memset(Raster.data(), 0xFF, Raster.size());
    benchmark::DoNotOptimize(Raster.data());
    // Makes the compiler take the filled bytes as used; otherwise it could drop the memset.
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * int64_t(Raster.size()));
}

} // namespace

BENCHMARK(BM_ReadPcxTextPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WritePcxTextPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemsetBaseline)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
