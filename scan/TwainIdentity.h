#pragma once
// One identity record as the source manager sees it: the application's, or a
// data source's as the source manager lists it.

#include "scan/Twain.h"

#include <cstdint>
#include <string>

namespace vellora {

class ISourceOwner;

// The protocol's language codes in their order; the stored code is the ordinal
// minus one, so tlUserLocale stores the protocol's "user locale" (0xFFFF).
enum class TTwainLanguage : int32_t {
  tlUserLocale,
  tlDanish,
  tlDutch,
  tlInternationalEnglish,
  tlFrenchCanadian,
  tlFinnish,
  tlFrench,
  tlGerman,
  tlIcelandic,
  tlItalian,
  tlNorwegian,
  tlPortuguese,
  tlSpanish,
  tlSwedish,
  tlUsEnglish,
};

struct TTwainGroups {
  bool Image = true;
  bool Audio = false;
};

class TTwainIdentity {
public:
  explicit TTwainIdentity(ISourceOwner* Owner);
  virtual ~TTwainIdentity() = default;

  ISourceOwner* Owner() const { return FOwner; }
  TW_IDENTITY& Record() { return FRecord; }
  const TW_IDENTITY& Record() const { return FRecord; }
  void Assign(const TTwainIdentity& Source) { FRecord = Source.FRecord; }

  int MajorVersion() const { return FRecord.Version.MajorNum; }
  void SetMajorVersion(int Value) { FRecord.Version.MajorNum = TW_UINT16(Value); }
  int MinorVersion() const { return FRecord.Version.MinorNum; }
  void SetMinorVersion(int Value) { FRecord.Version.MinorNum = TW_UINT16(Value); }
  TTwainLanguage Language() const;
  void SetLanguage(TTwainLanguage Value);
  int CountryCode() const { return FRecord.Version.Country; }
  void SetCountryCode(int Value) { FRecord.Version.Country = TW_UINT16(Value); }
  TTwainGroups Groups() const;
  void SetGroups(TTwainGroups Value);
  std::string VersionInfo() const { return Text(FRecord.Version.Info); }
  void SetVersionInfo(const std::string& Value) { SetText(FRecord.Version.Info, Value); }
  std::string Manufacturer() const { return Text(FRecord.Manufacturer); }
  void SetManufacturer(const std::string& Value) { SetText(FRecord.Manufacturer, Value); }
  std::string ProductFamily() const { return Text(FRecord.ProductFamily); }
  void SetProductFamily(const std::string& Value) { SetText(FRecord.ProductFamily, Value); }
  std::string ProductName() const { return Text(FRecord.ProductName); }
  void SetProductName(const std::string& Value) { SetText(FRecord.ProductName, Value); }

  // A TW_STR32 field's text: up to its first zero, never past its 34 bytes.
  static std::string Text(const TW_STR32& Field);
  // Zero-fills Field and copies at most its 34 bytes (no terminator then).
  static void SetText(TW_STR32& Field, const std::string& Value);

private:
  ISourceOwner* FOwner;
  TW_IDENTITY FRecord;
};

} // namespace vellora
