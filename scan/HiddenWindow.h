#pragma once
// The window that sources post to. It is never shown: it is a message queue
// bound to the Qt event loop of the thread that created it, so any loop running
// there, a modal dialog's included, delivers its messages to the procedure.

#include "scan/WindowHandle.h"

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

namespace vellora {

class THiddenWindow : public QObject {
public:
  using TProcedure = std::function<void(const TVelloraMessage& Message)>;

  // A source posting without pause must not grow memory without bound; past
  // this many undelivered messages new ones are dropped.
  static constexpr size_t MaxQueued = 4096;

  explicit THiddenWindow(TProcedure Procedure);
  ~THiddenWindow() override;

  // What the source manager and the sources are handed as the parent window.
  TVelloraWindow* Handle() { return &FHandle.Window; }
  static THiddenWindow* FromHandle(TVelloraWindow* Window);

  // Safe from any thread; the procedure runs later on the window's thread.
  void Post(uint32_t Message, uint64_t WParam, int64_t LParam);

private:
  struct THandle {
    TVelloraWindow Window;
    THiddenWindow* Owner;
  };

  static void PostToHandle(TVelloraWindow* Window, uint32_t Message, uint64_t WParam,
                           int64_t LParam);
  void DeliverQueued();

  THandle FHandle;
  TProcedure FProcedure;
  std::mutex FLock;
  std::deque<TVelloraMessage> FQueue;
  bool FWakePending = false;
};

} // namespace vellora
