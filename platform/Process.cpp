#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace vellora {

namespace {

constexpr std::chrono::milliseconds TerminationGrace(2000);
// Longer lines are cut: the line names a failure, it is not a log.
constexpr size_t MaxErrorLine = 400;

bool IsBlank(const std::string& Line) {
  return Line.find_first_not_of(" \t") == std::string::npos;
}

// The child's standard error through a pipe, read while it runs so that a
// talkative child never blocks on a full pipe; only its last line is kept.
class TErrorTail {
public:
  TErrorTail() = default;
  ~TErrorTail() {
    for (int Fd : FEnds)
      if (Fd >= 0) close(Fd);
  }
  TErrorTail(const TErrorTail&) = delete;
  TErrorTail& operator=(const TErrorTail&) = delete;

  // Close-on-exec both: no other child started meanwhile inherits them.
  int Open() {
    if (pipe2(FEnds, O_CLOEXEC) != 0) return errno;
    return fcntl(FEnds[0], F_SETFL, O_NONBLOCK) == 0 ? 0 : errno;
  }
  int WriteEnd() const { return FEnds[1]; }
  // After the start: the child holds its own copy.
  void CloseWriteEnd() {
    close(FEnds[1]);
    FEnds[1] = -1;
  }
  void Drain() {
    char Buffer[4096];
    ssize_t Got;
    while ((Got = read(FEnds[0], Buffer, sizeof Buffer)) > 0 || (Got < 0 && errno == EINTR))
      for (ssize_t I = 0; I < Got; ++I) Take(Buffer[I]);
  }
  std::string LastLine() const { return IsBlank(FCurrent) ? FLast : FCurrent; }

private:
  void Take(char C) {
    if (C == '\n' || C == '\r') {
      if (!IsBlank(FCurrent)) FLast = FCurrent;
      FCurrent.clear();
    } else if (FCurrent.size() < MaxErrorLine) {
      FCurrent += C;
    }
  }

  int FEnds[2] = {-1, -1};
  std::string FCurrent, FLast;
};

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
int Spawn(const TProcessSpec& Spec, char* const* Argv, char* const* Envp, const TErrorTail* Errors,
          pid_t& Pid) {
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
  if (Error == 0 && Errors)
    Error = posix_spawn_file_actions_adddup2(&Actions, Errors->WriteEnd(), STDERR_FILENO);
  if (Error == 0 && Spec.StandardInput >= 0)
    Error = posix_spawn_file_actions_adddup2(&Actions, Spec.StandardInput, STDIN_FILENO);
  if (Error == 0 && Spec.StandardOutput >= 0)
    Error = posix_spawn_file_actions_adddup2(&Actions, Spec.StandardOutput, STDOUT_FILENO);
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

// How the child ended: its exit status, or -1 and the signal that ended it.
void Reap(pid_t Pid, TProcessResult& Result) {
  int Status = 0;
  while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  Result.ExitStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  Result.Signal = WIFSIGNALED(Status) ? WTERMSIG(Status) : 0;
}

using TClock = std::chrono::steady_clock;

enum class TWait { Ended, Late, Stopped };

// Waits until the child ends, Deadline passes or Stop is set, calling Idle
// and reading what the child writes to Errors meanwhile.
TWait WaitFor(pid_t Pid, TClock::time_point Deadline, const std::function<void()>& Idle,
              const std::atomic<bool>* Stop, TErrorTail* Errors = nullptr) {
  auto Pause = std::chrono::microseconds(200);
  while (!HasEnded(Pid)) {
    if (TClock::now() >= Deadline) return TWait::Late;
    if (Stop && *Stop) return TWait::Stopped;
    if (Errors) Errors->Drain();
    if (Idle) Idle();
    std::this_thread::sleep_for(Pause);
    Pause = std::min(Pause * 2, std::chrono::microseconds(2000));
  }
  return TWait::Ended;
}

// A child that outlives its time is asked to stop, then made to, with all
// it started: its late output must never be taken for the next run's.
void Terminate(pid_t Pid, const std::function<void()>& Idle) {
  kill(-Pid, SIGTERM);
  WaitFor(Pid, TClock::now() + TerminationGrace, Idle, nullptr);
  kill(-Pid, SIGKILL);
  TProcessResult Ignored;
  Reap(Pid, Ignored);
}

int Start(const TProcessSpec& Spec, const TErrorTail* Errors, pid_t& Pid) {
  std::vector<std::string> ArgStrings{Spec.Program};
  ArgStrings.insert(ArgStrings.end(), Spec.Arguments.begin(), Spec.Arguments.end());
  std::vector<std::string> EnvStrings = Spec.Environment;
  const std::vector<char*> Argv = NullTerminated(ArgStrings);
  const std::vector<char*> Envp = NullTerminated(EnvStrings);
  return Spawn(Spec, Argv.data(), Envp.data(), Errors, Pid);
}

TProcessResult RunChild(const TProcessSpec& Spec, int TimeoutMs, const std::function<void()>& Idle,
                        const std::atomic<bool>* Stop) {
  TErrorTail Tail;
  TErrorTail* Errors = Spec.CaptureErrors ? &Tail : nullptr;
  if (Errors)
    if (const int Error = Tail.Open()) return {TProcessOutcome::NotStarted, Error};
  pid_t Pid = -1;
  const int Error = Start(Spec, Errors, Pid);
  if (Errors) Tail.CloseWriteEnd();
  if (Error) return {TProcessOutcome::NotStarted, Error};

  const TWait Wait =
      WaitFor(Pid, TClock::now() + std::chrono::milliseconds(TimeoutMs), Idle, Stop, Errors);
  if (Wait != TWait::Ended) {
    Terminate(Pid, Idle);
    return {Wait == TWait::Late ? TProcessOutcome::TimedOut : TProcessOutcome::Stopped, 0, -1};
  }
  TProcessResult Result{TProcessOutcome::Ended};
  Reap(Pid, Result);
  if (Errors) {
    Tail.Drain();
    Result.ErrorLine = Tail.LastLine();
  }
  return Result;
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

TChildProcess::TChildProcess(const TProcessSpec& Spec) {
  pid_t Pid = -1;
  FStartError = Start(Spec, nullptr, Pid);
  if (FStartError == 0) FPid = Pid;
}

TChildProcess::~TChildProcess() {
  if (FPid >= 0) Terminate(FPid, {});
}

TProcessResult TChildProcess::Wait(TClock::time_point Deadline, const std::function<void()>& Idle) {
  if (FPid < 0) return {TProcessOutcome::NotStarted, FStartError};
  const pid_t Pid = std::exchange(FPid, -1);
  if (WaitFor(Pid, Deadline, Idle, nullptr) != TWait::Ended) {
    Terminate(Pid, Idle);
    return {TProcessOutcome::TimedOut, 0, -1};
  }
  TProcessResult Result{TProcessOutcome::Ended};
  Reap(Pid, Result);
  return Result;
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
