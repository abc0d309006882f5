#pragma once
// What a window handle points at between the application, the source manager
// library and its data sources. They are separate shared objects, so the
// contract is plain C: a source wakes the application by posting a message to
// the window it was given, and the application hands every delivered message
// back to the open source (MSG_PROCESSEVENT) as a TVelloraMessage.

#include <cstdint>

extern "C" {

struct TVelloraWindow;
using TVelloraPost = void (*)(TVelloraWindow* Window, uint32_t Message, uint64_t WParam,
                              int64_t LParam);

// The handle passed as the parent of MSG_OPENDSM and in TW_USERINTERFACE.hParent.
struct TVelloraWindow {
  uint32_t Magic;    // VelloraWindowMagic: anything else is not a window of ours
  TVelloraPost Post; // safe to call from any thread; delivery is on the window's thread
};

// What TW_EVENT.pEvent points at.
struct TVelloraMessage {
  TVelloraWindow* Window;
  uint32_t Message;
  uint64_t WParam;
  int64_t LParam;
};

constexpr uint32_t VelloraWindowMagic = 0x444E5756; // "VWND"
// Messages a data source posts to wake the application's loop; the source
// answers them itself when they come back through MSG_PROCESSEVENT.
constexpr uint32_t VelloraSourceMessage = 0x8000;
}
