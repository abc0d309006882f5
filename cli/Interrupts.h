#pragma once
// SIGINT and SIGTERM taken by a command's own handler for as long as the
// command runs; the dispositions found are put back after it, so the engines
// a later command starts inherit the usual ones.

#include <csignal>

namespace vellora::cli {

class TInterruptHandler {
public:
  explicit TInterruptHandler(void (*Handler)(int)) {
    struct sigaction Action {};
    Action.sa_handler = Handler;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGINT, &Action, &FOldInt);
    sigaction(SIGTERM, &Action, &FOldTerm);
  }
  ~TInterruptHandler() {
    sigaction(SIGINT, &FOldInt, nullptr);
    sigaction(SIGTERM, &FOldTerm, nullptr);
  }
  TInterruptHandler(const TInterruptHandler&) = delete;
  TInterruptHandler& operator=(const TInterruptHandler&) = delete;

private:
  struct sigaction FOldInt {};
  struct sigaction FOldTerm {};
};

} // namespace vellora::cli
