// What one OCR request costs besides the engine: the 1-bit BMP of an A4
// colour page at 300 dpi, starting the engine, reading its output. A stand-in
// engine that answers at once gives the overhead; the real engine on the same
// page gives the time it is measured against. The ratio is printed at the end.

#include "app/tools/PageRenderer.h"
#include "bench/ocr/OcrBenchSupport.h"
#include "imageio/Startup.h"
#include "ocr/OcrRun.h"
#include "ocr/Provisioning.h"
#include "tests/support/FakeUi.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>

namespace vellora {
namespace {

const char* const Text =
    "The workstation hands the page on screen to the engine as a one-bit image and collects "
    "the text the engine writes. Every run takes place in a private work folder under the "
    "temporary directory, where the engine and its language data were copied at start-up.\n\n"
    "A colour page is reduced to one bit per pixel by a threshold at the luminance of its "
    "mean colour, while a page of exactly two colours keeps them apart without loss. The "
    "engine then reads the bitmap, finds the lines and words, and writes plain text.\n\n"
    "Scanning at three hundred dots per inch gives the engine enough detail for ordinary "
    "print. Larger type and clean paper help as much as a better scanner does.";

struct TSetup {
  std::string Temp;
  TRasterBitmap Page;
};

TSetup& Setup() {
  static TSetup* Instance = [] {
    auto* S = new TSetup;
    S->Temp = (std::filesystem::temp_directory_path() / "vellora-bench-ocr").string();
    std::filesystem::remove_all(S->Temp);
    std::filesystem::create_directories(S->Temp);
    TPageStyle Style;
    Style.Ink = QColor(25, 35, 110);
    Style.Paper = QColor(250, 244, 222);
    RasterFromImage(RenderTextPage(Text, Style), pf24bgr, S->Page);
    return S;
  }();
  return *Instance;
}

// Runs one request on the colour page with the engine of EngineFolder.
void RunRequest(benchmark::State& State, const std::string& EngineFolder) {
  TSetup& S = Setup();
  TOcrRunRequest Request;
  Request.EngineFolder = EngineFolder;
  Request.WorkFolder = ProvisionWorkFolder(InstalledEngine(), EngineFolder, S.Temp);
  Request.Language = "eng";
  TImageIO IO;
  IO.Params.SetDpiX(300);
  IO.Params.SetDpiY(300);
  TPosixProcessRunner Runner;
  TFakeMessageBoxes Messages;
  TPlainPane Pane;
  TOcrRun Ocr(IO, InstalledEngine(), Runner, Messages, Pane, "Vellora");
  // A 24-bit page is written through a converted copy: the page stays as it is.
  IO.Bitmap()->Assign(S.Page);
  TChildCpu Cpu(State);
  for (auto _ : State)
    if (!Ocr.Run(Request).TextAppended) State.SkipWithError("the run produced no text");
}

// The first part of the overhead alone: the colour page to a 1-bit BMP.
void BM_PageToBmp(benchmark::State& State) {
  TSetup& S = Setup();
  TImageIO IO;
  IO.CreateNoFollow = true;
  IO.Bitmap()->Assign(S.Page);
  IO.Params.SamplesPerPixel = 1;
  IO.Params.BitsPerSample = 1;
  for (auto _ : State) IO.SaveBmpFile(S.Temp + "/page.bmp");
}
BENCHMARK(BM_PageToBmp)->Unit(benchmark::kMillisecond);

void BM_OcrOverhead(benchmark::State& State) {
  const std::string Folder = Setup().Temp + "/stand-in";
  WriteStandInEngine(Folder);
  RunRequest(State, Folder);
}
BENCHMARK(BM_OcrOverhead)->Unit(benchmark::kMillisecond);

void BM_OcrEngine(benchmark::State& State) {
  RunRequest(State, VELLORA_ENGINE_DIR);
}
BENCHMARK(BM_OcrEngine)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
} // namespace vellora

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication Application(argc, argv);
  vellora::StartImageIO();
  benchmark::Initialize(&argc, argv);
  vellora::TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  const char* const Overhead = "BM_OcrOverhead";
  const char* const Engine = "BM_OcrEngine";
  for (auto* Times : {&Reporter.Wall, &Reporter.Cpu})
    if (Times->count(Overhead) && Times->count(Engine))
      std::printf("overhead / engine, %s: %.2f %% (%.1f ms of %.1f ms)\n",
                  Times == &Reporter.Wall ? "elapsed" : "CPU",
                  100.0 * (*Times)[Overhead] / (*Times)[Engine], (*Times)[Overhead],
                  (*Times)[Engine]);
  benchmark::Shutdown();
  return 0;
}
