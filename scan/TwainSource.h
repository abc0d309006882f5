#pragma once
// One data source as the source manager listed it: opening, capabilities,
// enabling, its notifications and the image transfers they start.

#include "scan/SourceOwner.h"
#include "scan/TwainIdentity.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vellora {

class TTwainBitmap;

enum TCapabilityRet {
  capOk,
  capUnsupported,
  capBadOperation,
  capDependencyError,
  capLowMemory,
  capInvalidState,
  capInvalidContainer
};

enum TRetrieveCap { rcGet, rcGetCurrent, rcGetDefault, rcReset };

// A container a source returned; released with free() as the protocol's
// handles are on this platform.
struct TContainerFree {
  void operator()(void* Container) const;
};
using TContainer = std::unique_ptr<void, TContainerFree>;

struct TCapabilityValue {
  TCapabilityRet Result = capInvalidState;
  TContainer Container;
  TW_UINT16 ContainerType = 0;
};

using TGetCapabilityList = std::vector<std::string>;

struct TEnumerationValue {
  TCapabilityRet Result = capInvalidState;
  TW_UINT16 ItemType = 0;
  int32_t CurrentIndex = 0;
  int32_t DefaultIndex = 0;
  TGetCapabilityList Items;
};

// A mapped capability value and the set of values (0-7) the source offers.
struct TMappedValue {
  TCapabilityRet Result = capInvalidState;
  int Value = 0;
  uint8_t Supported = 0;
};

TW_FIX32 ToFix32(double Value);
double FromFix32(TW_FIX32 Value);

class TTwainSource : public TTwainIdentity {
public:
  explicit TTwainSource(ISourceOwner& Owner);
  ~TTwainSource() override;

  int Index = 0;
  TTwainTransferMode TransferMode = ttmNative;
  bool ShowUI = true;
  bool ModalUI = true;

  bool Loaded() const { return FLoaded; }
  void SetLoaded(bool Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);

  TCapabilityRet SetOneValue(TW_UINT16 Capability, TW_UINT16 ItemType, const void* Value);
  TCapabilityValue GetCapability(TW_UINT16 Capability, TRetrieveCap Mode);
  TEnumerationValue GetEnumeration(TW_UINT16 Capability, TRetrieveCap Mode);
  // The condition code of the last failure; 0 when the source is not open.
  TW_UINT16 ConditionCode();

  TCapabilityRet SetPixelType(TW_UINT16 PixelType);
  TCapabilityRet SetBitDepth(TW_UINT16 Depth);
  TCapabilityRet SetUnits(TW_UINT16 Units);
  TCapabilityRet SetXResolution(double Resolution);
  TCapabilityRet SetYResolution(double Resolution);
  TCapabilityRet SetFeederEnabled(bool Value);
  TMappedValue GetUnits(TRetrieveCap Mode);
  TMappedValue GetPixelFlavor(TRetrieveCap Mode);

  // True when the message was this source's own.
  bool ProcessMessage(const TVelloraMessage& Message);

private:
  TW_UINT16 Call(TW_UINT32 Group, TW_UINT16 Argument, TW_UINT16 Message, TW_MEMREF Data);
  TCapabilityRet ResultOf(TW_UINT16 ReturnCode);
  TMappedValue GetMappedUint16(TW_UINT16 Capability, TRetrieveCap Mode, int Other);

  void TransferLoop();
  TW_UINT16 TransferOne();
  TW_UINT16 TransferFile();
  TW_UINT16 TransferNative();
  TW_UINT16 TransferMemory();
  TW_UINT16 PrepareMemoryBitmap(TW_UINT16& PixelType);
  // Where the next strip byte goes: a row counted from the top, and how many
  // of its bytes are filled.
  struct TRowCursor {
    int32_t Row = 0;
    size_t Filled = 0;
  };
  TW_UINT16 FillFromStrips(TW_UINT16 PixelType);
  bool AppendStrip(std::span<const uint8_t> Data, TRowCursor& At, bool SwapRgb);
  void SetResolution(const TW_IMAGEINFO& Info);
  void SetColourTable(TW_UINT16 PixelType);
  void Deliver(bool& Cancel);
  void DeliverFile(bool& Cancel);

  ISourceOwner& FOwner;
  bool FLoaded = false;
  bool FEnabled = false;
  // The page of the transfer under way, until it is delivered.
  std::unique_ptr<TTwainBitmap> FPage;
  TW_SETUPFILEXFER FFileSetup{};
};

} // namespace vellora
