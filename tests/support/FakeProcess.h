#pragma once
// A scripted process runner for tests: records every request and lets the
// test play the child's part.

#include "platform/Process.h"

#include <mutex>

namespace vellora {

class TFakeProcessRunner : public IProcessRunner {
public:
  // Plays the child: may write files, look at the window, choose the outcome.
  // Called from each thread that runs a child, without a lock.
  std::function<TProcessResult(const TProcessSpec&)> Child = [](const TProcessSpec&) {
    return TProcessResult{TProcessOutcome::Ended, 0};
  };
  std::vector<TProcessSpec> Requests;
  std::vector<int> Timeouts;

  TProcessResult Run(const TProcessSpec& Spec, int TimeoutMs,
                     const std::function<void()>& Idle) override {
    {
      std::lock_guard Hold(FLock);
      Requests.push_back(Spec);
      Timeouts.push_back(TimeoutMs);
    }
    if (Idle) Idle();
    return Child(Spec);
  }

private:
  // The document job starts its children from several threads at once.
  std::mutex FLock;
};

} // namespace vellora
