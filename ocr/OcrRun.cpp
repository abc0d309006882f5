#include "ocr/OcrRun.h"

#include "ocr/EngineRun.h"
#include "ocr/Provisioning.h"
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

  const TEngineVerdict Verdict = RunOcr(State, RunFolder ? &RunFolder->Folder() : nullptr);
  FHost.ProcessPaintEvents();

  const std::optional<std::string> Text =
      Verdict.Succeeded() ? RunFolder->Folder().ReadFile(OutputName, MaxOutputBytes) : std::nullopt;
  if (!Text) {
    FMessages.Show(FailureText(Verdict), FTitle, TMessageIcon::None);
    FHost.SetPaneText(Previous);
    return false;
  }
  FHost.SetPaneText(Previous + *Text);
  return true;
}

TEngineVerdict TOcrRun::RunOcr(TShellState& State, const TPrivateFolder* RunFolder) {
  State.CurrentFolder = State.WorkFolder;
  if (State.OcrLanguage.empty()) State.OcrLanguage = "eng";
  FHost.SetPaneText(ProcessingText + State.OcrLanguage);
  FHost.ProcessPaintEvents();

  const TEngineRequest Request{State.WorkFolder,
                               State.EngineFolder,
                               RunFolder ? RunFolder->Path() : std::string(),
                               State.OcrLanguage,
                               {}};
  // A work folder another user can change could hand us their program.
  const TProcessResult Result =
      RunFolder ? StartEngine(Request) : TProcessResult{TProcessOutcome::NotStarted, EPERM};
  if (Result.Outcome == TProcessOutcome::NotStarted)
    FMessages.Show(OcrErrorText, OcrErrorCaption, TMessageIcon::Warning);
  return JudgeEngineRun(Request, Result, FTimeoutMs);
}

TProcessResult TOcrRun::StartEngine(const TEngineRequest& Request) {
  const auto Idle = [this] { FHost.ProcessPaintEvents(); };
  return vellora::StartEngine(
      Request, [&](const TProcessSpec& Spec) { return FRunner.Run(Spec, FTimeoutMs, Idle); });
}

// The message the window has always given, unless the engine itself failed:
// then why, so that a crash or a time-out is not taken for a missing language.
std::string TOcrRun::FailureText(const TEngineVerdict& Verdict) {
  if (Verdict.Fault != TEngineFault::Failed) return NoOutputText;
  return EngineFailedText + Verdict.Reason;
}

} // namespace vellora
