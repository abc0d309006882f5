#include "cli/Report.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace vellora::cli {

namespace {

bool Printed = false;
// The first write error on standard output; later ones add nothing.
int OutputError = 0;

void KeepOutputError(int Error) {
  if (OutputError == 0) OutputError = Error ? Error : EIO;
}

// Caught rather than ignored: a caught signal is reset by exec, so the engine
// and every other program started from here still gets the usual SIGPIPE.
extern "C" void IgnoreBrokenPipe(int) {}

} // namespace

int Failed(const std::string& File, const std::string& Reason) {
  std::cerr << "vellora-cli: " << File << ": " << Reason << "\n";
  return ExitFailed;
}

// "Is a directory" speaks of the system, not of what the user gave.
int Failed(const EFileError& Error) {
  bool Folder = Error.Reason() == std::strerror(EISDIR);
  return Failed(Error.Path(), Folder ? "is a folder" : Error.Reason());
}

int UsageError(const std::string& Reason, std::string_view Usage) {
  std::cerr << "vellora-cli: " << Reason << "\n" << Usage;
  return ExitUsage;
}

std::string WhyNotLoaded(const TImageIO& IO, int Page) {
  if (!IO.Aborting && IO.Bitmap() && IO.Bitmap()->HasPixels()) return {};
  if (!IO.FailureReason().empty()) return IO.FailureReason();
  return Page > 1 ? "there is no page " + std::to_string(Page) : "it holds no image";
}

void KeepRunningWhenTheReaderLeaves() {
  struct sigaction Action {};
  Action.sa_handler = IgnoreBrokenPipe;
  Action.sa_flags = SA_RESTART;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGPIPE, &Action, nullptr);
}

void Print(std::string_view Text) {
  Printed = true;
  errno = 0;
  if (std::fwrite(Text.data(), 1, Text.size(), stdout) != Text.size()) KeepOutputError(errno);
}

// The last buffered bytes are written by the flush, and a file system may
// report a lost write only when the file is closed.
int CloseOutput(int Status) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) KeepOutputError(errno);
  if (Printed && close(STDOUT_FILENO) != 0 && errno != EINTR) KeepOutputError(errno);
  if (OutputError == 0) return Status;
  std::cerr << "vellora-cli: cannot write the output: " << std::strerror(OutputError) << "\n";
  return Status == ExitOk ? ExitFailed : Status;
}

} // namespace vellora::cli
