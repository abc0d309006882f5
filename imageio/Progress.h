#pragma once
// How every codec reports progress and learns that it must stop.

#include <cstdint>
#include <functional>

namespace vellora {

using TProgressEvent = std::function<void(void* Sender, int Percent)>;
using TNotifyEvent = std::function<void(void* Sender)>;

struct TProgressRec {
  TProgressEvent* Handler = nullptr; // the component's OnProgress, or none
  void* Sender = nullptr;
  int32_t Counter = 0;
  double PerUnit = 0.0;
  double Second = 0.0;
  bool* Aborting = nullptr; // the component's abort flag; a codec sets it on failure

  bool Aborted() const { return Aborting && *Aborting; }
  void Abort() const {
    if (Aborting) *Aborting = true;
  }
  // Calls the handler with trunc(Units x PerUnit) and tells whether to go on.
  bool Report(double Units) const {
    if (Handler && *Handler) (*Handler)(Sender, int(Units * PerUnit));
    return !Aborted();
  }
};

} // namespace vellora
