#include "app/OcrRun.h"

#include "app/EngineRun.h"
#include "app/Provisioning.h"
#include "platform/FileError.h"

#include <cerrno>
#include <optional>

namespace vellora {

namespace {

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

} // namespace

TOcrRun::TOcrRun(TImageIO& IO, IProcessRunner& Runner, IMessageBoxes& Messages, IOcrHost& Host,
                 std::string Title)
    : FIO(IO), FRunner(Runner), FMessages(Messages), FHost(Host), FTitle(std::move(Title)) {}

bool TOcrRun::Run(TShellState& State) {
  const std::string Previous = FHost.PaneText();
  TBusyScope Busy(FHost);
  // Checked before anything is written; every name below is resolved from it.
  const TPrivateFolder Work = OpenWorkFolder(State.WorkFolder);
  const std::string InputPath = State.WorkFolder + "/" + EngineInputName;
  if (!Work.Valid() && Work.Error() != EPERM) throw EFileError(InputPath, Work.Error());
  std::optional<TRunFolder> RunFolder;
  if (Work.Valid()) {
    RunFolder.emplace(Work);
    if (!RunFolder->Folder().Valid()) throw EFileError(InputPath, RunFolder->Folder().Error());
    // The page as the engine reads it, whatever an earlier load left in the
    // shown component's parameter record; a save that stops early leaves no
    // input, and the engine then reads nothing.
    WriteEngineInput(FIO, RunFolder->Folder());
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
  const TEngineRequest Request{
      State.WorkFolder, State.EngineFolder, RunFolder, State.OcrLanguage, {}};
  return vellora::StartEngine(
      Request, [&](const TProcessSpec& Spec) { return FRunner.Run(Spec, FTimeoutMs, Idle); });
}

} // namespace vellora
