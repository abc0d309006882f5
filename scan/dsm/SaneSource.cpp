/*
 * Answers the application's TWAIN triplets for one scanner and keeps the source's state, from Open
 * through Enabled and TransferReady to Transferring. Enabling starts the first page, whose
 * completion is posted to the application's window; when that message comes back through event
 * processing, the transfers begin. Later pages start when the application asks for their image
 * data or information. Ending the last transfer or resetting returns to Enabled, and disabling
 * returns to Open. A page whose threads had to be left behind marks the device as lost.
 */
#include "scan/dsm/SaneSource.h"

#include <atomic>

namespace vellora::dsm {

namespace {

// Gives each source a number of its own, by which ProcessEvent tells its messages from those of
// another source.
std::atomic<uint64_t> NextCookie{1};

} // namespace

// A reader passed in replaces the device's own for reading pages; the options still go to the
// opened device. Returns null if the device cannot be opened.
std::unique_ptr<TSaneSource> TSaneSource::Open(const std::string& DeviceName,
                                               TSanePageLimits Limits,
                                               std::shared_ptr<TSaneReader> Reader) {
  std::shared_ptr<TSaneDevice> Device = TSaneDevice::Open(DeviceName);
  if (!Device) return nullptr;
  if (!Reader) Reader = PageReader(Device);
  return std::unique_ptr<TSaneSource>(new TSaneSource(Device, Limits, std::move(Reader)));
}

TSaneSource::TSaneSource(std::shared_ptr<TSaneDevice> Device, TSanePageLimits Limits,
                         std::shared_ptr<TSaneReader> Reader)
    : FDevice(std::move(Device)), FReader(std::move(Reader)), FLimits(Limits),
      FCookie(NextCookie++), FCapabilities(*FDevice) {}

TSaneSource::~TSaneSource() {
  DropPage();
}

// Keeps the reason for the next DAT_STATUS query, since the return code says only that the call
// failed.
TW_UINT16 TSaneSource::Fail(TW_UINT16 Condition) {
  FCondition = Condition;
  return TWRC_FAILURE;
}

TW_UINT16 TSaneSource::Entry(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data) {
  // The handlers below cast and dereference Data without a check of their own, so null has to stop
  // here.
  if (!Data) return Fail(TWCC_BADVALUE);
  if (DG == DG_CONTROL) return Control(DAT, MSG, Data);
  if (DG == DG_IMAGE) return Image(DAT, MSG, Data);
  return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 TSaneSource::Control(TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data) {
  switch (DAT) {
  case DAT_STATUS:
    if (MSG != MSG_GET) break;
    static_cast<TW_STATUS*>(Data)->ConditionCode = FCondition;
    static_cast<TW_STATUS*>(Data)->Reserved = 0;
    // Reading the condition clears it, so a second query reports success.
    FCondition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  case DAT_CAPABILITY:
    if (FDeviceLost) return Fail(TWCC_CHECKDEVICEONLINE);
    // TWCC_SUCCESS is zero, so only a failure enters the branch. Values may change only while the
    // source is Open, which keeps them fixed during a batch.
    if (TW_UINT16 Condition = FCapabilities.Negotiate(MSG, *static_cast<TW_CAPABILITY*>(Data),
                                                      FState == TSourceState::Open))
      return Fail(Condition);
    return TWRC_SUCCESS;
  case DAT_USERINTERFACE:
    return UserInterface(MSG, *static_cast<TW_USERINTERFACE*>(Data));
  case DAT_EVENT:
    if (MSG != MSG_PROCESSEVENT) break;
    return ProcessEvent(*static_cast<TW_EVENT*>(Data));
  case DAT_PENDINGXFERS:
    return PendingTransfers(MSG, *static_cast<TW_PENDINGXFERS*>(Data));
  case DAT_SETUPMEMXFER:
    if (MSG != MSG_GET) break;
    // Refused once a transfer is under way.
    if (FState > TSourceState::TransferReady) return Fail(TWCC_SEQERROR);
    FTransfer.SetupMemory(*static_cast<TW_SETUPMEMXFER*>(Data),
                          FState >= TSourceState::TransferReady);
    return TWRC_SUCCESS;
  case DAT_XFERGROUP:
    if (MSG != MSG_GET) break;
    *static_cast<TW_UINT32*>(Data) = DG_IMAGE;
    return TWRC_SUCCESS;
  default:
    break;
  }
  return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 TSaneSource::UserInterface(TW_UINT16 MSG, TW_USERINTERFACE& Ui) {
  if (MSG == MSG_ENABLEDS) {
    if (FState != TSourceState::Open) return Fail(TWCC_SEQERROR);
    if (FDeviceLost) return Fail(TWCC_CHECKDEVICEONLINE);
    return Enable(Ui);
  }
  if (MSG == MSG_DISABLEDS) {
    // Accepted in the transfer states too, so that no error path of the
    // application can leave a device scanning behind a closed dialog.
    if (FState == TSourceState::Open) return Fail(TWCC_SEQERROR);
    // Stopping comes before the window is forgotten: once the page is stopped, no callback can
    // post to it any more, so the application may then destroy it.
    StopScanning();
    FState = TSourceState::Open;
    FWindow = nullptr;
    return TWRC_SUCCESS;
  }
  return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 TSaneSource::PendingTransfers(TW_UINT16 MSG, TW_PENDINGXFERS& Pending) {
  Pending.Reserved = 0;
  switch (MSG) {
  case MSG_ENDXFER:
    return EndTransfer(Pending);
  case MSG_RESET:
    return ResetTransfers(Pending);
  case MSG_GET:
    Pending.Count = PendingCount();
    return TWRC_SUCCESS;
  default:
    return Fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 TSaneSource::Image(TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data) {
  if (MSG != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  TW_UINT16 Result = TWRC_FAILURE;
  switch (DAT) {
  case DAT_IMAGEINFO:
    if (FState < TSourceState::TransferReady) return Fail(TWCC_SEQERROR);
    // After an ended transfer there is no page yet, so even a question about the image may feed
    // the next sheet and wait for it.
    EnsurePage();
    return FTransfer.ImageInfo(*static_cast<TW_IMAGEINFO*>(Data), FCapabilities.UnitsPerInch(),
                               FCondition);
  case DAT_IMAGEMEMXFER:
    // Accepted while Transferring too, because a page may be fetched in several strips. The native
    // transfer below is accepted only from TransferReady.
    if (FState < TSourceState::TransferReady) return Fail(TWCC_SEQERROR);
    EnsurePage();
    Result = FTransfer.MemoryTransfer(*FPage, *static_cast<TW_IMAGEMEMXFER*>(Data), FCondition);
    break;
  case DAT_IMAGENATIVEXFER:
    if (FState != TSourceState::TransferReady) return Fail(TWCC_SEQERROR);
    EnsurePage();
    Result = FTransfer.NativeTransfer(*FPage, *static_cast<TW_HANDLE*>(Data), FCondition);
    break;
  default:
    return Fail(TWCC_BADPROTOCOL);
  }
  // Decided by whether the transfer has started and not by Result. From here MSG_RESET is refused,
  // and the application has to send MSG_ENDXFER.
  if (FTransfer.Started()) FState = TSourceState::Transferring;
  return Result;
}

TW_UINT16 TSaneSource::Enable(const TW_USERINTERFACE& Ui) {
  auto* Window = static_cast<TVelloraWindow*>(Ui.hParent);
  // The parent handle is expected to be a window structure of our own kind; the mark and the post
  // function are checked because the page's thread will call through it.
  if (!Window || Window->Magic != VelloraWindowMagic || !Window->Post) return Fail(TWCC_BADVALUE);
  FWindow = Window;
  // Taken once for the batch, so the pages are all described with the same resolution.
  FScanXDpi = FCapabilities.ResolutionDpi(false);
  FScanYDpi = FCapabilities.ResolutionDpi(true);
  FPagesDone = 0;
  // Set before the page starts, because ProcessEvent announces a page only in the Enabled state.
  FState = TSourceState::Enabled;
  StartPage(true);
  return TWRC_SUCCESS;
}

void TSaneSource::StartPage(bool Notify) {
  // The old page must be stopped first: both pages would use the same reader.
  DropPage();
  std::function<void()> OnDone;
  // Only the first page of a batch is announced; the application asks for
  // each following one with its next transfer.
  if (Notify)
    OnDone = [Window = FWindow, Cookie = FCookie] {
      // Runs on one of the page's threads. Window and cookie are captured by value, so the
      // callback never touches the source itself.
      Window->Post(Window, VelloraSourceMessage, Cookie, 0);
    };
  FPage = std::make_unique<TSanePage>(FReader, FLimits, std::move(OnDone));
  FDeviceAtRest = false;
}

void TSaneSource::DropPage() {
  // Stop waits for the threads within its limits. While the device counts as lost, capability
  // calls and a new enable are answered with TWCC_CHECKDEVICEONLINE.
  if (FPage && FPage->Stop() == TPageEnd::Abandoned) FDeviceLost = true;
  FPage.reset();
}

// The batch is over: the device goes back to rest, once, unless a read is
// still inside it.
void TSaneSource::StopScanning() {
  DropPage();
  // The page is gone by now, so this cancel cannot meet one of its reads. The flag prevents a
  // second one: when the last transfer has ended and MSG_DISABLEDS follows, the device is not
  // cancelled again.
  if (!FDeviceLost && !FDeviceAtRest) FReader->Cancel();
  FDeviceAtRest = true;
}

// Needs a page that has been waited for or has left Reading; FTransfer gets it together with the
// settings of the batch.
void TSaneSource::BeginTransfers() {
  FTransfer.Begin(*FPage, FCapabilities.PixelFlavor(), FScanXDpi, FScanYDpi);
  FState = TSourceState::TransferReady;
}

// The next page of a batch is fed only now, when the application asks for
// it, and is waited for no longer than a stall.
void TSaneSource::EnsurePage() {
  if (FPage) return;
  StartPage(false);
  FPage->WaitRead();
  BeginTransfers();
}

TW_UINT16 TSaneSource::ProcessEvent(TW_EVENT& Event) {
  Event.TWMessage = MSG_NULL;
  const auto* Message = static_cast<const TVelloraMessage*>(Event.pEvent);
  // The cookie is compared as well as the window, since two sources may share one window.
  if (FState == TSourceState::Open || !Message || Message->Window != FWindow ||
      Message->Message != VelloraSourceMessage || Message->WParam != FCookie)
    return TWRC_NOTDSEVENT;
  // A failed page is announced too. A message of ours that finds nothing to announce is still
  // consumed, with MSG_NULL as its answer.
  if (FState == TSourceState::Enabled && FPage && FPage->State() != TPageState::Reading) {
    BeginTransfers();
    Event.TWMessage = MSG_XFERREADY;
  }
  return TWRC_DSEVENT;
}

// Asked after FPagesDone has been raised. With a count of 3 it is true after pages 1 and 2 and
// false after page 3. Without the feeder, a batch is one page.
bool TSaneSource::MorePages() const {
  const TW_INT16 Count = FCapabilities.TransferCount();
  return FCapabilities.FeederEnabled() && !FTransfer.Failed() &&
         (Count == -1 || FPagesDone < Count);
}

// With a count of 5 and 2 pages done, the answer is 3. For an unlimited count it is 0xFFFF, and
// whether paper is left shows only when the next page is started.
TW_UINT16 TSaneSource::PendingCount() const {
  if (FState < TSourceState::TransferReady) return 0;
  if (!FCapabilities.FeederEnabled()) return 1;
  // -1: the feeder goes on until it runs out of paper.
  const TW_INT16 Count = FCapabilities.TransferCount();
  return Count == -1 ? 0xFFFF : TW_UINT16(Count - FPagesDone);
}

TW_UINT16 TSaneSource::EndTransfer(TW_PENDINGXFERS& Pending) {
  if (FState < TSourceState::TransferReady) return Fail(TWCC_SEQERROR);
  ++FPagesDone;
  if (MorePages()) {
    // Only drops the finished page. The next one starts in EnsurePage, so an application that
    // stops asking does not feed another sheet.
    DropPage();
    FState = TSourceState::TransferReady;
    Pending.Count = PendingCount();
    return TWRC_SUCCESS;
  }
  StopScanning();
  // Back to Enabled and not to Open: the application still has to send MSG_DISABLEDS before it can
  // change capabilities or scan again.
  FState = TSourceState::Enabled;
  Pending.Count = 0;
  return TWRC_SUCCESS;
}

TW_UINT16 TSaneSource::ResetTransfers(TW_PENDINGXFERS& Pending) {
  // Only between pages; a page whose transfer has started must be closed with MSG_ENDXFER first.
  if (FState != TSourceState::TransferReady) return Fail(TWCC_SEQERROR);
  StopScanning();
  FState = TSourceState::Enabled;
  Pending.Count = 0;
  return TWRC_SUCCESS;
}

} // namespace vellora::dsm
