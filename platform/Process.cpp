#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace vellora {

namespace {

constexpr std::chrono::milliseconds TerminationGrace(2000);

std::vector<char*> NullTerminated(std::vector<std::string>& Strings) {
  std::vector<char*> Pointers;
  Pointers.reserve(Strings.size() + 1);
  for (std::string& S : Strings) Pointers.push_back(S.data());
  Pointers.push_back(nullptr);
  return Pointers;
}

// Spawned without copying this process's page tables (vfork semantics): a
// fork would leave every page of a large raster copy-on-write afterwards.
// The child leads a process group of its own, so that a time-out reaches
// whatever it started as well.
int Spawn(const TProcessSpec& Spec, char* const* Argv, char* const* Envp, pid_t& Pid) {
  posix_spawn_file_actions_t Actions;
  if (int Error = posix_spawn_file_actions_init(&Actions)) return Error;
  posix_spawnattr_t Attributes;
  if (int Error = posix_spawnattr_init(&Attributes)) {
    posix_spawn_file_actions_destroy(&Actions);
    return Error;
  }
  int Error = Spec.CurrentFolder.empty()
                  ? 0
                  : posix_spawn_file_actions_addchdir_np(&Actions, Spec.CurrentFolder.c_str());
  if (Error == 0) Error = posix_spawnattr_setpgroup(&Attributes, 0);
  if (Error == 0) Error = posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETPGROUP);
  if (Error == 0)
    Error = posix_spawn(&Pid, Spec.Program.c_str(), &Actions, &Attributes, Argv, Envp);
  posix_spawnattr_destroy(&Attributes);
  posix_spawn_file_actions_destroy(&Actions);
  return Error;
}

// Looks without reaping: while the ended child is not reaped, its process
// and group number cannot be given to anyone else, so the group may still be
// signalled safely.
bool HasEnded(pid_t Pid) {
  siginfo_t Info{};
  int Result;
  do Result = waitid(P_PID, id_t(Pid), &Info, WEXITED | WNOHANG | WNOWAIT);
  while (Result < 0 && errno == EINTR);
  return Result < 0 || Info.si_pid == Pid;
}

// The child's exit status, -1 when a signal ended it.
int Reap(pid_t Pid) {
  int Status = 0;
  while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

using TClock = std::chrono::steady_clock;

enum class TWait { Ended, Late, Stopped };

// Waits until the child ends, Deadline passes or Stop is set, calling Idle meanwhile.
TWait WaitFor(pid_t Pid, TClock::time_point Deadline, const std::function<void()>& Idle,
              const std::atomic<bool>* Stop) {
  auto Pause = std::chrono::microseconds(200);
  while (!HasEnded(Pid)) {
    if (TClock::now() >= Deadline) return TWait::Late;
    if (Stop && *Stop) return TWait::Stopped;
    if (Idle) Idle();
    std::this_thread::sleep_for(Pause);
    Pause = std::min(Pause * 2, std::chrono::microseconds(20000));
  }
  return TWait::Ended;
}

// A child that outlives its time is asked to stop, then made to, with all
// it started: its late output must never be taken for the next run's.
void Terminate(pid_t Pid, const std::function<void()>& Idle) {
  kill(-Pid, SIGTERM);
  WaitFor(Pid, TClock::now() + TerminationGrace, Idle, nullptr);
  kill(-Pid, SIGKILL);
  Reap(Pid);
}

TProcessResult RunChild(const TProcessSpec& Spec, int TimeoutMs, const std::function<void()>& Idle,
                        const std::atomic<bool>* Stop) {
  std::vector<std::string> ArgStrings{Spec.Program};
  ArgStrings.insert(ArgStrings.end(), Spec.Arguments.begin(), Spec.Arguments.end());
  std::vector<std::string> EnvStrings = Spec.Environment;
  const std::vector<char*> Argv = NullTerminated(ArgStrings);
  const std::vector<char*> Envp = NullTerminated(EnvStrings);

  pid_t Pid = -1;
  if (const int Error = Spawn(Spec, Argv.data(), Envp.data(), Pid))
    return {TProcessOutcome::NotStarted, Error};

  const TWait Wait = WaitFor(Pid, TClock::now() + std::chrono::milliseconds(TimeoutMs), Idle, Stop);
  if (Wait != TWait::Ended) {
    Terminate(Pid, Idle);
    return {Wait == TWait::Late ? TProcessOutcome::TimedOut : TProcessOutcome::Stopped, 0, -1};
  }
  return {TProcessOutcome::Ended, 0, Reap(Pid)};
}

} // namespace

TProcessResult TPosixProcessRunner::Run(const TProcessSpec& Spec, int TimeoutMs,
                                        const std::function<void()>& Idle) {
  return RunChild(Spec, TimeoutMs, Idle, nullptr);
}

TProcessResult TPosixProcessRunner::RunUntil(const TProcessSpec& Spec, int TimeoutMs,
                                             const std::atomic<bool>& Stop) {
  if (Stop) return {TProcessOutcome::Stopped, 0};
  return RunChild(Spec, TimeoutMs, {}, &Stop);
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> Environment;
  for (char** Entry = environ; Entry && *Entry; ++Entry) Environment.emplace_back(*Entry);
  return Environment;
}

std::vector<std::string> EnvironmentWith(std::vector<std::string> Environment,
                                         const std::string& Name, const std::string& Value) {
  const std::string Prefix = Name + "=";
  std::erase_if(Environment, [&](const std::string& E) { return E.rfind(Prefix, 0) == 0; });
  Environment.push_back(Prefix + Value);
  return Environment;
}

} // namespace vellora
