#include "app/OcrRun.h"

#include "app/Provisioning.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstdlib>

namespace vellora {

namespace {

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

} // namespace

TOcrRun::TOcrRun(TImageIO& IO, IProcessRunner& Runner, IMessageBoxes& Messages, IOcrHost& Host,
                 std::string Title)
    : FIO(IO), FRunner(Runner), FMessages(Messages), FHost(Host), FTitle(std::move(Title)) {}

bool TOcrRun::Run(TShellState& State) {
  const std::string Previous = FHost.PaneText();
  TBusyScope Busy(FHost);
  RemoveFile(State.WorkFolder + "/output.txt");
  // A save that stops early must not leave the previous page for the engine.
  RemoveFile(State.WorkFolder + "/input.bmp");

  FIO.Params.SamplesPerPixel = 1;
  FIO.Params.BitsPerSample = 1;
  FIO.CreateNoFollow = true;
  FIO.SaveBmpFile(State.WorkFolder + "/input.bmp");
  FHost.ProcessPaintEvents();

  RunOcr(State);
  FHost.ProcessPaintEvents();

  const std::optional<std::string> Text =
      ReadWholeFile(State.WorkFolder + "/output.txt", MaxOutputBytes);
  if (!Text) {
    FMessages.Show(NoOutputText, FTitle, TMessageIcon::None);
    FHost.SetPaneText(Previous);
    return false;
  }
  FHost.SetPaneText(Previous + *Text);
  return true;
}

void TOcrRun::RunOcr(TShellState& State) {
  State.CurrentFolder = State.WorkFolder;
  if (State.OcrLanguage.empty()) State.OcrLanguage = "eng";
  FHost.SetPaneText(ProcessingText + State.OcrLanguage);
  FHost.ProcessPaintEvents();

  if (StartEngine(State).Outcome == TProcessOutcome::NotStarted)
    FMessages.Show(OcrErrorText, OcrErrorCaption, TMessageIcon::Warning);
}

TProcessResult TOcrRun::StartEngine(const TShellState& State) {
  // A work folder another user can change could hand us their program.
  if (!WorkFolderIsPrivate(State.WorkFolder)) return {TProcessOutcome::NotStarted, EPERM};
  const auto Idle = [this] { FHost.ProcessPaintEvents(); };
  TProcessResult Result =
      FRunner.Run(EngineSpec(State, State.WorkFolder + "/tesseract"), FTimeoutMs, Idle);
  // A temporary folder mounted noexec cannot run the copy: run the original.
  if (Result.Outcome == TProcessOutcome::NotStarted && Result.Error == EACCES &&
      IsNoExecFolder(State.WorkFolder))
    Result = FRunner.Run(EngineSpec(State, State.EngineFolder + "/tesseract"), FTimeoutMs, Idle);
  return Result;
}

TProcessSpec TOcrRun::EngineSpec(const TShellState& State, const std::string& Program) const {
  TProcessSpec Spec;
  Spec.Program = Program;
  Spec.Arguments = {"input.bmp", "output", "-l", State.OcrLanguage};
  Spec.CurrentFolder = State.WorkFolder;
  Spec.Environment =
      EnvironmentWith(CurrentEnvironment(), "TESSDATA_PREFIX", State.WorkFolder + "/tessdata");
  // The engine's own threads make a page several times slower on a small machine.
  if (!std::getenv("OMP_THREAD_LIMIT"))
    Spec.Environment = EnvironmentWith(std::move(Spec.Environment), "OMP_THREAD_LIMIT", "1");
  return Spec;
}

} // namespace vellora
