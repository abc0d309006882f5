/*
 * Fills in the application's identity and the fixed settings of a scan, both asking for memory
 * transfer.
 */
#include "scan/ScanSettings.h"

#include "scan/TwainManager.h"
#include "scan/TwainSource.h"

namespace vellora {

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
  // Units come before the resolutions because those numbers are read in the current unit: 200
  // means 200 dots per inch here.
  Source.SetUnits(TWUN_INCHES);
  Source.SetXResolution(Dpi);
  Source.SetYResolution(Dpi);
  Source.ShowUI = false;
  if (!UseFeeder) return TFeederResult::NotAsked;
  // Every answer other than capOk counts as a refusal.
  return Source.SetFeederEnabled(true) == capOk ? TFeederResult::Enabled : TFeederResult::Refused;
}

} // namespace vellora
