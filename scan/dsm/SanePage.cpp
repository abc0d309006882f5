/*
 * A worker thread pulls one page from the scanner in chunks, cuts the bytes into full lines and
 * queues them, while the consumer takes them out with NextLine. Both sides meet under FLock and
 * wake each other through FChanged; FLineLimit and FReceived belong to the worker alone. A page
 * leaves Starting once, to Ready or Failed, and FFinished is set last. Cancel only raises a flag;
 * the device itself is stopped by the worker or, after a grace period, by the destructor.
 */
#include "scan/dsm/SanePage.h"

#include <algorithm>

namespace vellora::dsm {

namespace {

constexpr int MaxWidth = 100000;
constexpr int MaxLines = 1000000;
constexpr int MaxBytesPerLine = 16 << 20;
constexpr SANE_Int ChunkBytes = 64 << 10;
// What a device may still send after its last line before it is cut off.
constexpr size_t MaxTrailingBytes = size_t(1) << 20;

// Rounds up to whole bytes: 10 one-bit pixels need (10 + 7) / 8 = 2.
int64_t NeededBytes(const TSaneFrame& Frame) {
  int64_t Bits = int64_t(Frame.Width) * Frame.Depth * (Frame.Color ? 3 : 1);
  return (Bits + 7) / 8;
}

} // namespace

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
  // A longer line is taken as padded; a shorter one could not hold Width pixels.
  if (Frame.BytesPerLine < NeededBytes(Frame) || Frame.BytesPerLine > MaxBytesPerLine)
    return std::nullopt;
  // Zero lines are refused, while -1 passes through as a page of unknown length.
  if (Frame.Lines != -1 && (Frame.Lines < 1 || Frame.Lines > MaxLines)) return std::nullopt;
  return Frame;
}

TSanePage::TSanePage(TSaneReader& Reader, TSanePageLimits Limits, std::function<void()> OnReady)
    : FReader(Reader), FLimits(Limits), FOnReady(std::move(OnReady)) {
  // Started in the body, when every other member is initialised, because Run uses the lock and the
  // state at once.
  FWorker = std::thread([this] { Run(); });
}

TSanePage::~TSanePage() {
  Cancel();
  std::unique_lock Guard(FLock);
  // The worker gets StopGrace to see the flag and stop the device itself. FLock is released
  // afterwards because StopDevice takes it too.
  bool Ended = FChanged.wait_for(Guard, FLimits.StopGrace, [&] { return FFinished; });
  Guard.unlock();
  // A device that never returns from its read is stopped from here instead.
  if (!Ended) StopDevice();
  FWorker.join();
}

TPageState TSanePage::State() const {
  std::lock_guard Guard(FLock);
  return FState;
}

TPageState TSanePage::WaitStarted() {
  std::unique_lock Guard(FLock);
  // On a timeout the caller gets Failed, although FState stays Starting until the worker leaves
  // it.
  if (FChanged.wait_for(Guard, FLimits.Stall, [&] { return FState != TPageState::Starting; }))
    return FState;
  Guard.unlock();
  Cancel();
  return TPageState::Failed;
}

SANE_Status TSanePage::Status() const {
  std::lock_guard Guard(FLock);
  return FStatus;
}

TSaneFrame TSanePage::Frame() const {
  std::lock_guard Guard(FLock);
  return FFrame;
}

bool TSanePage::Cancelled() const {
  std::lock_guard Guard(FLock);
  return FCancelled;
}

void TSanePage::Cancel() {
  {
    std::lock_guard Guard(FLock);
    if (FFinished || FCancelled) return;
    FCancelled = true;
  }
  FChanged.notify_all();
}

// The worker stops the device between two reads: a cancel that meets a read
// ending by itself, or a second cancel, can wait forever in some backends.
void TSanePage::StopDevice() {
  {
    std::lock_guard Guard(FLock);
    // The worker and the destructor may both get here; the first one wins, so a page cancels its
    // reader at most once.
    if (FDeviceStopped) return;
    FDeviceStopped = true;
  }
  FReader.Cancel();
}

void TSanePage::Leave(TPageState State, SANE_Status Status) {
  {
    std::lock_guard Guard(FLock);
    // Only the first call counts, so Run can call again after the page was offered without
    // changing its outcome.
    if (FState != TPageState::Starting) return;
    FState = State;
    FStatus = Status;
  }
  FChanged.notify_all();
  // Runs without FLock held, so the callback may query the page.
  if (FOnReady) FOnReady();
}

void TSanePage::Run() {
  if (StartFrame()) {
    bool Known = Frame().Lines > 0;
    // A page of known length is offered before its first line, so the consumer drains the queue
    // during the scan. One of unknown length has to be counted first.
    if (Known) Leave(TPageState::Ready, SANE_STATUS_GOOD);
    ReadLines();
    if (!Known) {
      std::lock_guard Guard(FLock);
      FFrame.Lines = static_cast<int>(FReceived);
    }
    if (FReceived == 0) Leave(TPageState::Failed, SANE_STATUS_IO_ERROR);
    Leave(TPageState::Ready, SANE_STATUS_GOOD);
  }
  {
    std::lock_guard Guard(FLock);
    FFinished = true;
  }
  FChanged.notify_all();
}

bool TSanePage::StartFrame() {
  SANE_Status Status = FReader.Start();
  SANE_Parameters Parameters{};
  if (Status == SANE_STATUS_GOOD) Status = FReader.GetParameters(Parameters);
  if (Status != SANE_STATUS_GOOD) {
    Leave(TPageState::Failed, Status);
    return false;
  }
  std::optional<TSaneFrame> Checked = CheckFrame(Parameters);
  if (!Checked) {
    StopDevice();
    Leave(TPageState::Failed, SANE_STATUS_INVAL);
    return false;
  }
  // At 2480 bytes per line, 256 MiB allows 108240 lines; the division relies on CheckFrame having
  // refused lengths below 1.
  size_t UnknownLimit = std::max<size_t>(1, FLimits.UnknownLengthBytes / Checked->BytesPerLine);
  FLineLimit =
      Checked->Lines > 0 ? size_t(Checked->Lines) : std::min<size_t>(UnknownLimit, MaxLines);
  std::lock_guard Guard(FLock);
  FFrame = *Checked;
  return true;
}

void TSanePage::ReadLines() {
  std::vector<SANE_Byte> Chunk(ChunkBytes);
  std::vector<uint8_t> Line;
  size_t Trailing = 0;
  while (!Cancelled()) {
    SANE_Int Length = 0;
    SANE_Status Status = FReader.Read(Chunk.data(), ChunkBytes, &Length);
    // The normal end of a page also arrives as a status other than GOOD. Length is checked before
    // it serves as a size.
    if (Status != SANE_STATUS_GOOD || Length < 0 || Length > ChunkBytes) break;
    if (FReceived < FLineLimit) {
      if (!ConsumeChunk(Chunk.data(), size_t(Length), Line)) break;
      continue;
    }
    // Reading goes on after the last line so that the device can report its own end; these bytes
    // are dropped.
    Trailing += size_t(Length);
    if (Trailing > MaxTrailingBytes) break;
  }
  // The page is complete or the device has failed; either way it is stopped
  // unless it reached its end by itself.
  if (FReceived >= FLineLimit && Trailing <= MaxTrailingBytes) return;
  StopDevice();
}

// Line keeps an unfinished line between chunks. With 100000 bytes per line, a first chunk of 65536
// leaves 34464 to take from the second. A line still incomplete when reading ends is never queued.
bool TSanePage::ConsumeChunk(const SANE_Byte* Data, size_t Size, std::vector<uint8_t>& Line) {
  size_t BytesPerLine = size_t(Frame().BytesPerLine);
  while (Size > 0 && FReceived < FLineLimit) {
    size_t Take = std::min(Size, BytesPerLine - Line.size());
    Line.insert(Line.end(), Data, Data + Take);
    Data += Take;
    Size -= Take;
    if (Line.size() == BytesPerLine && !Push(Line)) return false;
  }
  return true;
}

bool TSanePage::Push(std::vector<uint8_t>& Line) {
  std::unique_lock Guard(FLock);
  // An empty queue admits even a line larger than QueueBytes, or the worker would wait forever. A
  // page of unknown length is not held back, since nobody takes its lines yet.
  FChanged.wait(Guard, [&] {
    return FCancelled || FQueue.empty() || FQueuedBytes + Line.size() <= FLimits.QueueBytes ||
           FFrame.Lines < 0;
  });
  if (FCancelled) return false;
  FQueuedBytes += Line.size();
  FQueue.push_back(std::move(Line));
  // A moved-from vector has unspecified contents; ConsumeChunk needs it empty.
  Line.clear();
  ++FReceived;
  Guard.unlock();
  FChanged.notify_all();
  return true;
}

TLineResult TSanePage::NextLine(std::vector<uint8_t>& Line) {
  std::unique_lock Guard(FLock);
  if (FState != TPageState::Ready) return TLineResult::Stopped;
  if (FDelivered >= size_t(FFrame.Lines)) return TLineResult::End;
  bool Arrived = FChanged.wait_for(Guard, FLimits.Stall,
                                   [&] { return !FQueue.empty() || FFinished || FCancelled; });
  // Lines already queued are still delivered after a cancel or an early end. An empty queue after
  // a timeout means a stall, and Cancel needs FLock released first.
  if (FQueue.empty()) {
    Guard.unlock();
    if (!Arrived) Cancel();
    return TLineResult::Stopped;
  }
  Line = std::move(FQueue.front());
  FQueue.pop_front();
  FQueuedBytes -= Line.size();
  ++FDelivered;
  Guard.unlock();
  // Wakes a worker that waits in Push for room.
  FChanged.notify_all();
  return TLineResult::Line;
}

} // namespace vellora::dsm
