#pragma once
// One SANE device as a data source: its triplets and its states 4 to 7, from
// enabling through the batch of pages to disabling. Every call comes from
// the source manager on the application's thread; only the page's own
// threads run beside it, and they touch nothing here but the window they
// post to.

#include "scan/Twain.h"
#include "scan/WindowHandle.h"
#include "scan/dsm/PageTransfer.h"
#include "scan/dsm/SaneCapabilities.h"
#include "scan/dsm/SaneDevice.h"
#include "scan/dsm/SanePage.h"

#include <memory>
#include <string>

namespace vellora::dsm {

// The protocol's states of an open source, numbered as the protocol does.
enum class TSourceState {
  Open = 4,          // capabilities may be negotiated
  Enabled = 5,       // the first page is being read
  TransferReady = 6, // a page is offered, or the next one is fed when asked for
  Transferring = 7,  // rows of the page have gone over
};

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
  TSourceState State() const { return FState; }

private:
  TSaneSource(std::shared_ptr<TSaneDevice> Device, TSanePageLimits Limits,
              std::shared_ptr<TSaneReader> Reader);
  TW_UINT16 Fail(TW_UINT16 Condition);

  TW_UINT16 Control(TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data);
  TW_UINT16 Image(TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data);
  TW_UINT16 UserInterface(TW_UINT16 MSG, TW_USERINTERFACE& Ui);
  TW_UINT16 PendingTransfers(TW_UINT16 MSG, TW_PENDINGXFERS& Pending);

  TW_UINT16 Enable(const TW_USERINTERFACE& Ui);
  void StopScanning();
  void DropPage();
  void StartPage(bool Notify);
  void BeginTransfers();
  void EnsurePage();
  void NoteTransferStarted();
  TW_UINT16 ProcessEvent(TW_EVENT& Event);
  TW_UINT16 EndTransfer(TW_PENDINGXFERS& Pending);
  TW_UINT16 ResetTransfers(TW_PENDINGXFERS& Pending);
  TW_UINT16 PendingCount() const;
  bool MorePages() const;

  std::shared_ptr<TSaneDevice> FDevice;
  std::shared_ptr<TSaneReader> FReader;
  TSanePageLimits FLimits;
  uint64_t FCookie;
  TSaneCapabilities FCapabilities;
  TSourceState FState = TSourceState::Open;
  TW_UINT16 FCondition = TWCC_SUCCESS;
  TVelloraWindow* FWindow = nullptr;
  // A read that never returned was left inside the device: nothing else may
  // call into it.
  bool FDeviceLost = false;
  // Cancelled since its last page: a second cancel can wait forever in some
  // backends.
  bool FDeviceAtRest = true;

  // The batch and the page being transferred; in state 6 without a page the
  // next one starts when the application asks for it.
  std::unique_ptr<TSanePage> FPage;
  TPageTransfer FTransfer;
  int FPagesDone = 0;
  double FScanXDpi = 0, FScanYDpi = 0;
};

} // namespace vellora::dsm
