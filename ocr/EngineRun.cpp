#include "ocr/EngineRun.h"

#include "imageio/AttachedView.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace vellora {

namespace {

// The page's buffer as a view of its own, so that a second component can
// write it: the facade's conversion before a save still happens on the page
// itself, as it always did.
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
// page's resolution comes from what was read, unless the caller placed it.
TIOParams EngineInputParams(const TIOParams& Shown, int DpiX, int DpiY) {
  TIOParams Params;
  Params.BitsPerSample = 1;
  Params.SamplesPerPixel = 1;
  Params.SetDpiX(DpiX > 0 ? DpiX : Shown.DpiX());
  Params.SetDpiY(DpiY > 0 ? DpiY : Shown.DpiY());
  return Params;
}

std::string SecondsText(int Milliseconds) {
  const int Tenths = Milliseconds % 1000 / 100;
  return std::to_string(Milliseconds / 1000) + (Tenths ? "." + std::to_string(Tenths) : "") + " s";
}

std::string SignalText(int Signal) {
  const char* Name = sigabbrev_np(Signal);
  const std::string Number = Name ? std::string("SIG") + Name : std::to_string(Signal);
  return "signal " + Number + " (" + strsignal(Signal) + ")";
}

std::string WithErrorLine(std::string Reason, const TProcessResult& Run) {
  return Run.ErrorLine.empty() ? Reason : Reason + ": " + Run.ErrorLine;
}

TEngineVerdict EndedVerdict(const IOcrEngine& Engine, const TEngineRequest& Request,
                            const TProcessResult& Run) {
  if (Run.Signal)
    return {TEngineFault::Failed,
            WithErrorLine("the OCR engine was ended by " + SignalText(Run.Signal), Run)};
  if (Engine.Succeeded(Run)) return {};
  // The usual reason the engine fails, in words the user can act on.
  if (const std::optional<std::string> Missing = Engine.MissingLanguage(Request))
    return {TEngineFault::LanguageMissing,
            "the OCR language \"" + *Missing + "\" is not installed"};
  return {TEngineFault::Failed,
          WithErrorLine(
              "the OCR engine failed (exit status " + std::to_string(Run.ExitStatus) + ")", Run)};
}

} // namespace

TRunFolder::TRunFolder(const TPrivateFolder& Work)
    : FWork(Work), FFolder(Work.MakeUniqueSubfolder("run-")) {}

TRunFolder::~TRunFolder() {
  if (FFolder.Valid()) FWork.RemoveSubfolder(FFolder.Path().substr(FWork.Path().size() + 1));
}

bool WriteEngineInput(TImageIO& IO, const TPrivateFolder& Folder, int DpiX, int DpiY) {
  TRasterBitmap* Page = IO.Bitmap();
  if (!Page) return false;
  const TMonoConversion Conversion = Page->MonoConversion();
  TBufferView View(*Page);
  TImageIO Writer(&View);
  Writer.SetMonoConversion(Conversion);
  Writer.Params = EngineInputParams(IO.Params, DpiX, DpiY);
  TMemoryStream Bytes;
  Writer.SaveToStreamBmp(Bytes);
  if (Writer.Aborting) return false;
  const std::vector<uint8_t>& Data = Bytes.Data();
  Folder.WriteFile(EngineInputName,
                   std::string_view(reinterpret_cast<const char*>(Data.data()), Data.size()), 0600);
  return true;
}

TProcessResult StartEngine(const IOcrEngine& Engine, const TEngineRequest& Request,
                           const TEngineLauncher& Launch) {
  TProcessResult Result = Launch(Engine.PageSpec(Request, Request.WorkFolder));
  // A temporary folder mounted noexec cannot run the copy: run the original.
  if (Result.Outcome == TProcessOutcome::NotStarted && Result.Error == EACCES &&
      IsNoExecFolder(Request.WorkFolder))
    Result = Launch(Engine.PageSpec(Request, Request.EngineFolder));
  return Result;
}

TEngineVerdict JudgeEngineRun(const IOcrEngine& Engine, const TEngineRequest& Request,
                              const TProcessResult& Run, int TimeoutMs) {
  switch (Run.Outcome) {
  case TProcessOutcome::NotStarted:
    return {TEngineFault::NotStarted,
            std::string("the OCR engine could not be started: ") + std::strerror(Run.Error)};
  case TProcessOutcome::TimedOut:
    return {TEngineFault::Failed, "the OCR engine timed out after " + SecondsText(TimeoutMs)};
  case TProcessOutcome::Stopped:
    return {TEngineFault::Stopped, "the OCR engine was stopped"};
  case TProcessOutcome::Ended:
    break;
  }
  return EndedVerdict(Engine, Request, Run);
}

} // namespace vellora
