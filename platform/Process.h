#pragma once
// Child processes: started from an argument vector (never through a shell),
// waited for with a bound, and never left behind as zombies.

#include <functional>
#include <string>
#include <vector>

namespace vellora {

struct TProcessSpec {
  std::string Program;                  // full path; no search of PATH or the current folder
  std::vector<std::string> Arguments;   // without the program name
  std::string CurrentFolder;            // the child's only; the parent's stays
  std::vector<std::string> Environment; // the child's whole environment, NAME=VALUE
};

enum class TProcessOutcome { NotStarted, Ended, TimedOut };

struct TProcessResult {
  TProcessOutcome Outcome = TProcessOutcome::NotStarted;
  int Error = 0; // errno of a start that failed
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
};

class TPosixProcessRunner : public IProcessRunner {
public:
  TProcessResult Run(const TProcessSpec& Spec, int TimeoutMs,
                     const std::function<void()>& Idle) override;
};

// This process's environment with Name set to Value (replacing an existing entry).
std::vector<std::string> EnvironmentWith(std::vector<std::string> Environment,
                                         const std::string& Name, const std::string& Value);
std::vector<std::string> CurrentEnvironment();

} // namespace vellora
