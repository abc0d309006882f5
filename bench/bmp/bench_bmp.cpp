// The OCR run's save of the shown page as a 1-bit BMP, on an A4 page at 300
// dpi, against a plain write of the same number of bytes; and the read of a
// 24-bit page.

#include "bench/common/ScannedPage.h"
#include "imageio/bmp/Bmp.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vellora;

namespace {

constexpr int PageWidth = ScannedPageWidth, PageHeight = ScannedPageHeight;

// The engine's input lives in a work folder on disk, so the saves go to a file.
std::string OutputPath() {
  return "/tmp/vellora-bench-bmp-" + std::to_string(::getpid()) + ".bmp";
}

const int64_t OneBitFileSize = 62 + int64_t((PageWidth + 31) / 32 * 4) * PageHeight;

void SaveOneBit(benchmark::State& State, TRasterBitmap& Source) {
  TIOParams Params;
  Params.BitsPerSample = 1;
  Params.SamplesPerPixel = 1;
  bool Aborted = false;
  for (auto _ : State) {
    TFileStream Stream(OutputPath(), TFileMode::Create);
    TProgressRec Progress;
    Progress.Aborting = &Aborted;
    WriteBmp(Stream, Source, Params, Progress);
  }
  std::remove(OutputPath().c_str());
  if (Aborted) State.SkipWithError("the save failed");
  State.SetBytesProcessed(State.iterations() * OneBitFileSize);
}

void BM_SaveOcrBmp_GreyPage(benchmark::State& State) {
  SaveOneBit(State, GreyTextPage());
}
void BM_SaveOcrBmp_TwoColourPage(benchmark::State& State) {
  SaveOneBit(State, BlackWhitePage());
}
void BM_SaveOcrBmp_BilevelPage(benchmark::State& State) {
  SaveOneBit(State, BilevelPage());
}

// What a 1-bit save cannot beat: the same bytes written to a new file at once.
void BM_WriteFileBaseline(benchmark::State& State) {
  const std::vector<uint8_t> Bytes(size_t(OneBitFileSize), 0x5A);
  for (auto _ : State) {
    TFileStream Stream(OutputPath(), TFileMode::Create);
    benchmark::DoNotOptimize(Stream.WriteAll(Bytes.data(), Bytes.size()));
  }
  std::remove(OutputPath().c_str());
  State.SetBytesProcessed(State.iterations() * OneBitFileSize);
}

void BM_ReadBmp24(benchmark::State& State) {
  TMemoryStream File;
  TIOParams Params;
  bool Aborted = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  WriteBmp(File, GreyTextPage(), Params, Progress);
  for (auto _ : State) {
    TMemoryStream Stream(File.Data());
    TRasterBitmap Bitmap;
    ReadBmp(Stream, Bitmap, 0, Params, Progress, false);
    benchmark::DoNotOptimize(Bitmap.Scanline(0));
  }
  if (Aborted) State.SkipWithError("the read failed");
  State.SetBytesProcessed(State.iterations() * int64_t(File.Data().size()));
}

} // namespace

BENCHMARK(BM_SaveOcrBmp_GreyPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOcrBmp_TwoColourPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOcrBmp_BilevelPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFileBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBmp24)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
