#pragma once
// The application's side of the source manager: loads its library, opens it
// with a hidden window of our own as parent, lists the data sources, and routes
// what the sources post to that window back to them.

#include "scan/DsmLibrary.h"
#include "scan/SourceOwner.h"
#include "scan/TwainIdentity.h"
#include "scan/WindowHandle.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vellora {

class THiddenWindow;
class TTwainManager;

using TOnSourceNotify = std::function<void(TTwainManager& Sender, int Index)>;
using TOnTwainAcquire =
    std::function<void(TTwainManager& Sender, int Index, TTwainBitmap& Image, bool& Cancel)>;
using TOnTwainError =
    std::function<void(TTwainManager& Sender, int Index, int ErrorCode, int Additional)>;
using TOnAcquireProgress = std::function<void(TTwainSource& Sender, int Index,
                                              const TTwainBitmap& Image, int Current, int Total)>;
using TOnSourceFileTransfer =
    std::function<void(TTwainSource& Sender, int Index, const std::string& FileName,
                       TTwainFormat Format, bool& Cancel)>;

// The listed sources, owned. Grows in blocks of ten; an index is good only
// below the count and not above 255.
class TPointerList {
public:
  static constexpr int GrowthBlock = 10;
  static constexpr int MaxIndex = 255;

  TPointerList();
  ~TPointerList();
  void Add(std::unique_ptr<TTwainSource> Source);
  TTwainSource* Item(int Index) const;
  int Count() const { return int(FItems.size()); }
  int Capacity() const { return int(FItems.capacity()); }
  void Clear();

private:
  std::vector<std::unique_ptr<TTwainSource>> FItems;
};

class TTwainManager final : public ISourceOwner {
public:
  explicit TTwainManager(std::vector<std::string> LibraryFolders = TDsmLibrary::SearchFolders());
  ~TTwainManager();
  TTwainManager(const TTwainManager&) = delete;
  TTwainManager& operator=(const TTwainManager&) = delete;

  TOnSourceNotify OnSourceDisable;
  TOnSourceNotify OnAcquireCancel;
  TOnTwainAcquire OnTwainAcquire;
  TOnSourceNotify OnSourceSetupFileXfer;
  TOnSourceFileTransfer OnSourceFileTransfer;
  TOnTwainError OnAcquireError;
  TOnAcquireProgress OnAcquireProgress;
  TTwainTransferMode TransferMode = ttmMemory;

  TTwainIdentity& Info() { return FInfo; }

  bool LoadTwainLibrary();
  bool UnloadTwainLibrary();
  bool LibraryLoaded() const { return FLibrary.Loaded(); }
  void SetLibraryLoaded(bool Value);

  bool OpenSourceManager();
  bool CloseSourceManager(bool Forced);
  bool SourceManagerLoaded() const { return FSourceManagerLoaded; }
  void SetSourceManagerLoaded(bool Value);

  int SourceCount();
  TTwainSource* GetSource(int Index);
  int SelectSource();
  int DefaultSourceIndex();
  int FindSource(const TW_IDENTITY& Identity);
  void EnumerateSources();
  void ClearSourceList();
  // The listed sources as they stand, without listing.
  const TPointerList& Sources() const { return FSources; }

  // What sources use: the entry point with the application as origin, the
  // parent window, the count of open sources the window procedure checks,
  // and the events above.
  TW_UINT16 Call(TW_IDENTITY* Destination, TW_UINT32 Group, TW_UINT16 Argument, TW_UINT16 Message,
                 TW_MEMREF Data) override;
  TVelloraWindow* WindowHandle() override;
  void SourceOpened() override { ++FOpenSources; }
  void SourceClosed() override { --FOpenSources; }
  void SourceDisabled(int Index) override;
  void AcquireCancelled(int Index) override;
  void AcquireFailed(int Index, int ErrorCode, int Additional) override;
  void SetupFileTransfer(int Index) override;
  void Acquired(int Index, TTwainBitmap& Image, bool& Cancel) override;
  void AcquireProgress(TTwainSource& Sender, int Index, const TTwainBitmap& Image, int Current,
                       int Total) override;
  void FileTransferred(TTwainSource& Sender, int Index, const std::string& FileName,
                       TTwainFormat Format, bool& Cancel) override;

private:
  // A source manager that keeps answering "one more" must not list forever.
  static constexpr int MaxListed = 4096;

  bool Ready() const { return LibraryLoaded() && FSourceManagerLoaded; }
  void ListIfNeeded();
  void WindowProcedure(const TVelloraMessage& Message);

  TDsmLibrary FLibrary;
  TPointerList FSources;
  bool FListed = false;
  int FOpenSources = 0;
  bool FSelecting = false;
  bool FSourceManagerLoaded = false;
  TTwainIdentity FInfo;
  std::unique_ptr<THiddenWindow> FWindow;
};

} // namespace vellora
