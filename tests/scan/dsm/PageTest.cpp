/*
 * Runs a page reader against a scripted device and compares the lines that come out with the bytes
 * that went in. A test fills in the reader's fields, then ReadPage builds the page, waits for its
 * callback, notes state and line count, and drains lines until the result is something else. The
 * reader follows a fixed order: a false length if one is set, otherwise the data, then endless
 * filler, a hang or the end status. A hanging Read blocks until Cancel arrives from another
 * thread, hence the promise and the atomic count.
 */
#include "scan/dsm/SanePage.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellora::dsm {
namespace {

using TBytes = std::vector<uint8_t>;

// At 8 bits a grey pixel takes one byte, so bytes per line equal the width, with no padding. A
// Lines of -1 stands for a length the device does not know.
SANE_Parameters Grey(int Width, int Lines) {
  SANE_Parameters P{};
  P.format = SANE_FRAME_GRAY;
  P.last_frame = SANE_TRUE;
  P.depth = 8;
  P.pixels_per_line = Width;
  P.bytes_per_line = Width;
  P.lines = Lines;
  return P;
}

// The values run 1, 8, 15 and on, modulo 256. As 7 is odd, none repeats within 256 bytes, so a
// lost or swapped chunk shows in the comparison.
TBytes Counting(size_t Size) {
  TBytes Bytes(Size);
  for (size_t I = 0; I < Size; ++I) Bytes[I] = uint8_t(I * 7 + 1);
  return Bytes;
}

// A device that hands out Data in the given chunk sizes, then ends with End;
// or, when Endless, never ends; or, when it Hangs, waits until cancelled.
class TScriptedReader final : public TSaneReader {
public:
  SANE_Status StartStatus = SANE_STATUS_GOOD;
  SANE_Parameters Parameters{};
  TBytes Data;
  // Seven does not divide the ten-byte lines used below, so lines straddle reads: 7 bytes, then 3
  // from the next read, whose other 4 begin the second line.
  size_t ChunkSize = 7;
  SANE_Status End = SANE_STATUS_EOF;
  bool Endless = false;
  bool Hangs = false;
  SANE_Int LiesAboutLength = 0;

  SANE_Status Start() override { return StartStatus; }
  SANE_Status GetParameters(SANE_Parameters& P) override {
    P = Parameters;
    return SANE_STATUS_GOOD;
  }
  SANE_Status Read(SANE_Byte* Out, SANE_Int MaxLength, SANE_Int* Length) override {
    *Length = 0;
    if (LiesAboutLength) {
      *Length = MaxLength + LiesAboutLength;
      return SANE_STATUS_GOOD;
    }
    if (FPosition < Data.size()) {
      size_t Take = std::min({ChunkSize, size_t(MaxLength), Data.size() - FPosition});
      std::copy_n(Data.begin() + long(FPosition), Take, Out);
      FPosition += Take;
      *Length = SANE_Int(Take);
      return SANE_STATUS_GOOD;
    }
    if (Endless) {
      std::fill_n(Out, MaxLength, 0x55);
      *Length = MaxLength;
      return SANE_STATUS_GOOD;
    }
    if (Hangs) {
      // A promise gives out its future once, so one reader can hang in a single Read only.
      FCancel.get_future().wait();
      return SANE_STATUS_CANCELLED;
    }
    return End;
  }
  void Cancel() override {
    // Setting a promise twice throws, so the first cancel alone wakes Read and later ones are just
    // counted.
    if (FCancels++ == 0) FCancel.set_value();
  }
  bool Cancelled() const { return FCancels > 0; }
  int Cancels() const { return FCancels; }

private:
  size_t FPosition = 0;
  std::promise<void> FCancel;
  std::atomic<int> FCancels{0};
};

struct TOutcome {
  TPageState State;
  int Lines;
  TBytes Delivered;
  TLineResult Last;
};

TOutcome ReadPage(TScriptedReader& Reader, TSanePageLimits Limits) {
  // Declared before Page and so destroyed after it, because the callback refers to it. The
  // callback may run once per page: a second set_value would throw.
  std::promise<void> Left;
  TSanePage Page(Reader, Limits, [&] { Left.set_value(); });
  Left.get_future().wait();
  TOutcome Outcome{Page.State(), Page.Frame().Lines, {}, TLineResult::Stopped};
  TBytes Line;
  while ((Outcome.Last = Page.NextLine(Line)) == TLineResult::Line)
    Outcome.Delivered.insert(Outcome.Delivered.end(), Line.begin(), Line.end());
  return Outcome;
}

struct TPageCase {
  const char* Name;
  SANE_Parameters Parameters;
  size_t DataBytes;
  SANE_Status End;
  TPageState State;
  int Lines;
  size_t DeliveredBytes;
  TLineResult Last;
};

// Only whole lines are delivered: 35 bytes at 10 per line give 30, and the last 5 are dropped.
// Stopped marks a page short of its announced lines, End one that has them all, even if the device
// had more to send. With length -1 the data decides: 45 bytes make 4 lines, and no data makes the
// page Failed.
TEST(SanePage, DeliversWholeLinesAndStopsWhereTheDeviceDid) {
  const TPageCase Cases[] = {
      {"a whole page", Grey(10, 6), 60, SANE_STATUS_EOF, TPageState::Ready, 6, 60,
       TLineResult::End},
      {"stops mid-page", Grey(10, 6), 35, SANE_STATUS_EOF, TPageState::Ready, 6, 30,
       TLineResult::Stopped},
      {"fails mid-page", Grey(10, 6), 35, SANE_STATUS_IO_ERROR, TPageState::Ready, 6, 30,
       TLineResult::Stopped},
      {"jams before the first line", Grey(10, 6), 0, SANE_STATUS_JAMMED, TPageState::Ready, 6, 0,
       TLineResult::Stopped},
      {"more than it announced", Grey(10, 2), 60, SANE_STATUS_EOF, TPageState::Ready, 2, 20,
       TLineResult::End},
      {"unknown length", Grey(10, -1), 45, SANE_STATUS_EOF, TPageState::Ready, 4, 40,
       TLineResult::End},
      {"unknown length, nothing sent", Grey(10, -1), 0, SANE_STATUS_EOF, TPageState::Failed, 0, 0,
       TLineResult::Stopped},
  };
  for (const TPageCase& Case : Cases) {
    TScriptedReader Reader;
    Reader.Parameters = Case.Parameters;
    Reader.Data = Counting(Case.DataBytes);
    Reader.End = Case.End;
    TOutcome Outcome = ReadPage(Reader, {.QueueBytes = 16, .Stall = std::chrono::seconds(30)});
    EXPECT_EQ(Outcome.State, Case.State) << Case.Name;
    EXPECT_EQ(Outcome.Lines, Case.Lines) << Case.Name;
    EXPECT_EQ(Outcome.Delivered,
              TBytes(Reader.Data.begin(), Reader.Data.begin() + long(Case.DeliveredBytes)))
        << Case.Name;
    EXPECT_EQ(Outcome.Last, Case.Last) << Case.Name;
  }
}

TEST(SanePage, AStartThatFailsOrAFrameThatIsRefusedEndsThePage) {
  const std::pair<const char*, SANE_Status> Starts[] = {{"no paper", SANE_STATUS_NO_DOCS},
                                                        {"busy", SANE_STATUS_DEVICE_BUSY}};
  for (auto [Name, Status] : Starts) {
    TScriptedReader Reader;
    Reader.StartStatus = Status;
    EXPECT_EQ(ReadPage(Reader, {}).State, TPageState::Failed) << Name;
  }
  TScriptedReader Refused;
  Refused.Parameters = Grey(10, 0);
  EXPECT_EQ(ReadPage(Refused, {}).State, TPageState::Failed);
  // Start had succeeded before the frame was refused, so the device still has to be cancelled.
  EXPECT_TRUE(Refused.Cancelled());
}

TEST(SanePage, AHandScannerThatNeverStopsIsCutAtTheLimit) {
  TScriptedReader Reader;
  Reader.Parameters = Grey(10, -1);
  Reader.Endless = true;
  // 100 bytes at 10 per line leave 10 lines. The cut page counts as complete, so the last result
  // is End.
  TOutcome Outcome = ReadPage(Reader, {.UnknownLengthBytes = 100});
  EXPECT_EQ(Outcome.State, TPageState::Ready);
  EXPECT_EQ(Outcome.Lines, 10);
  EXPECT_EQ(Outcome.Last, TLineResult::End);
  EXPECT_TRUE(Reader.Cancelled());
}

TEST(SanePage, ALengthLargerThanTheBufferEndsThePage) {
  TScriptedReader Reader;
  Reader.Parameters = Grey(10, 6);
  Reader.LiesAboutLength = 1;
  TOutcome Outcome = ReadPage(Reader, {});
  EXPECT_TRUE(Outcome.Delivered.empty());
  EXPECT_EQ(Outcome.Last, TLineResult::Stopped);
}

TEST(SanePage, ADeviceThatGoesSilentIsCancelled) {
  TScriptedReader Reader;
  Reader.Parameters = Grey(10, 6);
  Reader.Data = Counting(20);
  Reader.Hangs = true;
  // Two lines arrive before the hang. Read returns only once the stall limit leads to a cancel.
  TOutcome Outcome = ReadPage(Reader, {.Stall = std::chrono::milliseconds(50)});
  EXPECT_EQ(Outcome.Delivered.size(), 20u);
  EXPECT_EQ(Outcome.Last, TLineResult::Stopped);
  EXPECT_TRUE(Reader.Cancelled());
}

// A device is cancelled once: a second cancel waits on a reader the first has ended.
TEST(SanePage, CancellingWhileTheDeviceWaitsReturnsAndCancelsOnce) {
  TScriptedReader Reader;
  Reader.Parameters = Grey(10, 6);
  Reader.Hangs = true;
  {
    std::promise<void> Left;
    TSanePageLimits Limits;
    Limits.StopGrace = std::chrono::milliseconds(20);
    TSanePage Page(Reader, Limits, [&] { Left.set_value(); });
    // The announced length lets the callback run although no byte has arrived.
    Left.get_future().wait();
    Page.Cancel();
    TBytes Line;
    EXPECT_EQ(Page.NextLine(Line), TLineResult::Stopped);
  }
  // Page is destroyed by now, so a cancel made by its destructor would be counted too.
  EXPECT_EQ(Reader.Cancels(), 1);
}

} // namespace
} // namespace vellora::dsm
