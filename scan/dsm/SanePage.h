#pragma once
// One page read from a SANE device in a worker thread into a bounded queue of
// lines, so that a slow scanner never blocks the application's window and a
// fast one never fills the memory.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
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

// The calls a page makes on its device; tests script them.
class TSaneReader {
public:
  virtual ~TSaneReader() = default;
  virtual SANE_Status Start() = 0;
  virtual SANE_Status GetParameters(SANE_Parameters& Parameters) = 0;
  virtual SANE_Status Read(SANE_Byte* Data, SANE_Int MaxLength, SANE_Int* Length) = 0;
  // May be called from another thread while Read waits.
  virtual void Cancel() = 0;
};

class TSaneHandleReader final : public TSaneReader {
public:
  explicit TSaneHandleReader(SANE_Handle Handle) : FHandle(Handle) {}
  SANE_Status Start() override { return sane_start(FHandle); }
  SANE_Status GetParameters(SANE_Parameters& Parameters) override {
    return sane_get_parameters(FHandle, &Parameters);
  }
  SANE_Status Read(SANE_Byte* Data, SANE_Int MaxLength, SANE_Int* Length) override {
    return sane_read(FHandle, Data, MaxLength, Length);
  }
  void Cancel() override { sane_cancel(FHandle); }

private:
  SANE_Handle FHandle;
};

struct TSanePageLimits {
  size_t QueueBytes = size_t(16) << 20;
  // A page of unknown length is read whole before it is offered; it ends here.
  size_t UnknownLengthBytes = size_t(256) << 20;
  // A device that sends nothing for this long has stopped.
  std::chrono::milliseconds Stall{60000};
  // How long a cancelled page waits for its read to return before it stops
  // the device from the window's thread.
  std::chrono::milliseconds StopGrace{2000};
};

enum class TPageState { Starting, Ready, Failed };
enum class TLineResult { Line, End, Stopped };

class TSanePage {
public:
  // OnReady runs once on the worker thread when the page leaves Starting.
  TSanePage(TSaneReader& Reader, TSanePageLimits Limits, std::function<void()> OnReady);
  ~TSanePage();
  TSanePage(const TSanePage&) = delete;
  TSanePage& operator=(const TSanePage&) = delete;

  TPageState State() const;
  // Waits, no longer than a stall, for the page to leave Starting.
  TPageState WaitStarted();
  SANE_Status Status() const;
  TSaneFrame Frame() const;
  // The next line of Frame().BytesPerLine bytes. Stopped when the device
  // ended, failed or stalled before Frame().Lines lines.
  TLineResult NextLine(std::vector<uint8_t>& Line);
  // Asks the worker to stop the device; a page that ended by itself is left alone.
  void Cancel();

private:
  void Run();
  bool StartFrame();
  void ReadLines();
  bool ConsumeChunk(const SANE_Byte* Data, size_t Size, std::vector<uint8_t>& Line);
  bool Push(std::vector<uint8_t>& Line);
  void Leave(TPageState State, SANE_Status Status);
  bool Cancelled() const;
  void StopDevice();

  TSaneReader& FReader;
  TSanePageLimits FLimits;
  std::function<void()> FOnReady;
  size_t FLineLimit = 0;
  size_t FReceived = 0;

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  TPageState FState = TPageState::Starting;
  SANE_Status FStatus = SANE_STATUS_GOOD;
  TSaneFrame FFrame;
  std::deque<std::vector<uint8_t>> FQueue;
  size_t FQueuedBytes = 0;
  size_t FDelivered = 0;
  bool FFinished = false;
  bool FCancelled = false;
  bool FDeviceStopped = false;
  std::thread FWorker;
};

} // namespace vellora::dsm
