#include "app/OcrRun.h"

#include "app/Provisioning.h"
#include "imageio/ImageView.h"
#include "platform/FileError.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace vellora {

namespace {

constexpr const char* InputName = "input.bmp";
constexpr const char* OutputName = "output.txt";
// Far more text than any page yields; a larger "output.txt" is not the engine's.
constexpr int64_t MaxOutputBytes = int64_t(64) << 20;

// The busy label goes away however the request ends.
class TBusyScope {
public:
  explicit TBusyScope(IOcrHost& Host) : FHost(Host) {
    FHost.SetBusy(true);
    FHost.ProcessPaintEvents();
  }
  ~TBusyScope() {
    FHost.ProcessPaintEvents();
    FHost.SetBusy(false);
  }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

private:
  IOcrHost& FHost;
};

// Each run has a folder of its own inside the work folder, so that two runs
// at once (two windows, or the window and vellora-cli) never read each
// other's files; it goes with everything in it when the run ends.
class TRunFolder {
public:
  explicit TRunFolder(const TPrivateFolder& Work)
      : FWork(Work), FFolder(Work.MakeUniqueSubfolder("run-")) {}
  ~TRunFolder() {
    if (FFolder.Valid()) FWork.RemoveSubfolder(FFolder.Path().substr(FWork.Path().size() + 1));
  }
  TRunFolder(const TRunFolder&) = delete;
  TRunFolder& operator=(const TRunFolder&) = delete;
  const TPrivateFolder& Folder() const { return FFolder; }

private:
  const TPrivateFolder& FWork;
  TPrivateFolder FFolder;
};

// The shown buffer as a view of its own, so that a second component can
// write it: the facade's conversion before a save still happens on the page
// on screen, as it always did.
class TBufferView : public TImageViewBase {
public:
  explicit TBufferView(TRasterBitmap& Buffer) : FBuffer(Buffer) {}
  TRasterBitmap* Bitmap() override { return &FBuffer; }
  void Refresh() override {}
  void SetResolution(int, int) override {}
  int DpiX() const override { return 0; }
  int DpiY() const override { return 0; }

private:
  TRasterBitmap& FBuffer;
};

// The engine reads the 40-byte header, uncompressed, 1 bit per pixel: an OS/2
// or run-length BMP opened earlier must not choose the kind for it. Only the
// page's resolution comes from what was read.
TIOParams EngineInputParams(const TIOParams& Shown) {
  TIOParams Params;
  Params.BitsPerSample = 1;
  Params.SamplesPerPixel = 1;
  Params.SetDpiX(Shown.DpiX());
  Params.SetDpiY(Shown.DpiY());
  return Params;
}

} // namespace

TOcrRun::TOcrRun(TImageIO& IO, IProcessRunner& Runner, IMessageBoxes& Messages, IOcrHost& Host,
                 std::string Title)
    : FIO(IO), FRunner(Runner), FMessages(Messages), FHost(Host), FTitle(std::move(Title)) {}

bool TOcrRun::Run(TShellState& State) {
  const std::string Previous = FHost.PaneText();
  TBusyScope Busy(FHost);
  // Checked before anything is written; every name below is resolved from it.
  const TPrivateFolder Work = OpenWorkFolder(State.WorkFolder);
  const std::string InputPath = State.WorkFolder + "/" + InputName;
  if (!Work.Valid() && Work.Error() != EPERM) throw EFileError(InputPath, Work.Error());
  std::optional<TRunFolder> RunFolder;
  if (Work.Valid()) {
    RunFolder.emplace(Work);
    if (!RunFolder->Folder().Valid()) throw EFileError(InputPath, RunFolder->Folder().Error());
    WriteEngineInput(RunFolder->Folder());
  }
  FHost.ProcessPaintEvents();

  RunOcr(State, RunFolder ? &RunFolder->Folder() : nullptr);
  FHost.ProcessPaintEvents();

  const std::optional<std::string> Text =
      RunFolder ? RunFolder->Folder().ReadFile(OutputName, MaxOutputBytes) : std::nullopt;
  if (!Text) {
    FMessages.Show(NoOutputText, FTitle, TMessageIcon::None);
    FHost.SetPaneText(Previous);
    return false;
  }
  FHost.SetPaneText(Previous + *Text);
  return true;
}

void TOcrRun::WriteEngineInput(const TPrivateFolder& RunFolder) {
  TRasterBitmap* Shown = FIO.Bitmap();
  if (!Shown) return;
  const TMonoConversion Conversion = Shown->MonoConversion();
  TBufferView View(*Shown);
  TImageIO Writer(&View);
  Writer.SetMonoConversion(Conversion);
  Writer.Params = EngineInputParams(FIO.Params);
  TMemoryStream Bytes;
  Writer.SaveToStreamBmp(Bytes);
  // A save that stops early leaves no input: the engine then reads nothing.
  if (Writer.Aborting) return;
  const std::vector<uint8_t>& Data = Bytes.Data();
  RunFolder.WriteFile(
      InputName, std::string_view(reinterpret_cast<const char*>(Data.data()), Data.size()), 0600);
}

void TOcrRun::RunOcr(TShellState& State, const TPrivateFolder* RunFolder) {
  State.CurrentFolder = State.WorkFolder;
  if (State.OcrLanguage.empty()) State.OcrLanguage = "eng";
  FHost.SetPaneText(ProcessingText + State.OcrLanguage);
  FHost.ProcessPaintEvents();

  // A work folder another user can change could hand us their program.
  const TProcessResult Result = RunFolder ? StartEngine(State, RunFolder->Path())
                                          : TProcessResult{TProcessOutcome::NotStarted, EPERM};
  if (Result.Outcome == TProcessOutcome::NotStarted)
    FMessages.Show(OcrErrorText, OcrErrorCaption, TMessageIcon::Warning);
}

TProcessResult TOcrRun::StartEngine(const TShellState& State, const std::string& RunFolder) {
  const auto Idle = [this] { FHost.ProcessPaintEvents(); };
  TProcessResult Result =
      FRunner.Run(EngineSpec(State, State.WorkFolder + "/tesseract", RunFolder), FTimeoutMs, Idle);
  // A temporary folder mounted noexec cannot run the copy: run the original.
  if (Result.Outcome == TProcessOutcome::NotStarted && Result.Error == EACCES &&
      IsNoExecFolder(State.WorkFolder))
    Result = FRunner.Run(EngineSpec(State, State.EngineFolder + "/tesseract", RunFolder),
                         FTimeoutMs, Idle);
  return Result;
}

TProcessSpec TOcrRun::EngineSpec(const TShellState& State, const std::string& Program,
                                 const std::string& RunFolder) const {
  TProcessSpec Spec;
  Spec.Program = Program;
  Spec.Arguments = {InputName, "output", "-l", State.OcrLanguage};
  Spec.CurrentFolder = RunFolder;
  Spec.Environment =
      EnvironmentWith(CurrentEnvironment(), "TESSDATA_PREFIX", State.WorkFolder + "/tessdata");
  // The engine's own threads make a page several times slower on a small machine.
  if (!std::getenv("OMP_THREAD_LIMIT"))
    Spec.Environment = EnvironmentWith(std::move(Spec.Environment), "OMP_THREAD_LIMIT", "1");
  return Spec;
}

} // namespace vellora
