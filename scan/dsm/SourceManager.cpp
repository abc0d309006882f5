// The source manager: DSM_Entry, the list of sources (one per SANE device),
// the default source and the selection dialog, and the routing of every
// triplet that names a source to that source.

#include "scan/Twain.h"
#include "scan/WindowHandle.h"
#include "scan/dsm/DefaultSource.h"
#include "scan/dsm/SaneDevice.h"
#include "scan/dsm/SanePage.h"
#include "scan/dsm/SaneSource.h"
#include "scan/dsm/SelectDialog.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace vellora::dsm {

namespace {

// Routes protocol triplets to the manager's own handlers or to an open source, and keeps one
// record like this for each application that has opened the manager. DSM_Entry passes a call to
// the one manager, which finds the record by the Id it wrote into the caller's identity at
// MSG_OPENDSM. Device listing fills the record, opening a source adds to it, and its sources must
// be closed before the record can go. A failure leaves its condition code behind, and the next
// status request takes and clears it.
struct TApplication {
  TVelloraWindow* Window = nullptr;
  // Declared before the sources so that they close before SANE goes.
  std::unique_ptr<TSaneSession> Sane;
  // This application's copy of the last list; Next and the result of DefaultIndex are positions in
  // it, valid only until List replaces it.
  std::vector<TSaneDeviceInfo> Devices;
  bool Listed = false;
  size_t Next = 0;
  // Keyed by DeviceId, so one application cannot hold the same device open twice.
  std::map<TW_UINT32, std::unique_ptr<TSaneSource>> Sources;
  TW_UINT16 Condition = TWCC_SUCCESS;
};

// Copies at most 33 bytes, so the field always ends in a zero: a text of 40 bytes keeps its first
// 33.
void CopyText(char (&Field)[34], const std::string& Text) {
  std::memset(Field, 0, sizeof Field);
  std::memcpy(Field, Text.data(), std::min(Text.size(), sizeof Field - 1));
}

// An identity's text field may come without a terminating zero.
std::string FieldText(const char (&Field)[34]) {
  return std::string(Field, strnlen(Field, 34));
}

// Two scanners of one model would be two equal lines in the selection
// dialog: those lines also name their device.
void NameDevicesOfTheSameProduct(const std::vector<TSaneDeviceInfo>& Devices,
                                 std::vector<std::string>& Names) {
  // Counting in a copy matters: once the first of two equal names has its suffix, the second would
  // no longer find its twin in Names.
  const std::vector<std::string> Products = Names;
  for (size_t I = 0; I < Names.size(); ++I)
    if (std::count(Products.begin(), Products.end(), Products[I]) > 1)
      Names[I] += " (" + Devices[I].Name + ")";
}

class TSourceManager {
public:
  TW_UINT16 Entry(pTW_IDENTITY Origin, pTW_IDENTITY Dest, TW_UINT32 DG, TW_UINT16 DAT,
                  TW_UINT16 MSG, TW_MEMREF Data);

private:
  TW_UINT16 Fail(TApplication* App, TW_UINT16 Condition);
  TW_UINT16 Open(pTW_IDENTITY Origin, TW_MEMREF Data);
  TW_UINT16 Close(pTW_IDENTITY Origin);
  TW_UINT16 Identity(TApplication& App, TW_UINT16 MSG, TW_IDENTITY& Source);
  TW_UINT16 OpenSource(TApplication& App, TW_IDENTITY& Source);
  TW_UINT16 CloseSource(TApplication& App, const TW_IDENTITY& Source);
  TW_UINT16 UserSelect(TApplication& App, TW_IDENTITY& Source);
  void List(TApplication& App);
  int DefaultIndex(TApplication& App);
  void Describe(const TSaneDeviceInfo& Device, TW_IDENTITY& Identity);
  TW_UINT32 DeviceId(const std::string& Name);

  // DSM_Entry may come back in while the selection dialog runs its loop.
  std::recursive_mutex FLock;
  std::map<TW_UINT32, std::unique_ptr<TApplication>> FApplications;
  // Entries are never removed, so a device keeps its Id however often the list is read again.
  std::map<std::string, TW_UINT32> FDeviceIds;
  std::vector<TSaneDeviceInfo> FLastDevices;
  // Applications and devices draw from the same counter. It starts at 1, which leaves 0 free to
  // mean that no Id is given.
  TW_UINT32 FNextId = 1;
  // Holds the condition of a failure that has no application record to go to, such as a failed
  // MSG_OPENDSM.
  TW_UINT16 FCondition = TWCC_SUCCESS;
};

TW_UINT16 TSourceManager::Fail(TApplication* App, TW_UINT16 Condition) {
  (App ? App->Condition : FCondition) = Condition;
  return TWRC_FAILURE;
}

// Gives the known Id, or the next free one at first sight. If an application took 1, the first
// device gets 2 and gets 2 again at each later lookup.
TW_UINT32 TSourceManager::DeviceId(const std::string& Name) {
  auto [Found, Added] = FDeviceIds.try_emplace(Name, FNextId);
  if (Added) ++FNextId;
  return Found->second;
}

void TSourceManager::Describe(const TSaneDeviceInfo& Device, TW_IDENTITY& Identity) {
  Identity = {};
  Identity.Id = DeviceId(Device.Name);
  Identity.Version.MajorNum = 1;
  Identity.Version.Language = TWLG_USA;
  Identity.Version.Country = TWCY_USA;
  CopyText(Identity.Version.Info, Device.Name);
  Identity.ProtocolMajor = TWON_PROTOCOLMAJOR;
  Identity.ProtocolMinor = TWON_PROTOCOLMINOR;
  Identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
  CopyText(Identity.Manufacturer, Device.Vendor);
  CopyText(Identity.ProductFamily, Device.Type);
  CopyText(Identity.ProductName, Device.Vendor + " " + Device.Model);
}

// While a page is being read the list is not asked for again: SANE does not
// promise that listing is safe beside a read. The last list stands for it.
void TSourceManager::List(TApplication& App) {
  if (RunningPageReads() == 0) FLastDevices = ListSaneDevices();
  App.Devices = FLastDevices;
  App.Listed = true;
}

// Gives -1 only for an empty list. A saved default that is not in the list falls back to the first
// device.
int TSourceManager::DefaultIndex(TApplication& App) {
  if (!App.Listed) List(App);
  if (App.Devices.empty()) return -1;
  std::string Kept = LoadDefaultSource();
  auto Found = std::find_if(App.Devices.begin(), App.Devices.end(),
                            [&](const TSaneDeviceInfo& D) { return D.Name == Kept; });
  return Found == App.Devices.end() ? 0 : int(Found - App.Devices.begin());
}

TW_UINT16 TSourceManager::Entry(pTW_IDENTITY Origin, pTW_IDENTITY Dest, TW_UINT32 DG, TW_UINT16 DAT,
                                TW_UINT16 MSG, TW_MEMREF Data) {
  std::lock_guard Guard(FLock);
  if (!Origin) return Fail(nullptr, TWCC_BADPROTOCOL);
  // Opening comes before the lookup because the caller has no record yet.
  if (!Dest && DG == DG_CONTROL && DAT == DAT_PARENT && MSG == MSG_OPENDSM)
    return Open(Origin, Data);
  auto Found = FApplications.find(Origin->Id);
  if (Found == FApplications.end()) {
    // Lets a caller whose open failed still ask why. The exchange resets the code, so asking twice
    // gives success the second time.
    if (!Dest && DG == DG_CONTROL && DAT == DAT_STATUS && MSG == MSG_GET && Data) {
      static_cast<TW_STATUS*>(Data)->ConditionCode = std::exchange(FCondition, TWCC_SUCCESS);
      return TWRC_SUCCESS;
    }
    return Fail(nullptr, TWCC_SEQERROR);
  }
  TApplication& App = *Found->second;
  // The source answers for itself from here, status requests included; App.Condition is not
  // touched.
  if (Dest) {
    auto Source = App.Sources.find(Dest->Id);
    if (Source == App.Sources.end()) return Fail(&App, TWCC_BADDEST);
    return Source->second->Entry(DG, DAT, MSG, Data);
  }
  if (DG != DG_CONTROL) return Fail(&App, TWCC_BADPROTOCOL);
  if (DAT == DAT_PARENT && MSG == MSG_CLOSEDSM) return Close(Origin);
  // Everything below writes or reads through Data, while MSG_CLOSEDSM above needs none.
  if (!Data) return Fail(&App, TWCC_BADVALUE);
  if (DAT == DAT_IDENTITY) return Identity(App, MSG, *static_cast<TW_IDENTITY*>(Data));
  if (DAT == DAT_STATUS && MSG == MSG_GET) {
    static_cast<TW_STATUS*>(Data)->ConditionCode = std::exchange(App.Condition, TWCC_SUCCESS);
    static_cast<TW_STATUS*>(Data)->Reserved = 0;
    return TWRC_SUCCESS;
  }
  return Fail(&App, TWCC_BADPROTOCOL);
}

TW_UINT16 TSourceManager::Open(pTW_IDENTITY Origin, TW_MEMREF Data) {
  if (FApplications.count(Origin->Id)) return Fail(FApplications[Origin->Id].get(), TWCC_SEQERROR);
  // Data points to a window pointer, not to the window itself; the magic number is checked before
  // the window is kept.
  auto* Window = Data ? *static_cast<TVelloraWindow**>(Data) : nullptr;
  if (!Window || Window->Magic != VelloraWindowMagic) return Fail(nullptr, TWCC_BADVALUE);
  auto App = std::make_unique<TApplication>();
  App->Window = Window;
  App->Sane = std::make_unique<TSaneSession>();
  if (!App->Sane->Ok()) return Fail(nullptr, TWCC_BUMMER);
  // The Id is written only once the session works, so a failed open leaves the caller's identity
  // unchanged.
  Origin->Id = FNextId++;
  FApplications[Origin->Id] = std::move(App);
  return TWRC_SUCCESS;
}

TW_UINT16 TSourceManager::Close(pTW_IDENTITY Origin) {
  TApplication& App = *FApplications[Origin->Id];
  if (!App.Sources.empty()) return Fail(&App, TWCC_SEQERROR);
  FApplications.erase(Origin->Id);
  return TWRC_SUCCESS;
}

TW_UINT16 TSourceManager::Identity(TApplication& App, TW_UINT16 MSG, TW_IDENTITY& Source) {
  switch (MSG) {
  case MSG_GETFIRST:
    List(App);
    // With two devices, MSG_GETFIRST describes the first, MSG_GETNEXT the second, and a further
    // MSG_GETNEXT reports the end of the list.
    App.Next = 0;
    [[fallthrough]];
  case MSG_GETNEXT:
    if (!App.Listed || App.Next >= App.Devices.size()) return TWRC_ENDOFLIST;
    Describe(App.Devices[App.Next++], Source);
    return TWRC_SUCCESS;
  case MSG_GETDEFAULT: {
    int Index = DefaultIndex(App);
    if (Index < 0) return Fail(&App, TWCC_NODS);
    Describe(App.Devices[size_t(Index)], Source);
    return TWRC_SUCCESS;
  }
  case MSG_USERSELECT:
    return UserSelect(App, Source);
  case MSG_OPENDS:
    return OpenSource(App, Source);
  case MSG_CLOSEDS:
    return CloseSource(App, Source);
  default:
    return Fail(&App, TWCC_BADPROTOCOL);
  }
}

TW_UINT16 TSourceManager::UserSelect(TApplication& App, TW_IDENTITY& Source) {
  List(App);
  int Index = DefaultIndex(App);
  if (Index < 0) return Fail(&App, TWCC_NODS);
  std::vector<std::string> Names;
  // The dialog's loop may bring in another call that replaces App.Devices. Index must keep
  // pointing into the list the user was shown, hence the copy.
  std::vector<TSaneDeviceInfo> Devices = App.Devices;
  for (const TSaneDeviceInfo& Device : Devices) {
    TW_IDENTITY Identity;
    Describe(Device, Identity);
    Names.push_back(FieldText(Identity.ProductName));
  }
  NameDevicesOfTheSameProduct(Devices, Names);
  // Without a window to show it in, the default source is the choice.
  TSelectResult Result = RunSelectDialog(Names, Index, Index);
  // Cancelling changes neither Source nor the saved default.
  if (Result == TSelectResult::Cancelled) return TWRC_CANCEL;
  // Only a real choice is saved. With no window, Index is still the default passed in, and that
  // device is described below.
  if (Result == TSelectResult::Chosen) SaveDefaultSource(Devices[size_t(Index)].Name);
  Describe(Devices[size_t(Index)], Source);
  return TWRC_SUCCESS;
}

TW_UINT16 TSourceManager::OpenSource(TApplication& App, TW_IDENTITY& Source) {
  if (!App.Listed) List(App);
  // By Id when the application has one from the list, else by product name,
  // else the default source.
  std::string Name = FieldText(Source.ProductName);
  const TSaneDeviceInfo* Device = nullptr;
  for (const TSaneDeviceInfo& Candidate : App.Devices) {
    TW_IDENTITY Identity;
    Describe(Candidate, Identity);
    // A nonzero Id decides alone, and an unknown one fails rather than falling back to the name.
    // Names are compared as Describe cuts them, and the first of several equal ones wins.
    if ((Source.Id != 0 && Identity.Id == Source.Id) ||
        (Source.Id == 0 && !Name.empty() && FieldText(Identity.ProductName) == Name)) {
      Device = &Candidate;
      break;
    }
  }
  if (!Device && Source.Id == 0 && Name.empty()) {
    int Index = DefaultIndex(App);
    if (Index >= 0) Device = &App.Devices[size_t(Index)];
  }
  if (!Device) return Fail(&App, TWCC_NODS);
  TW_UINT32 Id = DeviceId(Device->Name);
  if (App.Sources.count(Id)) return Fail(&App, TWCC_SEQERROR);
  std::unique_ptr<TSaneSource> Opened = TSaneSource::Open(Device->Name);
  if (!Opened) return Fail(&App, TWCC_OPERATIONERROR);
  // Source is filled in only after the device has opened, and the Id it receives is the one later
  // calls must name.
  Describe(*Device, Source);
  App.Sources[Id] = std::move(Opened);
  return TWRC_SUCCESS;
}

TW_UINT16 TSourceManager::CloseSource(TApplication& App, const TW_IDENTITY& Source) {
  auto Found = App.Sources.find(Source.Id);
  if (Found == App.Sources.end()) return Fail(&App, TWCC_NODS);
  // A source still enabled or transferring must first be brought back to state 4; erasing it then
  // destroys it.
  if (Found->second->State() != TSourceState::Open) return Fail(&App, TWCC_SEQERROR);
  App.Sources.erase(Found);
  return TWRC_SUCCESS;
}

// One manager per process; its sources are closed and their threads joined
// when the library is unloaded.
TSourceManager Manager;

} // namespace

} // namespace vellora::dsm

// A standard exception must not pass into a caller that may be plain C, so it becomes a failure
// code here.
extern "C" __attribute__((visibility("default"))) TW_UINT16
DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
          TW_MEMREF pData) {
  try {
    return vellora::dsm::Manager.Entry(pOrigin, pDest, DG, DAT, MSG, pData);
  } catch (const std::exception&) {
    return TWRC_FAILURE;
  }
}
