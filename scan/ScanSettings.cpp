/*
 * Prepares a source for black and white sheets and turns its event-driven transfer into one
 * blocking call. ScanOnePage hangs handlers on the manager, enables the source and waits in a
 * local event loop, while the handlers write to the outcome it returns. ApplyScanSettings has to
 * run before it for the settings to reach that page.
 */
#include "scan/ScanSettings.h"

#include "scan/TwainManager.h"
#include "scan/TwainSource.h"

#include <QEventLoop>
#include <QTimer>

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

// Drops the handlers that point into one call of ScanOnePage and disables
// the source, on every way out of it.
class TScanHandlers {
public:
  TScanHandlers(TTwainManager& Manager, TTwainSource& Source)
      : FManager(Manager), FSource(Source) {}
  ~TScanHandlers() {
    // Cleared first, so that disabling the source here no longer reaches the event loop of the
    // call that is ending.
    FManager.OnSourceDisable = nullptr;
    FSource.SetEnabled(false);
    FManager.OnTwainAcquire = nullptr;
    FManager.OnAcquireError = nullptr;
    FManager.OnAcquireCancel = nullptr;
  }
  TScanHandlers(const TScanHandlers&) = delete;
  TScanHandlers& operator=(const TScanHandlers&) = delete;

private:
  TTwainManager& FManager;
  TTwainSource& FSource;
};

} // namespace

void UseApplicationIdentity(TTwainManager& Manager) {
  TTwainIdentity& Info = Manager.Info();
  Info.SetMajorVersion(2);
  Info.SetMinorVersion(4);
  Info.SetLanguage(TTwainLanguage::tlUsEnglish);
  Info.SetCountryCode(TWCY_USA);
  Info.SetGroups({});
  Info.SetVersionInfo("V2.4");
  Info.SetManufacturer("Orvik Software");
  Info.SetProductFamily("App product family");
  Info.SetProductName("Orvik Quirestak");
  Manager.TransferMode = ttmMemory;
}

TFeederResult ApplyScanSettings(TTwainSource& Source, int Dpi, bool UseFeeder) {
  Source.TransferMode = ttmMemory;
  Source.SetPixelType(TWPT_BW);
  Source.SetBitDepth(1);
  Source.SetUnits(TWUN_INCHES);
  Source.SetXResolution(Dpi);
  Source.SetYResolution(Dpi);
  Source.ShowUI = false;
  // Without UseFeeder the feeder setting stays as the source has it; it is not switched off.
  if (!UseFeeder) return TFeederResult::NotAsked;
  return Source.SetFeederEnabled(true) == capOk ? TFeederResult::Enabled : TFeederResult::Refused;
}

// Return code 1 with condition 2, low memory, gives "the page is too large (return code 1,
// condition 2)". The numbers tell apart the conditions that share the default text.
std::string TransferFailure(int ReturnCode, int Condition) {
  return FailureText(Condition) + " (return code " + std::to_string(ReturnCode) + ", condition " +
         std::to_string(Condition) + ")";
}

TScanOutcome ScanOnePage(TTwainManager& Manager, TTwainSource& Source, const TSavePage& Save,
                         std::chrono::milliseconds Limit) {
  TScanOutcome Outcome;
  QEventLoop Loop;
  // Declared after Outcome and Loop, so it is destroyed before them, on the early return too.
  const TScanHandlers Handlers(Manager, Source);
  Manager.OnTwainAcquire = [&](TTwainManager&, int, TTwainBitmap& Page, bool& Cancel) {
    // Set before Save runs: one page ends the batch, kept or not.
    Cancel = true;
    Outcome.Why = Save(Page);
    Outcome.Saved = Outcome.Why.empty();
  };
  Manager.OnAcquireError = [&](TTwainManager&, int, int Code, int Condition) {
    Outcome.Why = TransferFailure(Code, Condition);
  };
  Manager.OnAcquireCancel = [&](TTwainManager&, int) { Outcome.Why = "the scan was cancelled"; };
  Manager.OnSourceDisable = [&](TTwainManager&, int) { Loop.quit(); };
  Source.SetEnabled(true);
  if (!Source.Enabled()) return {false, "the scanner could not be started"};
  // Loop is the timer's context, so a timeout still pending when this call returns is dropped with
  // it.
  QTimer::singleShot(Limit, &Loop, [&] {
    Outcome.Why = "the scanner did not answer";
    Loop.quit();
  });
  Loop.exec();
  return Outcome;
}

} // namespace vellora
