#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace vellora {

namespace {

std::vector<char*> NullTerminated(std::vector<std::string>& Strings) {
  std::vector<char*> Pointers;
  Pointers.reserve(Strings.size() + 1);
  for (std::string& S : Strings) Pointers.push_back(S.data());
  Pointers.push_back(nullptr);
  return Pointers;
}

// Spawned without copying this process's page tables (vfork semantics): a
// fork would leave every page of a large raster copy-on-write afterwards.
int Spawn(const TProcessSpec& Spec, char* const* Argv, char* const* Envp, pid_t& Pid) {
  posix_spawn_file_actions_t Actions;
  if (int Error = posix_spawn_file_actions_init(&Actions)) return Error;
  int Error = Spec.CurrentFolder.empty()
                  ? 0
                  : posix_spawn_file_actions_addchdir_np(&Actions, Spec.CurrentFolder.c_str());
  if (Error == 0) Error = posix_spawn(&Pid, Spec.Program.c_str(), &Actions, nullptr, Argv, Envp);
  posix_spawn_file_actions_destroy(&Actions);
  return Error;
}

bool Reaped(pid_t Pid) {
  int Status;
  pid_t Done;
  do Done = waitpid(Pid, &Status, WNOHANG);
  while (Done < 0 && errno == EINTR);
  return Done == Pid || (Done < 0 && errno == ECHILD);
}

// A child left running after the time-out is reaped whenever it ends.
void ReapLater(pid_t Pid) {
  std::thread([Pid] {
    int Status;
    while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

} // namespace

TProcessResult TPosixProcessRunner::Run(const TProcessSpec& Spec, int TimeoutMs,
                                        const std::function<void()>& Idle) {
  std::vector<std::string> ArgStrings{Spec.Program};
  ArgStrings.insert(ArgStrings.end(), Spec.Arguments.begin(), Spec.Arguments.end());
  std::vector<std::string> EnvStrings = Spec.Environment;
  const std::vector<char*> Argv = NullTerminated(ArgStrings);
  const std::vector<char*> Envp = NullTerminated(EnvStrings);

  pid_t Pid = -1;
  if (const int Error = Spawn(Spec, Argv.data(), Envp.data(), Pid))
    return {TProcessOutcome::NotStarted, Error};

  using TClock = std::chrono::steady_clock;
  const auto Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
  auto Pause = std::chrono::microseconds(200);
  while (!Reaped(Pid)) {
    if (TClock::now() >= Deadline) {
      ReapLater(Pid);
      return {TProcessOutcome::TimedOut, 0};
    }
    if (Idle) Idle();
    std::this_thread::sleep_for(Pause);
    Pause = std::min(Pause * 2, std::chrono::microseconds(20000));
  }
  return {TProcessOutcome::Ended, 0};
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
