#pragma once
// A page read from the device as the application takes it over: its image
// information, then its rows through memory transfers of whole rows or one
// native transfer of a bottom-up DIB. A page that failed is offered all the
// same, so that its transfer fails with the reason.

#include "scan/Twain.h"
#include "scan/dsm/Rows.h"
#include "scan/dsm/SanePage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellora::dsm {

class TPageTransfer {
public:
  // Begins handing over Page, which has left its reading; the rows carry
  // Flavor, and the page was scanned at XDpi by YDpi.
  void Begin(const TSanePage& Page, TW_UINT16 Flavor, double XDpi, double YDpi);
  // Rows have begun to go over: the source is transferring.
  bool Started() const { return FStarted; }
  bool Failed() const { return FFailed; }

  // Each gives the triplet's return code; a failure's condition code goes to Condition.
  TW_UINT16 ImageInfo(TW_IMAGEINFO& Info, double UnitsPerInch, TW_UINT16& Condition) const;
  TW_UINT16 MemoryTransfer(TSanePage& Page, TW_IMAGEMEMXFER& Transfer, TW_UINT16& Condition);
  TW_UINT16 NativeTransfer(TSanePage& Page, TW_HANDLE& Handle, TW_UINT16& Condition);
  // PageKnown: a page has begun, so buffers hold its whole rows.
  void SetupMemory(TW_SETUPMEMXFER& Setup, bool PageKnown) const;

private:
  bool NextRow(TSanePage& Page, uint8_t* Out);
  TW_UINT16 Fail(TW_UINT16 Reason, TW_UINT16& Condition);

  TSaneFrame FFrame;
  TRowFormat FFormat;
  TW_UINT16 FFlavor = TWPF_CHOCOLATE;
  double FXDpi = 0, FYDpi = 0;
  size_t FRowsDone = 0;
  bool FStarted = false;
  bool FFailed = false;
  // Why the page failed, as the application reads it from DAT_STATUS.
  TW_UINT16 FFailure = TWCC_SUCCESS;
  std::vector<uint8_t> FLine;
};

} // namespace vellora::dsm
