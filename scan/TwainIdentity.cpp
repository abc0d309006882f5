/*
 * Fills and reads a protocol identity record, translating between its packed fields and plain
 * values. The constructor starts each record with defaults, which a caller or the source manager
 * then overwrites; text goes through Text and SetText, which work on fixed-size fields.
 */
#include "scan/TwainIdentity.h"

#include <algorithm>
#include <cstring>

namespace vellora {

TTwainIdentity::TTwainIdentity(ISourceOwner* Owner) : FOwner(Owner), FRecord{} {
  SetLanguage(TTwainLanguage::tlUserLocale);
  SetCountryCode(TWCY_USA);
  SetMajorVersion(1);
  SetVersionInfo("Application name");
  FRecord.ProtocolMajor = TWON_PROTOCOLMAJOR;
  FRecord.ProtocolMinor = TWON_PROTOCOLMINOR;
  SetGroups({});
  SetManufacturer("Application manufacturer");
  SetProductFamily("App product family");
  SetProductName("App product name");
}

TTwainLanguage TTwainIdentity::Language() const {
  // Going through int16_t turns a stored 0xFFFF into -1, so adding one gives 0, tlUserLocale;
  // widened unsigned, it would give 65536.
  return TTwainLanguage(int16_t(FRecord.Version.Language) + 1);
}

void TTwainIdentity::SetLanguage(TTwainLanguage Value) {
  FRecord.Version.Language = TW_UINT16(int32_t(Value) - 1);
}

TTwainGroups TTwainIdentity::Groups() const {
  return {(FRecord.SupportedGroups & DG_IMAGE) != 0, (FRecord.SupportedGroups & DG_AUDIO) != 0};
}

void TTwainIdentity::SetGroups(TTwainGroups Value) {
  FRecord.SupportedGroups =
      DG_CONTROL | (Value.Image ? DG_IMAGE : 0u) | (Value.Audio ? DG_AUDIO : 0u);
}

std::string TTwainIdentity::Text(const TW_STR32& Field) {
  return std::string(Field, strnlen(Field, sizeof(TW_STR32)));
}

void TTwainIdentity::SetText(TW_STR32& Field, const std::string& Value) {
  std::memset(Field, 0, sizeof(TW_STR32));
  std::memcpy(Field, Value.data(), std::min(Value.size(), sizeof(TW_STR32)));
}

} // namespace vellora
