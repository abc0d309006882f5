#pragma once
// The capability table of a SANE device as a data source: what the device
// offers, learnt once from its options, what the application chose, and the
// answers to the capability triplets.

#include "scan/Twain.h"
#include "scan/dsm/SaneDevice.h"

#include <optional>
#include <string>
#include <vector>

namespace vellora::dsm {

class TSaneCapabilities {
public:
  explicit TSaneCapabilities(TSaneDevice& Device);

  // MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_SET or MSG_RESET on Cap.Cap;
  // the condition code of a failure, else TWCC_SUCCESS. MayChange tells
  // whether the source's state lets a value be set or reset now.
  TW_UINT16 Negotiate(TW_UINT16 MSG, TW_CAPABILITY& Cap, bool MayChange);

  TW_UINT16 PixelFlavor() const { return FFlavor; }
  // -1: as many pages as the feeder holds.
  TW_INT16 TransferCount() const { return FXferCount; }
  bool FeederEnabled() const { return FFeeder; }
  // Resolution values are in the application's units; the device's in dots per inch.
  double UnitsPerInch() const;
  double ResolutionDpi(bool Vertical) const;

private:
  enum class TCapKind { One, Enumeration, Range, Array };
  struct TCapInfo {
    TW_UINT16 Type = TWTY_UINT16;
    TCapKind Kind = TCapKind::One;
    std::vector<uint32_t> Items; // a range keeps minimum, maximum and step here
    uint32_t Current = 0;
    uint32_t Default = 0;
    bool ReadOnly = false;
  };

  void LearnDevice();
  std::optional<TCapInfo> Describe(TW_UINT16 Cap) const;
  TCapInfo ResolutionInfo(bool Vertical) const;
  static TW_HANDLE Container(const TCapInfo& Info, TW_UINT16 MSG);
  TW_UINT16 Set(TW_UINT16 Cap, const TCapInfo& Info, uint32_t Value);
  bool ApplyPixelType(TW_UINT16 PixelType);
  bool ApplyResolution(bool Vertical, double Dpi);
  bool ApplyFeeder(bool Enabled);
  std::string ResolutionOption(bool Vertical) const;

  TSaneDevice& FDevice;

  // What the device offers.
  std::vector<TW_UINT16> FPixelTypes;
  std::string FLineartMode, FGrayMode, FColorMode;
  std::string FFeederChoice, FFlatbedChoice;
  TW_UINT16 FDefaultPixelType = TWPT_BW;
  double FDefaultXDpi = 0, FDefaultYDpi = 0;

  // What the application chose.
  TW_UINT16 FPixelType = TWPT_BW;
  TW_UINT16 FUnits = TWUN_INCHES;
  TW_UINT16 FFlavor = TWPF_CHOCOLATE;
  TW_UINT16 FXferMech = TWSX_NATIVE;
  TW_INT16 FXferCount = -1;
  bool FFeeder = false;
};

} // namespace vellora::dsm
