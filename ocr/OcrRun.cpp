#include "ocr/OcrRun.h"

#include "ocr/EngineRun.h"
#include "ocr/Provisioning.h"
#include "platform/FileError.h"

#include <cerrno>
#include <optional>

namespace vellora {

namespace {

// Far more text than any page yields; a larger text output is not the engine's.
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

TOcrRun::TOcrRun(TImageIO& IO, const IOcrEngine& Engine, IProcessRunner& Runner,
                 IMessageBoxes& Messages, IOcrHost& Host, std::string Title)
    : FIO(IO), FEngine(Engine), FRunner(Runner), FMessages(Messages), FHost(Host),
      FTitle(std::move(Title)) {}

TOcrRunResult TOcrRun::Run(const TOcrRunRequest& Request) {
  const std::string Previous = FHost.PaneText();
  TBusyScope Busy(FHost);
  // Checked before anything is written; every name below is resolved from it.
  const TPrivateFolder Work = OpenWorkFolder(Request.WorkFolder);
  const std::string InputPath = Request.WorkFolder + "/" + EngineInputName;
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

  TOcrRunResult Result{false,
                       Request.WorkFolder,
                       Request.Language.empty() ? DefaultLanguage(FEngine) : Request.Language,
                       {}};
  const TEngineRequest Engine{
      Request.WorkFolder, Request.EngineFolder,
      RunFolder ? RunFolder->Folder().Path() : std::string(), Result.Language,
      Request.Hocr ? std::vector{TOcrOutput::Text, TOcrOutput::Hocr} : std::vector<TOcrOutput>{}};
  const TEngineVerdict Verdict = RunOcr(Engine, RunFolder.has_value());
  FHost.ProcessPaintEvents();

  const std::optional<std::string> Text =
      Verdict.Succeeded()
          ? RunFolder->Folder().ReadFile(FEngine.OutputName(TOcrOutput::Text), MaxOutputBytes)
          : std::nullopt;
  if (!Text) {
    FMessages.Show(FailureText(Verdict), FTitle, TMessageIcon::None);
    FHost.SetPaneText(Previous);
    return Result;
  }
  FHost.SetPaneText(Previous + *Text);
  Result.TextAppended = true;
  // Without it the text stands unlinked to the page.
  if (Request.Hocr)
    Result.Hocr = RunFolder->Folder()
                      .ReadFile(FEngine.OutputName(TOcrOutput::Hocr), MaxOutputBytes)
                      .value_or(std::string());
  return Result;
}

TEngineVerdict TOcrRun::RunOcr(const TEngineRequest& Request, bool Private) {
  FHost.SetPaneText(ProcessingText + Request.Language);
  FHost.ProcessPaintEvents();
  // A work folder another user can change could hand us their program.
  const TProcessResult Result =
      Private ? StartEngine(Request) : TProcessResult{TProcessOutcome::NotStarted, EPERM};
  if (Result.Outcome == TProcessOutcome::NotStarted)
    FMessages.Show(OcrErrorText, OcrErrorCaption, TMessageIcon::Warning);
  return JudgeEngineRun(FEngine, Request, Result, FTimeoutMs);
}

TProcessResult TOcrRun::StartEngine(const TEngineRequest& Request) {
  const auto Idle = [this] { FHost.ProcessPaintEvents(); };
  return vellora::StartEngine(FEngine, Request, [&](const TProcessSpec& Spec) {
    return FRunner.Run(Spec, FTimeoutMs, Idle);
  });
}

// The message the window has always given, unless the engine itself failed:
// then why, so that a crash or a time-out is not taken for a missing language.
std::string TOcrRun::FailureText(const TEngineVerdict& Verdict) {
  if (Verdict.Fault != TEngineFault::Failed) return NoOutputText;
  return EngineFailedText + Verdict.Reason;
}

} // namespace vellora
