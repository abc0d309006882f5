#pragma once
// Child processes: started from an argument vector (never through a shell),
// waited for with a bound, and never left behind as zombies.

#include <atomic>
#include <chrono>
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
  // Descriptors the child gets as its standard input and output; -1 leaves it the parent's.
  int StandardInput = -1;
  int StandardOutput = -1;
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

// A child the caller talks with while it runs, through the descriptors its
// spec hands over (CaptureErrors is for Run only). Destroying it ends a child
// still running as a time-out does, with every process it started, and reaps it.
class TChildProcess {
public:
  explicit TChildProcess(const TProcessSpec& Spec);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // The errno of a start that failed, else 0.
  int StartError() const { return FStartError; }
  // Waits until the child ends or Deadline passes, calling Idle meanwhile; a
  // child still running then is terminated and reaped (TimedOut). Once only.
  TProcessResult Wait(std::chrono::steady_clock::time_point Deadline,
                      const std::function<void()>& Idle = {});

private:
  int FPid = -1;
  int FStartError = 0;
};

// This process's environment with Name set to Value (replacing an existing entry).
std::vector<std::string> EnvironmentWith(std::vector<std::string> Environment,
                                         const std::string& Name, const std::string& Value);
std::vector<std::string> CurrentEnvironment();

} // namespace vellora
