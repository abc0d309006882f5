#pragma once
// How every codec reports progress and learns that it must stop.

#include <cstdint>
#include <functional>
#include <string>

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
  // The component's one-line reason for the last failure, for the user to act on.
  std::string* Reason = nullptr;

  bool Aborted() const { return Aborting && *Aborting; }
  void Abort() const {
    if (Aborting) *Aborting = true;
  }
  // Stops the work and says why. The first reason stands: it is the one
  // closest to the damage, and later failures are its consequences.
  void Fail(std::string Why) const {
    Abort();
    if (Reason && Reason->empty()) *Reason = std::move(Why);
  }
  // Calls the handler with trunc(Units x PerUnit) and tells whether to go on.
  bool Report(double Units) const {
    if (Handler && *Handler) (*Handler)(Sender, int(Units * PerUnit));
    return !Aborted();
  }
};

} // namespace vellora
