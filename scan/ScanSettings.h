#pragma once
// What the scan dialog's "Scan" button fixes, shared by every road that scans
// a sheet for OCR: the application's identity and the source's settings.

#include <chrono>
#include <functional>
#include <string>

namespace vellora {

class TTwainBitmap;
class TTwainManager;
class TTwainSource;

void UseApplicationIdentity(TTwainManager& Manager);

enum class TFeederResult { NotAsked, Enabled, Refused };

// Memory transfer, black and white, 1 bit, inches, Dpi both ways, no user
// interface of the source's own. The source's answers are not examined (a
// source that refuses one scans with its own setting), except the feeder's.
TFeederResult ApplyScanSettings(TTwainSource& Source, int Dpi, bool UseFeeder);

struct TScanOutcome {
  bool Saved = false;
  std::string Why = "no page came from the scanner";
};

// Why a transfer failed, from the source's return and condition codes.
std::string TransferFailure(int ReturnCode, int Condition);

// The empty text when the page was kept, else why not.
using TSavePage = std::function<std::string(const TTwainBitmap& Page)>;

// One page from the open Source without a window of ours: enables it and
// runs the event loop until the page has come and the source is disabled, or
// for Limit at most. However it ends, the source is disabled and the
// manager's acquire handlers are gone when it returns, so that nothing calls
// back into this call later.
TScanOutcome ScanOnePage(TTwainManager& Manager, TTwainSource& Source, const TSavePage& Save,
                         std::chrono::milliseconds Limit);

} // namespace vellora
