#pragma once
// One SANE device as a data source: its capabilities, its states 4 to 7 and
// its transfers. Every call comes from the source manager on the
// application's thread; only the page's own threads run beside it, and they
// touch nothing here but the window they post to.

#include "scan/Twain.h"
#include "scan/WindowHandle.h"
#include "scan/dsm/Rows.h"
#include "scan/dsm/SaneDevice.h"
#include "scan/dsm/SanePage.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellora::dsm {

class TSaneSource {
public:
  // None when the device cannot be opened. Pages come from Reader when one
  // is given, else from the device.
  static std::unique_ptr<TSaneSource> Open(const std::string& DeviceName,
                                           TSanePageLimits Limits = {},
                                           std::shared_ptr<TSaneReader> Reader = nullptr);
  ~TSaneSource();
  TSaneSource(const TSaneSource&) = delete;
  TSaneSource& operator=(const TSaneSource&) = delete;

  // One triplet addressed to this source; Data is the application's.
  TW_UINT16 Entry(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data);
  int State() const { return FState; }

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

  TSaneSource(std::shared_ptr<TSaneDevice> Device, TSanePageLimits Limits,
              std::shared_ptr<TSaneReader> Reader);
  void LearnDevice();
  TW_UINT16 Fail(TW_UINT16 Condition);

  TW_UINT16 Control(TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data);
  TW_UINT16 Image(TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data);

  TW_UINT16 Capability(TW_UINT16 MSG, TW_CAPABILITY& Cap);
  std::optional<TCapInfo> Describe(TW_UINT16 Cap) const;
  TCapInfo ResolutionInfo(bool Vertical) const;
  TW_UINT16 SetCapability(TW_UINT16 Cap, const TCapInfo& Info, uint32_t Value);
  bool ApplyPixelType(TW_UINT16 PixelType);
  bool ApplyResolution(bool Vertical, double Value);
  bool ApplyFeeder(bool Enabled);
  std::string ResolutionOption(bool Vertical) const;
  double ResolutionDpi(bool Vertical) const;

  TW_UINT16 Enable(const TW_USERINTERFACE& Ui);
  void StopScanning();
  void DropPage();
  void StartPage(bool Notify);
  void BeginTransfers();
  void EnsurePage();
  TW_UINT16 ProcessEvent(TW_EVENT& Event);
  TW_UINT16 EndTransfer(TW_PENDINGXFERS& Pending);
  TW_UINT16 ResetTransfers(TW_PENDINGXFERS& Pending);
  TW_UINT16 PendingCount() const;
  bool MorePages() const;

  TW_UINT16 ImageInfo(TW_IMAGEINFO& Info);
  void SetupMemory(TW_SETUPMEMXFER& Setup) const;
  TW_UINT16 MemoryTransfer(TW_IMAGEMEMXFER& Transfer);
  TW_UINT16 NativeTransfer(TW_HANDLE& Handle);
  bool NextRow(uint8_t* Out);
  double UnitsPerInch() const;

  std::shared_ptr<TSaneDevice> FDevice;
  std::shared_ptr<TSaneReader> FReader;
  TSanePageLimits FLimits;
  uint64_t FCookie;
  int FState = 4;
  TW_UINT16 FCondition = TWCC_SUCCESS;
  TVelloraWindow* FWindow = nullptr;
  // A read that never returned was left inside the device: nothing else may
  // call into it.
  bool FDeviceLost = false;
  // Cancelled since its last page: a second cancel can wait forever in some
  // backends.
  bool FDeviceAtRest = true;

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

  // The batch and the page being transferred; in state 6 without a page the
  // next one starts when the application asks for it.
  std::unique_ptr<TSanePage> FPage;
  int FPagesDone = 0;
  double FScanXDpi = 0, FScanYDpi = 0;
  TSaneFrame FFrame;
  TRowFormat FFormat;
  size_t FRowsDone = 0;
  bool FPageFailed = false;
  TW_UINT16 FPageCondition = TWCC_SUCCESS;
  std::vector<uint8_t> FLine;
};

} // namespace vellora::dsm
