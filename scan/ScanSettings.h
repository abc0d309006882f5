#pragma once
// What the scan dialog's "Scan" button fixes, shared by every road that scans
// a sheet for OCR: the application's identity and the source's settings.

namespace vellora {

class TTwainManager;
class TTwainSource;

void UseApplicationIdentity(TTwainManager& Manager);

enum class TFeederResult { NotAsked, Enabled, Refused };

// Memory transfer, black and white, 1 bit, inches, Dpi both ways, no user
// interface of the source's own. The source's answers are not examined (a
// source that refuses one scans with its own setting), except the feeder's.
TFeederResult ApplyScanSettings(TTwainSource& Source, int Dpi, bool UseFeeder);

} // namespace vellora
