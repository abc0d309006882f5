#pragma once
// A scripted process runner for tests: records every request and lets the
// test play the child's part.

#include "platform/Process.h"

namespace vellora {

class TFakeProcessRunner : public IProcessRunner {
public:
  // Plays the child: may write files, look at the window, choose the outcome.
  std::function<TProcessResult(const TProcessSpec&)> Child = [](const TProcessSpec&) {
    return TProcessResult{TProcessOutcome::Ended, 0};
  };
  std::vector<TProcessSpec> Requests;
  std::vector<int> Timeouts;

  TProcessResult Run(const TProcessSpec& Spec, int TimeoutMs,
                     const std::function<void()>& Idle) override {
    Requests.push_back(Spec);
    Timeouts.push_back(TimeoutMs);
    if (Idle) Idle();
    return Child(Spec);
  }
};

} // namespace vellora
