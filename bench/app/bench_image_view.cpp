// The page view's speed as the user meets it, off screen: a 600 dpi A4
// bilevel page handed to the view until its fitted page is painted, a
// repaint after a scroll at each zoom, and a page turn in the window on a
// 200-page Group 4 TIFF (read the page, fit it, paint it).

#include "app/MainWindow.h"
#include "bench/common/TextPage.h"
#include "imageio/Startup.h"
#include "imageio/tiff/TiffWriter.h"
#include "tests/support/FakeProcess.h"
#include "tests/support/FakeUi.h"

#include <QApplication>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vellora {
namespace {

constexpr int DocumentPages = 200;

const TRasterBitmap& PageAt(int Dpi) {
  static TRasterBitmap Pages[2];
  TRasterBitmap& Page = Pages[Dpi == 600];
  if (!Page.HasPixels()) MakeTextPage(Page, Dpi);
  return Page;
}

// The window's pane at its first size.
void FittedPageReady(benchmark::State& State) {
  TImageView View;
  View.resize(317, 440);
  View.show();
  const TRasterBitmap& Page = PageAt(600);
  for (auto _ : State) {
    View.Bitmap()->Assign(Page);
    View.SetResolution(600, 600);
    View.Refresh();
    View.grab();
  }
}
BENCHMARK(FittedPageReady)->Unit(benchmark::kMillisecond);

// Each repaint follows a scroll of one pixel, so the visible part is resampled every time.
void RepaintAfterScroll(benchmark::State& State) {
  TImageView View;
  View.resize(1000, 700);
  View.show();
  View.Bitmap()->Assign(PageAt(600));
  View.SetResolution(600, 600);
  View.Refresh();
  View.setZoom(double(State.range(0)) / 100);
  QScrollBar& Bar = *View.verticalScrollBar();
  Bar.setValue(Bar.maximum() / 3);
  int Step = 1;
  for (auto _ : State) {
    Bar.setValue(Bar.value() + Step);
    Step = -Step;
    View.grab();
  }
}
BENCHMARK(RepaintAfterScroll)->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

std::string WriteDocument(const std::string& Folder, int Dpi) {
  const std::string File = Folder + "/pages-" + std::to_string(Dpi) + "dpi-g4.tif";
  if (std::filesystem::exists(File)) return File;
  TRasterBitmap Page;
  Page.Assign(PageAt(Dpi));
  TIOParams Params;
  Params.TiffCompression = 4;
  Params.BitsPerSample = 1;
  Params.SamplesPerPixel = 1;
  Params.SetDpiX(Dpi);
  Params.SetDpiY(Dpi);
  bool Aborting = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborting;
  const std::string Partial = File + ".part";
  for (int Index = 0; Index < DocumentPages; ++Index) {
    Params.TiffImageIndex = Index;
    TFileStream Stream(Partial, Index == 0 ? TFileMode::Create : TFileMode::ReadWrite);
    if (WriteTiff(Stream, Index > 0, &Page, Progress, Params) != Index + 1 || Aborting)
      throw std::runtime_error(Partial + " could not be written");
  }
  std::filesystem::rename(Partial, File);
  return File;
}

// The window's own page turn, through its Next Page command, round the document.
void PageTurn(benchmark::State& State) {
  const std::string Folder =
      (std::filesystem::temp_directory_path() / "vellora-bench-view").string();
  std::filesystem::create_directories(Folder);
  const std::string Document = WriteDocument(Folder, int(State.range(0)));
  TFakeMessageBoxes Messages;
  TFakeFileDialogs Dialogs;
  TFakeDesktop Desktop;
  TFakeProcessRunner Runner;
  setenv("TEMP", Folder.c_str(), 1);
  MainWindow Window(TUi{Messages, Dialogs, Desktop}, Runner,
                    std::filesystem::path(VELLORA_ENGINE_DIR).parent_path().string(), Document);
  Window.show();
  QApplication::processEvents();
  for (auto _ : State) {
    if (Window.State.CurrentPage == DocumentPages)
      Window.firstPage();
    else
      Window.nextPage();
    Window.pageView->grab();
  }
  if (!Messages.Shown.empty()) State.SkipWithError(Messages.Shown[0].Text.c_str());
}
BENCHMARK(PageTurn)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vellora

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication Application(argc, argv);
  vellora::StartImageIO();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
