/*
 * Reads one page into a queue of whole lines on a worker thread, while a watchdog thread looks for
 * silence and for reads that do not return. Both threads and the page object share one state
 * block, so it lives until the last of them lets go. The worker checks the frame, cuts the
 * device's chunks into lines and then moves the state from Reading to Ready or Failed; the first
 * such move wins and runs the callback. Lines can be taken out only once the state is Ready.
 * Stopping removes the callback, cancels, and then joins the threads or leaves them behind.
 */
#include "scan/dsm/SanePage.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <dlfcn.h>
#include <mutex>

namespace vellora::dsm {

namespace {

constexpr int MaxWidth = 100000;
constexpr int MaxLines = 1000000;
constexpr int MaxBytesPerLine = 16 << 20;
constexpr SANE_Int ChunkBytes = 64 << 10;
// What a device may still send after its last line before it is cut off.
constexpr size_t MaxTrailingBytes = size_t(1) << 20;

std::atomic<int> LivePages{0};

// Rounds up to whole bytes: 2550 one-bit grey pixels need 319 bytes, and 2550 pixels of 8-bit
// colour need 7650. The product is taken in 64 bits.
int64_t NeededBytes(const TSaneFrame& Frame) {
  int64_t Bits = int64_t(Frame.Width) * Frame.Depth * (Frame.Color ? 3 : 1);
  return (Bits + 7) / 8;
}

// A thread left inside a device runs code of this library: it must stay
// mapped when the application unloads the library.
void KeepThisLibraryLoaded() {
  // dladdr finds the library's path from the address of one of its functions. RTLD_NOLOAD then
  // loads nothing new and only lets RTLD_NODELETE be added to the copy already mapped.
  Dl_info Self{};
  if (dladdr(reinterpret_cast<void*>(&RunningPageReads), &Self) && Self.dli_fname)
    dlopen(Self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace

// Everything the page's threads touch; they share it with the page, so
// that a thread left behind outlives the page safely.
struct TSanePage::TShared {
  TShared(std::shared_ptr<TSaneReader> Reader, TSanePageLimits Limits, std::function<void()> OnDone)
      : Reader(std::move(Reader)), Limits(Limits), OnDone(std::move(OnDone)) {
    // Counted with the state block, not with the threads, so the count falls only when the page
    // and both threads have released it.
    ++LivePages;
  }
  ~TShared() { --LivePages; }

  const std::shared_ptr<TSaneReader> Reader;
  const TSanePageLimits Limits;
  // Held while OnDone runs, so that Stop can take the callback away for good.
  std::mutex CallbackLock;
  // Runs under CallbackLock, which is not recursive, so the callback must not call Stop on its own
  // page.
  std::function<void()> OnDone;

  // The worker's own.
  size_t LineLimit = 0;
  // Used by the worker without Lock. Other threads learn of lines through Queue and Frame, which
  // change under Lock.
  size_t Received = 0;

  // Guards the members below. Changed is signalled after the lock is released, when one of the
  // waited-for values has changed.
  mutable std::mutex Lock;
  std::condition_variable Changed;
  TPageState State = TPageState::Reading;
  SANE_Status Status = SANE_STATUS_GOOD;
  bool Stalled = false;
  TSaneFrame Frame;
  std::deque<std::vector<uint8_t>> Queue;
  size_t Delivered = 0;
  uint64_t Progress = 0;
  bool WorkerDone = false;
  bool WatchdogDone = false;
  bool Cancelled = false;
  bool DeviceStopped = false;
};

namespace {

using TShared = TSanePage::TShared;

bool IsCancelled(TShared& S) {
  std::lock_guard Guard(S.Lock);
  return S.Cancelled;
}

// Only sets the flag and wakes the watchdog. The worker sees it between two reads; if a read does
// not return, the watchdog stops the device after the grace period.
void CancelPage(TShared& S) {
  {
    std::lock_guard Guard(S.Lock);
    if (S.WorkerDone || S.Cancelled) return;
    S.Cancelled = true;
  }
  S.Changed.notify_all();
}

// The device is stopped once: a cancel that meets a read ending by itself,
// or a second cancel, can wait forever in some backends.
void StopDevice(TShared& S) {
  {
    std::lock_guard Guard(S.Lock);
    if (S.DeviceStopped) return;
    S.DeviceStopped = true;
  }
  // Called without Lock, because a backend may block here and the page's other methods still need
  // the lock.
  S.Reader->Cancel();
}

void Leave(TShared& S, TPageState State, SANE_Status Status, bool Stalled = false) {
  {
    std::lock_guard Guard(S.Lock);
    // The worker and the watchdog can both arrive here. The first one sets the outcome, and the
    // second changes nothing and runs no callback.
    if (S.State != TPageState::Reading) return;
    S.State = State;
    S.Status = Status;
    S.Stalled = Stalled;
  }
  S.Changed.notify_all();
  // The state is already published, so whoever the callback alerts no longer finds the page
  // Reading.
  std::lock_guard Guard(S.CallbackLock);
  if (S.OnDone) S.OnDone();
}

bool StartFrame(TShared& S) {
  SANE_Status Status = S.Reader->Start();
  SANE_Parameters Parameters{};
  if (Status == SANE_STATUS_GOOD) Status = S.Reader->GetParameters(Parameters);
  if (Status != SANE_STATUS_GOOD) {
    Leave(S, TPageState::Failed, Status);
    return false;
  }
  std::optional<TSaneFrame> Checked = CheckFrame(Parameters);
  const size_t BytesPerLine = Checked ? size_t(Checked->BytesPerLine) : 0;
  // Dividing the limit avoids an overflow in lines times bytes. With the default of 1 GiB and 7650
  // bytes per line, at most 140358 lines are accepted. CheckFrame has ensured that BytesPerLine is
  // at least 1.
  if (!Checked ||
      (Checked->Lines > 0 && size_t(Checked->Lines) > S.Limits.PageBytes / BytesPerLine)) {
    StopDevice(S);
    Leave(S, TPageState::Failed, Checked ? SANE_STATUS_NO_MEM : SANE_STATUS_INVAL);
    return false;
  }
  // With the default of 256 MiB and 7650 bytes per line, a page of unknown length ends after 35089
  // lines. The lower bound of 1 lets even a very long line through.
  size_t UnknownLimit = std::max<size_t>(1, S.Limits.UnknownLengthBytes / BytesPerLine);
  S.LineLimit =
      Checked->Lines > 0 ? size_t(Checked->Lines) : std::min<size_t>(UnknownLimit, MaxLines);
  std::lock_guard Guard(S.Lock);
  S.Frame = *Checked;
  return true;
}

void Push(TShared& S, std::vector<uint8_t>& Line) {
  std::lock_guard Guard(S.Lock);
  S.Queue.push_back(std::move(Line));
  Line.clear();
  ++S.Received;
}

// Line carries an unfinished line from one chunk to the next. With 7650 bytes per line, a chunk of
// 65536 gives 8 lines and leaves 4336 bytes, and the next chunk supplies the missing 3314. A line
// still unfinished when reading ends is never queued.
void ConsumeChunk(TShared& S, const SANE_Byte* Data, size_t Size, std::vector<uint8_t>& Line) {
  const size_t BytesPerLine = size_t(S.Frame.BytesPerLine);
  while (Size > 0 && S.Received < S.LineLimit) {
    size_t Take = std::min(Size, BytesPerLine - Line.size());
    Line.insert(Line.end(), Data, Data + Take);
    Data += Take;
    Size -= Take;
    if (Line.size() == BytesPerLine) Push(S, Line);
  }
}

void NoteProgress(TShared& S) {
  {
    std::lock_guard Guard(S.Lock);
    ++S.Progress;
  }
  S.Changed.notify_all();
}

// The last status the device gave: good while it was still sending.
SANE_Status ReadLines(TShared& S) {
  std::vector<SANE_Byte> Chunk(ChunkBytes);
  std::vector<uint8_t> Line;
  size_t Trailing = 0;
  SANE_Status Status = SANE_STATUS_GOOD;
  while (!IsCancelled(S)) {
    SANE_Int Length = 0;
    Status = S.Reader->Read(Chunk.data(), ChunkBytes, &Length);
    // The length is checked before use, as it comes from the backend and is about to become an
    // unsigned size.
    if (Status != SANE_STATUS_GOOD || Length < 0 || Length > ChunkBytes) break;
    // An empty read is no progress, so a device that keeps returning zero bytes still runs into
    // the stall.
    if (Length > 0) NoteProgress(S);
    if (S.Received < S.LineLimit) {
      ConsumeChunk(S, Chunk.data(), size_t(Length), Line);
      continue;
    }
    // All lines are in, but reading goes on so that the device can report its own end. What it
    // sends now is counted and thrown away.
    Trailing += size_t(Length);
    if (Trailing > MaxTrailingBytes) break;
  }
  // The page is complete or the device has failed; either way it is stopped
  // unless it reached its end by itself.
  if (S.Received < S.LineLimit || Trailing > MaxTrailingBytes) StopDevice(S);
  return Status;
}

void ReadPage(TShared& S) {
  if (!StartFrame(S)) return;
  const bool Known = S.Frame.Lines > 0;
  const SANE_Status Last = ReadLines(S);
  // The count of an unknown length is filled in before the page turns Ready, so NextLine can tell
  // the end. A reported length is kept: with 3300 lines reported and 2000 received, NextLine gives
  // 2000 lines and then Stopped.
  if (!Known) {
    std::lock_guard Guard(S.Lock);
    S.Frame.Lines = static_cast<int>(S.Received);
  }
  if (S.Received == 0) {
    // A failed page needs a status that says so; a good or end-of-file status without a single
    // line becomes an I/O error.
    const bool DeviceSaid = Last != SANE_STATUS_GOOD && Last != SANE_STATUS_EOF;
    Leave(S, TPageState::Failed, DeviceSaid ? Last : SANE_STATUS_IO_ERROR);
  }
  Leave(S, TPageState::Ready, SANE_STATUS_GOOD);
}

void RunWorker(const std::shared_ptr<TShared>& S) {
  ReadPage(*S);
  {
    std::lock_guard Guard(S->Lock);
    S->WorkerDone = true;
  }
  S->Changed.notify_all();
}

// Ends the page when the device sends nothing for a stall, and stops the
// device from outside when a stopped page's read does not return in time.
void Watch(TShared& S) {
  std::unique_lock Guard(S.Lock);
  uint64_t Seen = S.Progress;
  while (!S.WorkerDone && !S.Cancelled) {
    // Any progress restarts the wait, so the limit applies to silence and not to the time of the
    // whole page.
    if (S.Changed.wait_for(Guard, S.Limits.Stall,
                           [&] { return S.WorkerDone || S.Cancelled || S.Progress != Seen; })) {
      Seen = S.Progress;
      continue;
    }
    S.Cancelled = true;
    // Leave takes Lock itself, so it has to be free here. Cancelled is already set, which ends the
    // loop afterwards.
    Guard.unlock();
    Leave(S, TPageState::Failed, SANE_STATUS_IO_ERROR, true);
    Guard.lock();
  }
  if (S.WorkerDone) return;
  // Gives the worker time to notice the cancel by itself; stopping the device from this thread is
  // the last resort.
  if (S.Changed.wait_for(Guard, S.Limits.StopGrace, [&] { return S.WorkerDone; })) return;
  Guard.unlock();
  StopDevice(S);
}

void RunWatchdog(const std::shared_ptr<TShared>& S) {
  Watch(*S);
  {
    std::lock_guard Guard(S->Lock);
    S->WatchdogDone = true;
  }
  S->Changed.notify_all();
}

} // namespace

// A page that has been read but not yet destroyed counts too, since it still holds its state
// block.
int RunningPageReads() {
  return LivePages;
}

std::optional<TSaneFrame> CheckFrame(const SANE_Parameters& P) {
  TSaneFrame Frame;
  if (P.format != SANE_FRAME_GRAY && P.format != SANE_FRAME_RGB) return std::nullopt;
  Frame.Color = P.format == SANE_FRAME_RGB;
  Frame.Depth = P.depth;
  Frame.Width = P.pixels_per_line;
  Frame.BytesPerLine = P.bytes_per_line;
  Frame.Lines = P.lines;
  if (Frame.Depth != 1 && Frame.Depth != 8 && Frame.Depth != 16) return std::nullopt;
  if (Frame.Color && Frame.Depth == 1) return std::nullopt;
  if (Frame.Width < 1 || Frame.Width > MaxWidth) return std::nullopt;
  // Width and depth are checked before this, so the needed size is at least one byte and
  // BytesPerLine can be divided by later.
  if (Frame.BytesPerLine < NeededBytes(Frame) || Frame.BytesPerLine > MaxBytesPerLine)
    return std::nullopt;
  if (Frame.Lines != -1 && (Frame.Lines < 1 || Frame.Lines > MaxLines)) return std::nullopt;
  return Frame;
}

TSanePage::TSanePage(std::shared_ptr<TSaneReader> Reader, TSanePageLimits Limits,
                     std::function<void()> OnDone)
    : FShared(std::make_shared<TShared>(std::move(Reader), Limits, std::move(OnDone))) {
  // The threads capture the state block and not the page, so they can outlive it.
  FWorker = std::thread([S = FShared] { RunWorker(S); });
  FWatchdog = std::thread([S = FShared] { RunWatchdog(S); });
}

TSanePage::~TSanePage() {
  Stop();
}

TPageEnd TSanePage::Stop() {
  // The destructor calls Stop again after an explicit one; the stored result keeps the threads
  // from being joined twice.
  if (FEnd) return *FEnd;
  TShared& S = *FShared;
  {
    std::lock_guard Guard(S.CallbackLock);
    S.OnDone = nullptr;
  }
  Cancel();
  std::unique_lock Guard(S.Lock);
  // Twice the grace period: the watchdog uses the first to wait for the worker, and the second is
  // left for the stopped read to return.
  const bool Ended = S.Changed.wait_for(Guard, S.Limits.StopGrace * 2,
                                        [&] { return S.WorkerDone && S.WatchdogDone; });
  Guard.unlock();
  if (Ended) {
    FWorker.join();
    FWatchdog.join();
    FEnd = TPageEnd::Joined;
  } else {
    KeepThisLibraryLoaded();
    // A thread object destroyed while still joinable ends the process, so the threads must be
    // detached.
    FWorker.detach();
    FWatchdog.detach();
    FEnd = TPageEnd::Abandoned;
  }
  return *FEnd;
}

TPageState TSanePage::State() const {
  std::lock_guard Guard(FShared->Lock);
  return FShared->State;
}

TPageState TSanePage::WaitRead() {
  // Unlike the watchdog's wait, this limit covers the whole page: progress does not extend it. On
  // timeout the page is cancelled and Failed is returned, even if State still says Reading for a
  // moment.
  std::unique_lock Guard(FShared->Lock);
  if (FShared->Changed.wait_for(Guard, FShared->Limits.Stall,
                                [&] { return FShared->State != TPageState::Reading; }))
    return FShared->State;
  Guard.unlock();
  Cancel();
  return TPageState::Failed;
}

SANE_Status TSanePage::Status() const {
  std::lock_guard Guard(FShared->Lock);
  return FShared->Status;
}

bool TSanePage::Stalled() const {
  std::lock_guard Guard(FShared->Lock);
  return FShared->Stalled;
}

TSaneFrame TSanePage::Frame() const {
  std::lock_guard Guard(FShared->Lock);
  return FShared->Frame;
}

void TSanePage::Cancel() {
  CancelPage(*FShared);
}

TLineResult TSanePage::NextLine(std::vector<uint8_t>& Line) {
  std::lock_guard Guard(FShared->Lock);
  TShared& S = *FShared;
  if (S.State != TPageState::Ready) return TLineResult::Stopped;
  // An empty queue is the end only if all the lines in the frame were delivered; otherwise the
  // page was cut short.
  if (S.Queue.empty())
    return S.Delivered >= size_t(S.Frame.Lines) ? TLineResult::End : TLineResult::Stopped;
  Line = std::move(S.Queue.front());
  S.Queue.pop_front();
  ++S.Delivered;
  return TLineResult::Line;
}

} // namespace vellora::dsm
