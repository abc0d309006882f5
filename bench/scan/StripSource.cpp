// The source manager of the memory-transfer benchmark: one source scanning an
// A4 page at 300 dpi in 1 bit, handed over in 64 KiB strips. It leaves the
// strips as they are instead of filling them, so that what is measured is the
// client's side of the transfer.

#include "scan/Twain.h"
#include "scan/WindowHandle.h"

#include <algorithm>
#include <cstring>

namespace {

// Answers a TWAIN client through DSM_Entry, which picks the reply by data kind. Enabling the
// source resets Sent and posts a transfer-ready message to the client's window. The client can
// then ask for the image's size and the strip size and fetch strips, with Sent carrying the
// progress from call to call, until a strip completes the page.
constexpr int32_t Width = 2480;
constexpr int32_t Length = 3508;
// Rows are padded to 4 bytes: 2480 pixels need 310 bytes and take 312.
constexpr TW_UINT32 Stride = (Width + 31) / 32 * 4;
constexpr TW_UINT32 PageBytes = Stride * Length;
constexpr TW_UINT32 StripBytes = 64 * 1024;

TW_UINT32 Sent = 0;

// Gives whole rows only, so the client's buffer must hold at least one. A 65536-byte strip takes
// 210 rows, 65520 bytes; after 16 of them 148 rows remain, and the 17th call reports the transfer
// done.
TW_UINT16 Strip(TW_IMAGEMEMXFER& Out) {
  TW_UINT32 Rows = Out.Memory.Length / Stride;
  Out.BytesWritten = std::min(Rows * Stride, PageBytes - Sent);
  Sent += Out.BytesWritten;
  return Sent == PageBytes ? TWRC_XFERDONE : TWRC_SUCCESS;
}

// The list holds one source: the first request names it, the next ends the list. Other messages
// succeed and leave the record alone.
TW_UINT16 Identity(TW_UINT16 Message, TW_IDENTITY& Record) {
  if (Message == MSG_GETNEXT) return TWRC_ENDOFLIST;
  if (Message == MSG_GETFIRST) std::strcpy(Record.ProductName, "Strip source");
  return TWRC_SUCCESS;
}

TW_UINT16 Enable(TW_USERINTERFACE& Interface) {
  auto* Window = static_cast<TVelloraWindow*>(Interface.hParent);
  Sent = 0;
  Window->Post(Window, VelloraSourceMessage, MSG_XFERREADY, 0);
  return TWRC_SUCCESS;
}

TW_UINT16 ImageInfo(TW_IMAGEINFO& Info) {
  Info = {};
  Info.XResolution = Info.YResolution = {300, 0};
  Info.ImageWidth = Width;
  Info.ImageLength = Length;
  Info.SamplesPerPixel = 1;
  Info.BitsPerPixel = 1;
  Info.PixelType = TWPT_BW;
  return TWRC_SUCCESS;
}

} // namespace

extern "C" __attribute__((visibility("default"))) TW_UINT16
DSM_Entry(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData) {
  switch (DAT) {
  case DAT_PARENT:
    return TWRC_SUCCESS;
  case DAT_IDENTITY:
    return Identity(MSG, *static_cast<TW_IDENTITY*>(pData));
  case DAT_USERINTERFACE:
    return MSG == MSG_ENABLEDS ? Enable(*static_cast<TW_USERINTERFACE*>(pData)) : TWRC_SUCCESS;
  case DAT_EVENT:
    // Each event passed in is claimed as the source's own and reported as a page being ready.
    static_cast<TW_EVENT*>(pData)->TWMessage = MSG_XFERREADY;
    return TWRC_DSEVENT;
  case DAT_IMAGEINFO:
    return ImageInfo(*static_cast<TW_IMAGEINFO*>(pData));
  case DAT_SETUPMEMXFER:
    *static_cast<TW_SETUPMEMXFER*>(pData) = {StripBytes, StripBytes, StripBytes};
    return TWRC_SUCCESS;
  case DAT_IMAGEMEMXFER:
    return Strip(*static_cast<TW_IMAGEMEMXFER*>(pData));
  case DAT_PENDINGXFERS:
    // No further page waits, which ends the client's transfer.
    static_cast<TW_PENDINGXFERS*>(pData)->Count = 0;
    return TWRC_SUCCESS;
  case DAT_STATUS:
    static_cast<TW_STATUS*>(pData)->ConditionCode = TWCC_CAPUNSUPPORTED;
    return TWRC_SUCCESS;
  default:
    return TWRC_FAILURE;
  }
}
