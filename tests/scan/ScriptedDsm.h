#pragma once
// A source manager with one scripted scanner behind every listed source: the
// tests set what it lists, how it answers capabilities and which pages it
// hands over, and read back the calls it saw.

#include "scan/WindowHandle.h"
#include "tests/scan/FakeDsm.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vellora::test {

struct TTriplet {
  TW_UINT32 Group;
  TW_UINT16 Argument;
  TW_UINT16 Message;
  bool operator==(const TTriplet&) const = default;
};

// One memory strip: the bytes put in the buffer and what BytesWritten claims.
struct TStrip {
  std::vector<uint8_t> Bytes;
  TW_UINT32 BytesWritten = 0;
  TW_UINT16 Result = TWRC_SUCCESS;
};

struct TScriptedPage {
  TW_IMAGEINFO Info{};
  std::vector<TStrip> Strips;
  std::vector<uint8_t> Dib;         // native: the packed DIB handed over
  TW_UINT16 Result = TWRC_XFERDONE; // native and file transfers
  bool EndlessEmptyStrips = false;  // memory: "more to come" with no byte, forever
};

// A capability's answer to MSG_GET: its container type and bytes.
struct TContainerBytes {
  TW_UINT16 Type = TWON_ONEVALUE;
  std::vector<uint8_t> Bytes;
};

TContainerBytes Uint16Enumeration(const std::vector<TW_UINT16>& Items, TW_UINT32 Current,
                                  TW_UINT32 Default, TW_UINT16 ItemType = TWTY_UINT16);
TContainerBytes Uint16OneValue(TW_UINT16 Value);

// A 1-bit page of Width x Height in strips of StripRows rows; every byte of
// the Y-th row from the top holds Y & 0xFF.
TScriptedPage BilevelPage(int32_t Width, int32_t Height, int StripRows);

class TScriptedDsm : public TFakeDsmScript {
public:
  TScriptedDsm();
  ~TScriptedDsm() override;

  std::vector<std::string> Sources{"Scanner A", "Scanner B", "Scanner C"};
  int DefaultSource = 0;
  int UserSelect = -1; // the source picked in the dialog; -1 cancels it
  TW_UINT16 OpenDsmResult = TWRC_SUCCESS;
  TW_UINT16 CloseDsmResult = TWRC_SUCCESS;
  TW_UINT16 OpenDsResult = TWRC_SUCCESS;
  TW_UINT16 EnableResult = TWRC_SUCCESS;
  TW_UINT16 DisableResult = TWRC_SUCCESS;
  TW_UINT16 ResetResult = TWRC_SUCCESS;
  std::map<TW_UINT16, TW_UINT16> RefusedCapabilities; // capability -> condition code
  std::map<TW_UINT16, TContainerBytes> Capabilities;
  TW_SETUPMEMXFER MemorySetup{0, 0, 64 * 1024};
  TW_SETUPFILEXFER FileSetup{};
  std::vector<TScriptedPage> Pages;
  TW_UINT16 EventMessage = MSG_XFERREADY;    // what the posted wake-up turns into
  TW_UINT16 RefusedImageInfo = TWCC_SUCCESS; // else DAT_IMAGEINFO fails with this condition

  std::vector<TTriplet> Calls;
  std::map<TW_UINT16, std::vector<uint8_t>> SetValues; // capability -> one-value bytes
  TVelloraWindow* Parent = nullptr;

  bool Saw(TTriplet Call) const;
  TW_UINT16 Entry(pTW_IDENTITY Origin, pTW_IDENTITY Destination, TW_UINT32 Group,
                  TW_UINT16 Argument, TW_UINT16 Message, TW_MEMREF Data) override;

private:
  TW_UINT16 Identity(TW_UINT16 Message, TW_IDENTITY& Record);
  TW_UINT16 Capability(TW_UINT16 Message, TW_CAPABILITY& Request);
  TW_UINT16 UserInterface(TW_UINT16 Message, TW_USERINTERFACE& Interface);
  TW_UINT16 ProcessEvent(TW_EVENT& Event);
  TW_UINT16 PendingTransfers(TW_UINT16 Message, TW_PENDINGXFERS& Pending);
  TW_UINT16 MemoryStrip(TW_IMAGEMEMXFER& Strip);
  TW_UINT16 NativeTransfer(TW_HANDLE& Handle);
  TW_UINT16 Fail(TW_UINT16 Condition);

  void FillIdentity(int Index, TW_IDENTITY& Record) const;
  TScriptedPage* CurrentPage();

  int FNextListed = 0;
  size_t FPage = 0;
  size_t FStrip = 0;
  TW_UINT16 FCondition = TWCC_SUCCESS;
};

} // namespace vellora::test
