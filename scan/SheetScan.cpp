/*
 * Runs one batch of sheets at a time as a small state machine over the manager's events. Start
 * opens the manager and the source, applies the settings and enables the source; from then on the
 * events drive TakePage, Failed and Ended, which update the shared outcome and pass the news to
 * the caller's handlers. Run wraps the same path in an event loop for callers that want to wait.
 */
#include "scan/SheetScan.h"

#include "scan/TwainManager.h"
#include "scan/TwainSource.h"

#include <QEventLoop>
#include <QTimer>
#include <exception>

namespace vellora {

namespace {

// What the source manager's condition codes mean for a page that failed.
std::string FailureText(int Condition) {
  switch (Condition) {
  case TWCC_CHECKDEVICEONLINE:
    return "the scanner stopped answering";
  case TWCC_PAPERJAM:
    return "the paper jammed";
  case TWCC_LOWMEMORY:
    return "the page is too large";
  default:
    return "the scanner failed";
  }
}

// The source's answers are not examined (a source that refuses one scans
// with its own setting), except the feeder's.
bool ApplySettings(TTwainSource& Source, const TSheetSettings& Settings) {
  Source.TransferMode = ttmMemory;
  Source.SetPixelType(TWPT_BW);
  Source.SetBitDepth(1);
  Source.SetUnits(TWUN_INCHES);
  Source.SetXResolution(Settings.Dpi);
  Source.SetYResolution(Settings.Dpi);
  Source.ShowUI = false;
  // True when no feeder was asked for; otherwise the feeder's answer alone decides.
  return !Settings.UseFeeder || Source.SetFeederEnabled(true) == capOk;
}

} // namespace

std::string TransferFailure(int ReturnCode, int Condition) {
  return FailureText(Condition) + " (return code " + std::to_string(ReturnCode) + ", condition " +
         std::to_string(Condition) + ")";
}

TSheetScan::TSheetScan(TTwainManager& Manager) : FManager(Manager) {
  UseApplicationIdentity();
  FManager.OnTwainAcquire = [this](TTwainManager&, int, TTwainBitmap& Page, bool& Cancel) {
    TakePage(Page, Cancel);
  };
  FManager.OnAcquireError = [this](TTwainManager&, int, int Code, int Condition) {
    Failed(Code, Condition);
  };
  FManager.OnAcquireCancel = [this](TTwainManager&, int) {
    FOutcome.Why = "the scan was cancelled";
  };
  FManager.OnSourceDisable = [this](TTwainManager&, int) { Ended(); };
}

// The caller's handlers go first, so the events that Stop may raise reach nobody outside. The
// manager's events are cleared last because their lambdas hold this object's address.
TSheetScan::~TSheetScan() {
  FHandlers = {};
  Stop();
  FManager.OnSourceDisable = nullptr;
  FManager.OnTwainAcquire = nullptr;
  FManager.OnAcquireError = nullptr;
  FManager.OnAcquireCancel = nullptr;
}

void TSheetScan::UseApplicationIdentity() {
  TTwainIdentity& Info = FManager.Info();
  Info.SetMajorVersion(2);
  Info.SetMinorVersion(4);
  Info.SetLanguage(TTwainLanguage::tlUsEnglish);
  Info.SetCountryCode(TWCY_USA);
  Info.SetGroups({});
  Info.SetVersionInfo("V2.4");
  Info.SetManufacturer("Orvik Software");
  Info.SetProductFamily("App product family");
  Info.SetProductName("Orvik Quirestak");
  FManager.TransferMode = ttmMemory;
}

TSheetStart TSheetScan::OpenSourceManager() {
  if (!FManager.LoadTwainLibrary()) return TSheetStart::NoLibrary;
  FManager.SetSourceManagerLoaded(true);
  // Success is read back from the manager's state, as in OpenSource and Start for the source.
  return FManager.SourceManagerLoaded() ? TSheetStart::Started : TSheetStart::NoSourceManager;
}

TSheetStart TSheetScan::OpenSource(int SourceIndex, TTwainSource*& Source) {
  if (const TSheetStart Opened = OpenSourceManager(); Opened != TSheetStart::Started) return Opened;
  if (FManager.SourceCount() == 0) return TSheetStart::NoScanner;
  // A negative index never reaches GetSource; it ends as NoSuchScanner, or as NoScanner when the
  // list is empty.
  Source = SourceIndex < 0 ? nullptr : FManager.GetSource(SourceIndex);
  if (!Source) return TSheetStart::NoSuchScanner;
  Source->SetLoaded(true);
  return Source->Loaded() ? TSheetStart::Started : TSheetStart::CannotOpen;
}

TSheetStart TSheetScan::Start(int SourceIndex, const TSheetSettings& Settings,
                              TSheetHandlers Handlers) {
  FOutcome = {};
  TTwainSource* Source = nullptr;
  FOutcome.Start = OpenSource(SourceIndex, Source);
  if (FOutcome.Start != TSheetStart::Started) return FOutcome.Start;
  if (!ApplySettings(*Source, Settings)) {
    Source->SetLoaded(false);
    FManager.SetSourceManagerLoaded(false);
    return FOutcome.Start = TSheetStart::FeederRefused;
  }
  FSettings = Settings;
  FHandlers = std::move(Handlers);
  // A stop asked for during the previous batch would otherwise end this one after its first page.
  FStopAsked = false;
  // Set, like the handlers, before the source is enabled, so that an Ended raised inside that call
  // is not overwritten afterwards.
  FRunning = true;
  Source->SetEnabled(true);
  if (Source->Enabled()) return FOutcome.Start;
  FRunning = false;
  return FOutcome.Start = TSheetStart::CannotStart;
}

void TSheetScan::Stop() {
  // Inside a page handler the source is left enabled; TakePage turns the request into Cancel once
  // the handler returns.
  if (FInPage) {
    FStopAsked = true;
    return;
  }
  const TPointerList& Sources = FManager.Sources();
  for (int Index = 0; Index < Sources.Count(); ++Index)
    if (TTwainSource* Source = Sources.Item(Index); Source && Source->Enabled())
      Source->SetEnabled(false);
}

// A handler's failure is the page's, never an exception through the window
// procedure.
void TSheetScan::TakePage(TTwainBitmap& Page, bool& Cancel) {
  std::string Why;
  FInPage = true;
  try {
    if (FHandlers.Page) Why = FHandlers.Page(Page, Cancel);
  } catch (const std::exception& Error) {
    Why = Error.what();
  }
  FInPage = false;
  // A batch without a page handler counts each page as kept.
  if (Why.empty()) ++FOutcome.PagesKept;
  FOutcome.Why = Why;
  // A handler's own Cancel is never taken back. With Pages at 3, the first two kept pages let the
  // batch go on and the third makes 3 >= 3, which ends it; a page not kept ends it at once.
  Cancel = Cancel || !Why.empty() || FStopAsked || FOutcome.PagesKept >= FSettings.Pages;
}

void TSheetScan::Failed(int ReturnCode, int Condition) {
  FOutcome.Why = TransferFailure(ReturnCode, Condition);
  if (FHandlers.Failed) FHandlers.Failed(FOutcome.Why);
}

void TSheetScan::Ended() {
  FRunning = false;
  if (FHandlers.Ended) FHandlers.Ended();
}

TSheetOutcome TSheetScan::Run(int SourceIndex, const TSheetSettings& Settings,
                              const TSheetPage& Page, std::chrono::milliseconds Limit) {
  QEventLoop Loop;
  TSheetHandlers Handlers;
  Handlers.Page = Page;
  Handlers.Ended = [&Loop] { Loop.quit(); };
  if (Start(SourceIndex, Settings, std::move(Handlers)) != TSheetStart::Started) {
    // Start may have stored the handlers before it failed, and they refer to the local Loop.
    FHandlers = {};
    return FOutcome;
  }
  bool TimedOut = false;
  QTimer::singleShot(Limit, &Loop, [&] {
    TimedOut = true;
    Loop.quit();
  });
  // If the batch ended inside Start, its quit came before exec and had no effect; waiting now
  // would last the whole Limit.
  if (FRunning) Loop.exec();
  // Emptied before Stop, so an end raised by disabling the source does not call back into this
  // frame.
  FHandlers = {};
  Stop();
  // Written after Stop, so that no event raised there replaces it; PagesKept still counts pages
  // kept before the timeout.
  if (TimedOut) FOutcome.Why = "the scanner did not answer";
  return FOutcome;
}

} // namespace vellora
