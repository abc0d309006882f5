/*
 * Keeps one connection to the source manager and the list of sources found through it. The order
 * is library, source manager, list: each step needs the one before, and closing goes backwards,
 * destroying the sources while their calls still reach the library. Lookups list the sources on
 * first use and reuse that list until it is cleared. Messages arriving at the hidden window are
 * offered to the open sources, whose results come back through the owner methods and go on to
 * whichever handlers are set.
 */
#include "scan/TwainManager.h"

#include "scan/HiddenWindow.h"
#include "scan/TwainSource.h"

#include <cstring>
#include <utility>

namespace vellora {

TPointerList::TPointerList() {
  FItems.reserve(GrowthBlock);
}

TPointerList::~TPointerList() = default;

void TPointerList::Add(std::unique_ptr<TTwainSource> Source) {
  // The eleventh Add asks for room for 20, the twenty-first for 30. Growth moves only the owning
  // pointers, so a TTwainSource* handed out earlier stays valid until Clear.
  if (FItems.size() == FItems.capacity()) FItems.reserve(FItems.capacity() + GrowthBlock);
  FItems.push_back(std::move(Source));
}

void TPointerList::Clear() {
  FItems.clear();
}

TTwainSource* TPointerList::Item(int Index) const {
  // With 300 sources listed, index 256 still gives null, so loops up to Count() must test the
  // pointer.
  if (Index < 0 || Index >= Count() || Index > MaxIndex) return nullptr;
  return FItems[size_t(Index)].get();
}

// The window's callback keeps this, so the manager must stay at one address. FWindow is declared
// last: the list and counters its callback reads exist before it and outlive it.
TTwainManager::TTwainManager(std::vector<std::string> LibraryFolders)
    : FLibrary(std::move(LibraryFolders)), FInfo(this),
      FWindow(std::make_unique<THiddenWindow>(
          [this](const TVelloraMessage& Message) { WindowProcedure(Message); })) {}

TTwainManager::~TTwainManager() {
  SetLibraryLoaded(false);
  ClearSourceList();
}

bool TTwainManager::LoadTwainLibrary() {
  return FLibrary.Load();
}

bool TTwainManager::UnloadTwainLibrary() {
  if (!LibraryLoaded()) return true;
  SetSourceManagerLoaded(false);
  // Sources still hold the entry point; they go before the code they call.
  if (FSourceManagerLoaded) CloseSourceManager(true);
  return FLibrary.Unload();
}

void TTwainManager::SetLibraryLoaded(bool Value) {
  if (Value == LibraryLoaded()) return;
  if (Value)
    LoadTwainLibrary();
  else
    UnloadTwainLibrary();
}

TVelloraWindow* TTwainManager::WindowHandle() {
  return FWindow->Handle();
}

TW_UINT16 TTwainManager::Call(TW_IDENTITY* Destination, TW_UINT32 Group, TW_UINT16 Argument,
                              TW_UINT16 Message, TW_MEMREF Data) {
  if (!FLibrary.Entry()) return TWRC_FAILURE;
  return FLibrary.Entry()(&FInfo.Record(), Destination, Group, Argument, Message, Data);
}

bool TTwainManager::OpenSourceManager() {
  if (!LibraryLoaded()) return false;
  if (FSourceManagerLoaded) return true;
  TVelloraWindow* Parent = WindowHandle();
  if (Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &Parent) == TWRC_SUCCESS)
    FSourceManagerLoaded = true;
  return FSourceManagerLoaded;
}

bool TTwainManager::CloseSourceManager(bool Forced) {
  if (!Ready()) return false;
  // Destroying an open source closes it through Call, which needs the source manager still open.
  // The list stays empty even if the close below is refused, and the next lookup lists again.
  ClearSourceList();
  TVelloraWindow* Parent = WindowHandle();
  // Forced skips the call and merely marks the source manager closed; UnloadTwainLibrary uses that
  // after an ordinary close was refused.
  bool Closed =
      Forced || Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &Parent) == TWRC_SUCCESS;
  if (Closed) FSourceManagerLoaded = false;
  return Closed;
}

void TTwainManager::SetSourceManagerLoaded(bool Value) {
  if (!LibraryLoaded() || Value == FSourceManagerLoaded) return;
  if (Value)
    OpenSourceManager();
  else
    CloseSourceManager(false);
}

void TTwainManager::ClearSourceList() {
  FSources.Clear();
  FListed = false;
}

void TTwainManager::EnumerateSources() {
  if (!Ready()) return;
  ClearSourceList();
  auto NewSource = [this] {
    auto Source = std::make_unique<TTwainSource>(*this);
    // Copied at listing time: a later change of the manager's TransferMode reaches only sources
    // listed after it.
    Source->TransferMode = TransferMode;
    Source->Index = FSources.Count();
    return Source;
  };
  // One source is prepared ahead of the list: with three installed, the fourth call fails and its
  // unfilled source is dropped. FListed is set even for an empty result, so lookups do not ask
  // again until ClearSourceList.
  auto Next = NewSource();
  TW_UINT16 Result = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &Next->Record());
  while (Result == TWRC_SUCCESS && FSources.Count() < MaxListed) {
    FSources.Add(std::move(Next));
    Next = NewSource();
    Result = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &Next->Record());
  }
  FListed = true;
}

void TTwainManager::ListIfNeeded() {
  if (!FListed) EnumerateSources();
}

int TTwainManager::SourceCount() {
  if (!Ready()) return 0;
  ListIfNeeded();
  return FSources.Count();
}

int TTwainManager::FindSource(const TW_IDENTITY& Identity) {
  ListIfNeeded();
  for (int Index = 0; Index < FSources.Count(); ++Index) {
    TTwainSource* Source = FSources.Item(Index);
    if (Source && std::memcmp(&Source->Record(), &Identity, sizeof Identity) == 0) return Index;
  }
  return -1;
}

int TTwainManager::SelectSource() {
  if (!Ready() || FSelecting) return -1;
  FSelecting = true;
  TW_IDENTITY Chosen{};
  bool Picked = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &Chosen) == TWRC_SUCCESS;
  FSelecting = false;
  return Picked ? FindSource(Chosen) : -1;
}

// Gives 0 when there is no answer about a default, but -1 when the default is not in the list;
// GetSource turns that -1 into null.
int TTwainManager::DefaultSourceIndex() {
  if (!FSourceManagerLoaded) return 0;
  TW_IDENTITY Default{};
  if (Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &Default) != TWRC_SUCCESS) return 0;
  return FindSource(Default);
}

TTwainSource* TTwainManager::GetSource(int Index) {
  if (!Ready()) return nullptr;
  ListIfNeeded();
  if (Index == -1 && FSources.Count() > 0) return FSources.Item(DefaultSourceIndex());
  return FSources.Item(Index);
}

void TTwainManager::SourceDisabled(int Index) {
  if (OnSourceDisable) OnSourceDisable(*this, Index);
}

void TTwainManager::AcquireCancelled(int Index) {
  if (OnAcquireCancel) OnAcquireCancel(*this, Index);
}

void TTwainManager::AcquireFailed(int Index, int ErrorCode, int Additional) {
  if (OnAcquireError) OnAcquireError(*this, Index, ErrorCode, Additional);
}

void TTwainManager::SetupFileTransfer(int Index) {
  if (OnSourceSetupFileXfer) OnSourceSetupFileXfer(*this, Index);
}

void TTwainManager::Acquired(int Index, TTwainBitmap& Image, bool& Cancel) {
  if (OnTwainAcquire) OnTwainAcquire(*this, Index, Image, Cancel);
}

void TTwainManager::AcquireProgress(TTwainSource& Sender, int Index, const TTwainBitmap& Image,
                                    int Current, int Total) {
  if (OnAcquireProgress) OnAcquireProgress(Sender, Index, Image, Current, Total);
}

void TTwainManager::FileTransferred(TTwainSource& Sender, int Index, const std::string& FileName,
                                    TTwainFormat Format, bool& Cancel) {
  if (OnSourceFileTransfer) OnSourceFileTransfer(Sender, Index, FileName, Format, Cancel);
}

// Offers the message to every open, enabled source until one owns it.
void TTwainManager::WindowProcedure(const TVelloraMessage& Message) {
  if (FOpenSources <= 0) return;
  for (int Index = 0; Index < FSources.Count(); ++Index) {
    TTwainSource* Source = FSources.Item(Index);
    if (Source && Source->Loaded() && Source->Enabled() && Source->ProcessMessage(Message)) return;
  }
}

} // namespace vellora
