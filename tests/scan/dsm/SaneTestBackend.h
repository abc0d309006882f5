#pragma once
// SANE's test backend as the scanner of the tests: a private configuration
// with two devices drawing a grid, and scanimage's picture of the same device
// to compare against.

#include "scan/Twain.h"
#include "scan/WindowHandle.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vellora::dsm {

// Points SANE and the user's configuration folder at private folders; call
// before the first MSG_OPENDSM of the process.
void InstallSaneTestBackend();
std::string ConfigHome();

// How often a reader thread of the backend asked to be cancelled
// asynchronously and was given cancellation points instead.
int AsynchronousCancelsRefused();

struct TPnm {
  int Width = 0;
  int Height = 0;
  size_t RowBytes = 0;
  std::vector<uint8_t> Pixels;
};

// scanimage's page for these arguments; none when scanimage is missing.
std::optional<TPnm> Scanimage(const std::string& Arguments);

// A window that records what sources post to it.
class TRecordingWindow {
public:
  TRecordingWindow();
  ~TRecordingWindow();
  TVelloraWindow* Handle() { return &FWindow; }
  // The next posted message; none when nothing comes within a generous wait.
  std::optional<TVelloraMessage> Next();

private:
  static void Record(TVelloraWindow* Window, uint32_t Message, uint64_t WParam, int64_t LParam);
  TVelloraWindow FWindow{VelloraWindowMagic, &Record};
  std::mutex FLock;
  std::condition_variable FPosted;
  std::deque<TVelloraMessage> FMessages;
};

} // namespace vellora::dsm
