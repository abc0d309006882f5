#pragma once
// One way to scan a sheet for OCR, for the scan dialog and vellora-cli alike:
// the source manager opened, a source opened and given the fixed settings
// (memory transfer, black and white, 1 bit, inches, the chosen resolution, no
// user interface of the source's own), enabled, its pages handed over as
// they come, and the source disabled when the batch is over. The source and
// the source manager stay open for the next scan; the manager closes them
// when it goes.

#include <chrono>
#include <functional>
#include <string>

namespace vellora {

class TTwainBitmap;
class TTwainManager;
class TTwainSource;

struct TSheetSettings {
  int Dpi = 200;
  bool UseFeeder = false;
  // The batch ends after this many pages kept; the source resets the rest.
  int Pages = 1;
};

enum class TSheetStart {
  Started,
  NoLibrary,       // the source manager library is not installed
  NoSourceManager, // the source manager could not be opened
  NoScanner,       // it lists no source
  NoSuchScanner,   // there is none at the index asked for
  CannotOpen,      // the source could not be opened
  FeederRefused,   // the source and the source manager are closed again
  CannotStart,     // the source could not be enabled
};

// One page as it came. The empty text when it was kept, else why not, which
// ends the batch; Cancel as the acquire event's: true ends the batch after
// this page.
using TSheetPage = std::function<std::string(TTwainBitmap& Page, bool& Cancel)>;

// What a running scan tells. Each runs inside the manager's window
// procedure, on the window's thread; any may be empty.
struct TSheetHandlers {
  TSheetPage Page;
  // A page whose transfer failed, and why.
  std::function<void(const std::string& Why)> Failed;
  // The source is disabled: nothing more comes.
  std::function<void()> Ended;
};

struct TSheetOutcome {
  TSheetStart Start = TSheetStart::Started;
  int PagesKept = 0;
  // Why the last page was not kept.
  std::string Why = "no page came from the scanner";
};

// Why a transfer failed, from the source's return and condition codes.
std::string TransferFailure(int ReturnCode, int Condition);

class TSheetScan {
public:
  // Gives Manager the application's identity and takes over its acquire
  // events for as long as this lives.
  explicit TSheetScan(TTwainManager& Manager);
  // A running scan is stopped and the events handed back.
  ~TSheetScan();
  TSheetScan(const TSheetScan&) = delete;
  TSheetScan& operator=(const TSheetScan&) = delete;

  // The library loaded and the source manager open: Started, NoLibrary or
  // NoSourceManager.
  TSheetStart OpenSourceManager();
  // Opens the source at SourceIndex (a negative one names none), sets it up
  // and enables it; Handlers then hear of the batch until it ends.
  TSheetStart Start(int SourceIndex, const TSheetSettings& Settings, TSheetHandlers Handlers);
  bool Running() const { return FRunning; }
  const TSheetOutcome& Outcome() const { return FOutcome; }
  // Ends the batch: every enabled source is disabled and what it has pending
  // is dropped. From inside a page handler the batch ends after that page.
  void Stop();

  // For a program without a window of its own: starts, then runs the event
  // loop until the batch has ended, or for Limit at most. However it ends,
  // the source is disabled and the handlers are gone when it returns, so
  // that nothing calls back into this call later.
  TSheetOutcome Run(int SourceIndex, const TSheetSettings& Settings, const TSheetPage& Page,
                    std::chrono::milliseconds Limit);

private:
  void UseApplicationIdentity();
  TSheetStart OpenSource(int SourceIndex, TTwainSource*& Source);
  void TakePage(TTwainBitmap& Page, bool& Cancel);
  void Failed(int ReturnCode, int Condition);
  void Ended();

  TTwainManager& FManager;
  TSheetSettings FSettings;
  TSheetHandlers FHandlers;
  TSheetOutcome FOutcome;
  bool FRunning = false;
  // A page handler is running: the transfer loop disables the source itself.
  bool FInPage = false;
  bool FStopAsked = false;
};

} // namespace vellora
