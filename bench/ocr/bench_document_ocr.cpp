// A 12-page A4 300 dpi Group 4 document of text read whole: the document job
// with its default number of engines against the same pages read one after
// another by the single-page run, and against the engine started per page
// with its own threads. A stand-in engine that answers at once gives the
// job's cost besides the engine. The ratios are printed at the end.

#include "app/tools/TextDocument.h"
#include "bench/ocr/OcrBenchSupport.h"
#include "imageio/Startup.h"
#include "ocr/DocumentOcr.h"
#include "ocr/EngineRun.h"
#include "ocr/Provisioning.h"
#include "tests/support/FakeUi.h"

#include <QGuiApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace vellora {
namespace {

constexpr int Pages = 12;

struct TSetup {
  std::string Temp;
  std::string Document;
  std::string StandIn;
};

TSetup& Setup() {
  static TSetup* Instance = [] {
    auto* S = new TSetup;
    S->Temp = (std::filesystem::temp_directory_path() / "vellora-bench-document-ocr").string();
    std::filesystem::remove_all(S->Temp);
    std::filesystem::create_directories(S->Temp);
    S->Document = S->Temp + "/document.tif";
    WriteTextDocument(S->Document, TextDocumentPages(Pages));
    S->StandIn = S->Temp + "/stand-in";
    WriteStandInEngine(S->StandIn);
    return S;
  }();
  return *Instance;
}

TDocumentOcrRequest RequestFor(const std::string& EngineFolder) {
  TDocumentOcrRequest Request;
  Request.Document = Setup().Document;
  Request.EngineFolder = EngineFolder;
  Request.WorkFolder = ProvisionWorkFolder(InstalledEngine(), EngineFolder, Setup().Temp);
  return Request;
}

void RunJob(benchmark::State& State, const std::string& EngineFolder) {
  const TDocumentOcrRequest Request = RequestFor(EngineFolder);
  TPosixProcessRunner Runner;
  TChildCpu Cpu(State);
  for (auto _ : State) {
    TDocumentOcrJob Job(Request, InstalledEngine(), Runner);
    if (!Job.Run().AllDone()) State.SkipWithError("a page was not read");
  }
}

void BM_DocumentJob(benchmark::State& State) {
  RunJob(State, VELLORA_ENGINE_DIR);
}
BENCHMARK(BM_DocumentJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_DocumentJobOverhead(benchmark::State& State) {
  RunJob(State, Setup().StandIn);
}
BENCHMARK(BM_DocumentJobOverhead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Hands every page of the document in turn to Read, loaded as the window loads it.
void ReadPageByPage(benchmark::State& State, const std::function<void(TImageIO&)>& Read) {
  TChildCpu Cpu(State);
  for (auto _ : State)
    for (int Page = 0; Page < Pages; ++Page) {
      TImageIO IO;
      IO.Params.TiffImageIndex = Page;
      IO.LoadFile(Setup().Document);
      Read(IO);
    }
}

// Each page as the window reads it when the user turns to it and presses Start OCR.
void BM_PagesOneAfterAnother(benchmark::State& State) {
  TOcrRunRequest Request;
  Request.EngineFolder = VELLORA_ENGINE_DIR;
  Request.WorkFolder = ProvisionWorkFolder(InstalledEngine(), Request.EngineFolder, Setup().Temp);
  Request.Language = "eng";
  TPosixProcessRunner Runner;
  TFakeMessageBoxes Messages;
  TPlainPane Pane;
  ReadPageByPage(State, [&](TImageIO& IO) {
    TOcrRun Ocr(IO, InstalledEngine(), Runner, Messages, Pane, "Vellora");
    if (!Ocr.Run(Request).TextAppended) State.SkipWithError("a page was not read");
  });
}
BENCHMARK(BM_PagesOneAfterAnother)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same road, the engine left to start as many threads as it likes.
void BM_EngineOwnThreads(benchmark::State& State) {
  const IOcrEngine& Engine = InstalledEngine();
  const std::string Work = ProvisionWorkFolder(Engine, VELLORA_ENGINE_DIR, Setup().Temp);
  const TPrivateFolder Folder = OpenWorkFolder(Work);
  TPosixProcessRunner Runner;
  ReadPageByPage(State, [&](TImageIO& IO) {
    TRunFolder Run(Folder);
    WriteEngineInput(IO, Run.Folder());
    TProcessSpec Spec =
        Engine.PageSpec({Work, VELLORA_ENGINE_DIR, Run.Folder().Path(), "eng", {}}, Work);
    std::erase_if(Spec.Environment,
                  [](const std::string& E) { return E.rfind("OMP_THREAD_LIMIT=", 0) == 0; });
    Runner.Run(Spec, EngineTimeoutMs, {});
    if (!Run.Folder().ReadFile(Engine.OutputName(TOcrOutput::Text), 1 << 20))
      State.SkipWithError("no text");
  });
}
BENCHMARK(BM_EngineOwnThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
} // namespace vellora

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication Application(argc, argv);
  vellora::StartImageIO();
  benchmark::Initialize(&argc, argv);
  vellora::TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Reporter.PrintWallRatio("job / pages one after another (goal <= 0.6)", "BM_DocumentJob",
                          "BM_PagesOneAfterAnother");
  Reporter.PrintWallRatio("job / engine with its own threads (goal <= 0.15)", "BM_DocumentJob",
                          "BM_EngineOwnThreads");
  Reporter.PrintWallRatio("job's overhead / job (goal < 0.05)", "BM_DocumentJobOverhead",
                          "BM_DocumentJob");
  benchmark::Shutdown();
  return 0;
}
