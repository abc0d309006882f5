#include "scan/HiddenWindow.h"

#include <QMetaObject>
#include <cstddef>
#include <utility>

namespace vellora {

THiddenWindow::THiddenWindow(TProcedure Procedure)
    : FHandle{{VelloraWindowMagic, &THiddenWindow::PostToHandle}, this},
      FProcedure(std::move(Procedure)) {}

THiddenWindow::~THiddenWindow() {
  FHandle.Window.Magic = 0;
}

THiddenWindow* THiddenWindow::FromHandle(TVelloraWindow* Window) {
  if (!Window || Window->Magic != VelloraWindowMagic) return nullptr;
  return reinterpret_cast<THandle*>(reinterpret_cast<char*>(Window) - offsetof(THandle, Window))
      ->Owner;
}

void THiddenWindow::PostToHandle(TVelloraWindow* Window, uint32_t Message, uint64_t WParam,
                                 int64_t LParam) {
  if (THiddenWindow* Owner = FromHandle(Window)) Owner->Post(Message, WParam, LParam);
}

void THiddenWindow::Post(uint32_t Message, uint64_t WParam, int64_t LParam) {
  std::lock_guard Guard(FLock);
  if (FQueue.size() >= MaxQueued) return;
  FQueue.push_back({Handle(), Message, WParam, LParam});
  if (FWakePending) return;
  FWakePending = true;
  QMetaObject::invokeMethod(
      this, [this] { DeliverQueued(); }, Qt::QueuedConnection);
}

// Delivers what was queued when the wake arrived; messages posted meanwhile wait
// for the next wake, so a source that posts from its own procedure cannot keep
// the loop from painting or from ending.
void THiddenWindow::DeliverQueued() {
  std::deque<TVelloraMessage> Batch;
  {
    std::lock_guard Guard(FLock);
    Batch.swap(FQueue);
    FWakePending = false;
  }
  for (const TVelloraMessage& Message : Batch)
    if (FProcedure) FProcedure(Message);
}

} // namespace vellora
