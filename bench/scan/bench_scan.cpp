// A memory transfer of an A4 page at 300 dpi in 1 bit, in 64 KiB strips, from
// the source manager beside this program, against a memcpy of the same bytes:
// the client's copy into the page should cost about as much as that memcpy.

#include "scan/TwainBitmap.h"
#include "scan/TwainManager.h"
#include "scan/TwainSource.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

using namespace vellora;

namespace {

constexpr size_t PageBytes = size_t((2480 + 31) / 32 * 4) * 3508;

void BM_MemoryTransferA4Bilevel(benchmark::State& State) {
  TTwainManager Manager;
  if (!Manager.LoadTwainLibrary())
    return State.SkipWithError("no source manager beside the program");
  Manager.SetSourceManagerLoaded(true);
  TTwainSource* Source = Manager.GetSource(0);
  Source->SetLoaded(true);
  Source->ShowUI = false;
  Source->TransferMode = ttmMemory;
  size_t Delivered = 0;
  Manager.OnTwainAcquire = [&](TTwainManager&, int, TTwainBitmap& Page, bool&) {
    Delivered = Page.Bits().size();
    benchmark::DoNotOptimize(Page.Bits().data());
  };
  for (auto _ : State) {
    Source->SetEnabled(true);
    QCoreApplication::processEvents();
  }
  if (Delivered != PageBytes) State.SkipWithError("the page did not arrive whole");
  State.SetBytesProcessed(State.iterations() * int64_t(PageBytes));
}

void BM_MemcpyOfThePage(benchmark::State& State) {
  std::vector<uint8_t> From(PageBytes, 0x55), To(PageBytes);
  for (auto _ : State) {
    std::memcpy(To.data(), From.data(), PageBytes);
    benchmark::DoNotOptimize(To.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * int64_t(PageBytes));
}

} // namespace

BENCHMARK(BM_MemoryTransferA4Bilevel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyOfThePage)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  QCoreApplication Application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
