#pragma once
// Child processes: started from an argument vector (never through a shell),
// waited for with a bound, and never left behind as zombies.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace vellora {

struct TProcessSpec {
  std::string Program;                  // full path; no search of PATH or the current folder
  std::vector<std::string> Arguments;   // without the program name
  std::string CurrentFolder;            // the child's only; the parent's stays
  std::vector<std::string> Environment; // the child's whole environment, NAME=VALUE
  // The child's standard error goes to the runner, which keeps its last line.
  bool CaptureErrors = false;
};

// Stopped: ended early because the caller asked, as a time-out ends it.
enum class TProcessOutcome { NotStarted, Ended, TimedOut, Stopped };

struct TProcessResult {
  TProcessOutcome Outcome = TProcessOutcome::NotStarted;
  int Error = 0; // errno of a start that failed
  // The exit status of a child that Ended by itself; -1 when a signal ended it.
  int ExitStatus = 0;
  int Signal = 0; // the signal that ended a child that Ended, else 0
  // The last line the child wrote to its standard error, when captured.
  std::string ErrorLine = {};
};

class IProcessRunner {
public:
  virtual ~IProcessRunner() = default;
  // Starts Spec and waits at most TimeoutMs for it to end, calling Idle while
  // it waits. A child still running at the time-out is terminated with every
  // process it started (asked first, killed after a grace period of about two
  // seconds) and reaped before Run returns.
  virtual TProcessResult Run(const TProcessSpec& Spec, int TimeoutMs,
                             const std::function<void()>& Idle) = 0;
  // As Run, without Idle, and the child is also ended that way as soon as
  // Stop becomes true (checked every few milliseconds); a Stop already true
  // starts nothing. Safe to call from several threads at once.
  virtual TProcessResult RunUntil(const TProcessSpec& Spec, int TimeoutMs,
                                  const std::atomic<bool>& Stop) {
    if (Stop) return {TProcessOutcome::Stopped, 0};
    return Run(Spec, TimeoutMs, {});
  }
};

class TPosixProcessRunner : public IProcessRunner {
public:
  TProcessResult Run(const TProcessSpec& Spec, int TimeoutMs,
                     const std::function<void()>& Idle) override;
  TProcessResult RunUntil(const TProcessSpec& Spec, int TimeoutMs,
                          const std::atomic<bool>& Stop) override;
};

// This process's environment with Name set to Value (replacing an existing entry).
std::vector<std::string> EnvironmentWith(std::vector<std::string> Environment,
                                         const std::string& Name, const std::string& Value);
std::vector<std::string> CurrentEnvironment();

} // namespace vellora
