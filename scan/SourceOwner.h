#pragma once
// What a data source needs of the manager that listed it, and nothing more:
// the entry point with the application as origin, the window it posts to,
// the count of open sources, and the events it raises. The manager is the
// one owner there is; the source is written against this alone.

#include "scan/Twain.h"
#include "scan/WindowHandle.h"

#include <string>

namespace vellora {

class TTwainBitmap;
class TTwainSource;

enum TTwainTransferMode { ttmFile = 0, ttmNative = 1, ttmMemory = 2 };

// The protocol's file formats 0-9 in order, then anything else.
enum TTwainFormat {
  tfTIFF,
  tfPict,
  tfBMP,
  tfXBM,
  tfJPEG,
  tfFPX,
  tfTIFFMulti,
  tfPNG,
  tfSPIFF,
  tfEXIF,
  tfUnknown
};

class ISourceOwner {
public:
  virtual TW_UINT16 Call(TW_IDENTITY* Destination, TW_UINT32 Group, TW_UINT16 Argument,
                         TW_UINT16 Message, TW_MEMREF Data) = 0;
  virtual TVelloraWindow* WindowHandle() = 0;
  virtual void SourceOpened() = 0;
  virtual void SourceClosed() = 0;

  // The events, raised only when the owner has a handler for them; Index is
  // the source's place in the owner's list.
  virtual void SourceDisabled(int Index) = 0;
  virtual void AcquireCancelled(int Index) = 0;
  virtual void AcquireFailed(int Index, int ErrorCode, int Additional) = 0;
  virtual void SetupFileTransfer(int Index) = 0;
  virtual void Acquired(int Index, TTwainBitmap& Image, bool& Cancel) = 0;
  virtual void AcquireProgress(TTwainSource& Sender, int Index, const TTwainBitmap& Image,
                               int Current, int Total) = 0;
  virtual void FileTransferred(TTwainSource& Sender, int Index, const std::string& FileName,
                               TTwainFormat Format, bool& Cancel) = 0;

protected:
  ~ISourceOwner() = default;
};

} // namespace vellora
