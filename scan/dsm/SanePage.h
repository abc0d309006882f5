#pragma once
// One page read from a SANE device by a worker thread of its own, whole,
// before it is offered: a transfer then only copies lines that are already
// here, so the application's thread never waits on the device. A watchdog
// thread ends a page whose device goes silent, and a read that never returns
// is left behind rather than waited for.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sane/sane.h>
#include <thread>
#include <vector>

namespace vellora::dsm {

// A page's geometry as the device reported it, after checking.
struct TSaneFrame {
  bool Color = false;   // red, green, blue samples; else one grey sample
  int Depth = 0;        // bits per sample: 1, 8 or 16
  int Width = 0;        // pixels per line
  int BytesPerLine = 0; // as the device sends them, padding included
  int Lines = -1;       // -1 while a page of unknown length is being read
};

// Refuses what no line of ours can hold: frames sent one colour at a time,
// one-bit colour, widths and line lengths beyond any scanner.
std::optional<TSaneFrame> CheckFrame(const SANE_Parameters& Parameters);

// The calls a page makes on its device; tests script them. A page shares
// its reader with the threads that read it, so that a read left behind
// never finds its device gone.
class TSaneReader {
public:
  virtual ~TSaneReader() = default;
  virtual SANE_Status Start() = 0;
  virtual SANE_Status GetParameters(SANE_Parameters& Parameters) = 0;
  virtual SANE_Status Read(SANE_Byte* Data, SANE_Int MaxLength, SANE_Int* Length) = 0;
  // May be called from another thread while Read waits.
  virtual void Cancel() = 0;
};

struct TSanePageLimits {
  // A page whose lines would take more than this is refused before it is read.
  size_t PageBytes = size_t(1) << 30;
  // A page of unknown length ends here.
  size_t UnknownLengthBytes = size_t(256) << 20;
  // A device that sends nothing for this long has stopped.
  std::chrono::milliseconds Stall{60000};
  // How long a stopped page waits for its read to return before the device is
  // stopped from outside, and as long again before the read is left behind.
  std::chrono::milliseconds StopGrace{2000};
};

enum class TPageState { Reading, Ready, Failed };
enum class TLineResult { Line, End, Stopped };
// How a page's threads ended when it was stopped.
enum class TPageEnd { Joined, Abandoned };

class TSanePage {
public:
  // OnDone runs once, on a thread of the page's, when the page leaves Reading;
  // never after Stop.
  TSanePage(std::shared_ptr<TSaneReader> Reader, TSanePageLimits Limits,
            std::function<void()> OnDone);
  ~TSanePage();
  TSanePage(const TSanePage&) = delete;
  TSanePage& operator=(const TSanePage&) = delete;

  TPageState State() const;
  // Waits, no longer than a stall, for the page to leave Reading.
  TPageState WaitRead();
  // Why a page failed: the device's status, or that it went silent.
  SANE_Status Status() const;
  bool Stalled() const;
  TSaneFrame Frame() const;
  // The next line of Frame().BytesPerLine bytes; never waits. Stopped when
  // the device ended or failed before Frame().Lines lines.
  TLineResult NextLine(std::vector<uint8_t>& Line);
  // Asks the worker to stop the device; a page that ended by itself is left alone.
  void Cancel();
  // Cancels and waits, within the limits, for the page's threads; those still
  // inside the device then are left to end on their own.
  TPageEnd Stop();

  struct TShared;

private:
  std::shared_ptr<TShared> FShared;
  std::thread FWorker;
  std::thread FWatchdog;
  std::optional<TPageEnd> FEnd;
};

// Pages whose threads are still inside their device, abandoned ones included:
// SANE does not promise that other calls are safe beside them.
int RunningPageReads();

} // namespace vellora::dsm
