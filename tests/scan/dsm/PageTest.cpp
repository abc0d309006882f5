/*
 * Runs TSanePage against a scripted device and checks what its caller gets: state, line count,
 * delivered bytes, status and how the lines ended. A test usually scripts a reader with Device and
 * hands it to ReadPage, which waits for the page's callback, notes the page's state and then
 * drains its lines into a TOutcome. The last two tests build the page themselves, since they call
 * Cancel or Stop while it still exists.
 */
#include "scan/dsm/SanePage.h"
#include "tests/scan/dsm/ScriptedReader.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vellora::dsm {
namespace {

using test::Counting;
using test::Grey;
using test::TBytes;
using test::TScriptedReader;

struct TOutcome {
  TPageState State;
  int Lines;
  TBytes Delivered;
  TLineResult Last;
  SANE_Status Status;
  bool Stalled;
  // The device had said its last word when the page was offered.
  bool EndedWhenOffered;
};

std::shared_ptr<TScriptedReader> Device(SANE_Parameters Parameters, size_t DataBytes = 0) {
  auto Reader = std::make_shared<TScriptedReader>();
  Reader->Parameters = Parameters;
  Reader->Data = Counting(DataBytes);
  return Reader;
}

TOutcome ReadPage(const std::shared_ptr<TScriptedReader>& Reader, TSanePageLimits Limits) {
  // Declared before Page and so destroyed after it: the callback refers to this promise.
  std::promise<bool> Left;
  // Ended is sampled inside the callback; asked later, a device that finished in the meantime
  // would hide a page offered too early.
  TSanePage Page(Reader, Limits, [&] { Left.set_value(Reader->Ended()); });
  const bool Ended = Left.get_future().get();
  // State and Lines are taken before any line is drained, so a page can be Ready here and still
  // end with Stopped.
  TOutcome Outcome{Page.State(),  Page.Frame().Lines, {},   TLineResult::Stopped,
                   Page.Status(), Page.Stalled(),     Ended};
  TBytes Line;
  while ((Outcome.Last = Page.NextLine(Line)) == TLineResult::Line)
    Outcome.Delivered.insert(Outcome.Delivered.end(), Line.begin(), Line.end());
  return Outcome;
}

// A silent device is noticed soon; a read that ends when cancelled has time to end.
constexpr TSanePageLimits Quick{.Stall = std::chrono::milliseconds(50),
                                .StopGrace = std::chrono::milliseconds(500)};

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

TEST(SanePage, DeliversWholeLinesAndStopsWhereTheDeviceDid) {
  // Only whole lines count: 35 bytes at 10 a line deliver 30, and the other 5 are dropped. With
  // six lines announced that is Stopped; with an unknown length, 45 bytes make a page of 4 lines
  // that ends normally.
  const TPageCase Cases[] = {
      {"a whole page", Grey(10, 6), 60, SANE_STATUS_EOF, TPageState::Ready, 6, 60,
       TLineResult::End},
      {"stops mid-page", Grey(10, 6), 35, SANE_STATUS_EOF, TPageState::Ready, 6, 30,
       TLineResult::Stopped},
      {"fails mid-page", Grey(10, 6), 35, SANE_STATUS_IO_ERROR, TPageState::Ready, 6, 30,
       TLineResult::Stopped},
      {"jams before the first line", Grey(10, 6), 0, SANE_STATUS_JAMMED, TPageState::Failed, 6, 0,
       TLineResult::Stopped},
      {"more than it announced", Grey(10, 2), 60, SANE_STATUS_EOF, TPageState::Ready, 2, 20,
       TLineResult::End},
      {"unknown length", Grey(10, -1), 45, SANE_STATUS_EOF, TPageState::Ready, 4, 40,
       TLineResult::End},
      {"unknown length, nothing sent", Grey(10, -1), 0, SANE_STATUS_EOF, TPageState::Failed, 0, 0,
       TLineResult::Stopped},
  };
  for (const TPageCase& Case : Cases) {
    auto Reader = Device(Case.Parameters, Case.DataBytes);
    Reader->End = Case.End;
    // The long stall keeps a slow machine from being taken for a silent device.
    TOutcome Outcome = ReadPage(Reader, {.Stall = std::chrono::seconds(30)});
    EXPECT_EQ(Outcome.State, Case.State) << Case.Name;
    EXPECT_EQ(Outcome.Lines, Case.Lines) << Case.Name;
    EXPECT_EQ(Outcome.Delivered,
              TBytes(Reader->Data.begin(), Reader->Data.begin() + long(Case.DeliveredBytes)))
        << Case.Name;
    EXPECT_EQ(Outcome.Last, Case.Last) << Case.Name;
  }
}

// A transfer only copies: nothing it asks for can still be on its way.
TEST(SanePage, APageIsOfferedOnlyOnceTheDeviceHasSentItWhole) {
  for (const int Lines : {6, -1}) {
    auto Reader = Device(Grey(10, Lines), 60);
    // Sixty bytes now take at least twenty reads, so a page offered after its first lines would
    // find the device not yet ended.
    Reader->ChunkSize = 3;
    TOutcome Outcome = ReadPage(Reader, {});
    EXPECT_TRUE(Outcome.EndedWhenOffered) << Lines;
    EXPECT_EQ(Outcome.Delivered.size(), 60u) << Lines;
  }
}

TEST(SanePage, AFailedPageCarriesTheDevicesReason) {
  auto Jammed = Device(Grey(10, 6));
  Jammed->End = SANE_STATUS_JAMMED;
  EXPECT_EQ(ReadPage(Jammed, {}).Status, SANE_STATUS_JAMMED);
  // The frame needs 10 * 6 = 60 bytes, one over the limit, so the page itself supplies the status.
  TOutcome TooLarge = ReadPage(Device(Grey(10, 6)), {.PageBytes = 59});
  EXPECT_EQ(TooLarge.State, TPageState::Failed);
  EXPECT_EQ(TooLarge.Status, SANE_STATUS_NO_MEM);
}

TEST(SanePage, AStartThatFailsOrAFrameThatIsRefusedEndsThePage) {
  const std::pair<const char*, SANE_Status> Starts[] = {{"no paper", SANE_STATUS_NO_DOCS},
                                                        {"busy", SANE_STATUS_DEVICE_BUSY}};
  for (auto [Name, Status] : Starts) {
    auto Reader = Device(Grey(10, 6));
    Reader->StartStatus = Status;
    TOutcome Outcome = ReadPage(Reader, {});
    EXPECT_EQ(Outcome.State, TPageState::Failed) << Name;
    EXPECT_EQ(Outcome.Status, Status) << Name;
  }
  // Zero lines is neither a length nor the -1 of an unknown one. The start succeeded, so the
  // device has to be cancelled as well.
  auto Refused = Device(Grey(10, 0));
  EXPECT_EQ(ReadPage(Refused, {}).State, TPageState::Failed);
  EXPECT_TRUE(Refused->Cancelled());
}

TEST(SanePage, AHandScannerThatNeverStopsIsCutAtTheLimit) {
  auto Reader = Device(Grey(10, -1));
  Reader->Endless = true;
  // 100 bytes at 10 a line give the 10 lines expected below; reaching this limit counts as a
  // normal end.
  TOutcome Outcome = ReadPage(Reader, {.UnknownLengthBytes = 100});
  EXPECT_EQ(Outcome.State, TPageState::Ready);
  EXPECT_EQ(Outcome.Lines, 10);
  EXPECT_EQ(Outcome.Last, TLineResult::End);
  EXPECT_TRUE(Reader->Cancelled());
}

TEST(SanePage, ALengthLargerThanTheBufferEndsThePage) {
  auto Reader = Device(Grey(10, 6));
  // The reader reports one byte more than it was asked for, with a good status and nothing
  // written.
  Reader->LiesAboutLength = 1;
  TOutcome Outcome = ReadPage(Reader, {});
  EXPECT_TRUE(Outcome.Delivered.empty());
  EXPECT_EQ(Outcome.Last, TLineResult::Stopped);
}

// Pages of known and of unknown length alike: nobody waits for the device.
TEST(SanePage, ADeviceThatGoesSilentFailsThePageAndIsCancelled) {
  for (const int Lines : {6, -1}) {
    auto Reader = Device(Grey(10, Lines), 20);
    Reader->Hangs = true;
    TOutcome Outcome = ReadPage(Reader, Quick);
    EXPECT_EQ(Outcome.State, TPageState::Failed) << Lines;
    EXPECT_TRUE(Outcome.Stalled) << Lines;
    // Two whole lines had arrived, yet a stalled page delivers none, unlike one whose device
    // reports an error mid-page.
    EXPECT_TRUE(Outcome.Delivered.empty()) << Lines;
    EXPECT_EQ(Outcome.Last, TLineResult::Stopped) << Lines;
    EXPECT_EQ(Reader->Cancels(), 1) << Lines;
  }
}

// A device is cancelled once: a second cancel waits on a reader the first has ended.
TEST(SanePage, CancellingWhileTheDeviceWaitsReturnsAndCancelsOnce) {
  auto Reader = Device(Grey(10, 6));
  Reader->Hangs = true;
  {
    TSanePage Page(Reader, {.StopGrace = std::chrono::milliseconds(500)}, nullptr);
    // The cancel may come before the read starts waiting; the reader's future stays ready once
    // set, so either order ends the read.
    Page.Cancel();
    TBytes Line;
    EXPECT_EQ(Page.NextLine(Line), TLineResult::Stopped);
    EXPECT_EQ(Page.Stop(), TPageEnd::Joined);
  }
  // Checked after the block, so a cancel from the page's destructor would be counted too.
  EXPECT_EQ(Reader->Cancels(), 1);
}

// A backend that ignores the cancel keeps its read: the page lets it go, and
// what the read still touches stays alive until it returns.
TEST(SanePage, AReadThatNeverReturnsIsLeftBehindWithWhatItTouches) {
  // Compared as a difference, so reads already running do not matter.
  const int Before = RunningPageReads();
  auto Reader = Device(Grey(10, 6), 20);
  Reader->IgnoresCancel = true;
  std::weak_ptr<TScriptedReader> Watched = Reader;
  std::atomic<int> Offered{0};
  {
    std::promise<void> Left;
    TSanePage Page(Reader, Quick, [&] {
      // A second set_value would throw, so only the first call sets the promise; the count is
      // checked below.
      if (Offered++ == 0) Left.set_value();
    });
    Left.get_future().wait();
    EXPECT_TRUE(Page.Stalled());
    EXPECT_EQ(Page.Stop(), TPageEnd::Abandoned);
  }
  EXPECT_EQ(Offered, 1);
  EXPECT_TRUE(Reader->Cancelled());
  EXPECT_EQ(RunningPageReads(), Before + 1);
  // The reference outlives the test's own pointer because the stuck read still owns the reader,
  // which the assertion confirms before it is used.
  TScriptedReader& Stuck = *Reader;
  Reader.reset();
  ASSERT_FALSE(Watched.expired());
  Stuck.Release();
  while (!Watched.expired()) std::this_thread::yield();
  while (RunningPageReads() != Before) std::this_thread::yield();
}

} // namespace
} // namespace vellora::dsm
