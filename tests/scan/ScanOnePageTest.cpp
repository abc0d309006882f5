// One page without a window, as vellora-cli scans it, against the scripted
// source manager.

#include "scan/ScanSettings.h"
#include "scan/TwainManager.h"
#include "scan/TwainSource.h"
#include "tests/scan/ScriptedDsm.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace std::chrono_literals;
using test::TScriptedDsm;

// ScanOnePage takes a source that is already open, so the fixture loads the library, then the
// source manager, then the source. A failed assertion here keeps the test body from running on a
// half-open source.
class ScanOnePageTest : public testing::Test {
protected:
  void SetUp() override {
    Dsm.Pages = {test::BilevelPage(64, 48, 16)};
    ASSERT_TRUE(Manager.LoadTwainLibrary());
    Manager.SetSourceManagerLoaded(true);
    Source = Manager.GetSource(0);
    ASSERT_NE(Source, nullptr);
    Source->SetLoaded(true);
    ASSERT_TRUE(Source->Loaded());
  }

  bool HandlersGone() const {
    return !Manager.OnTwainAcquire && !Manager.OnAcquireError && !Manager.OnAcquireCancel &&
           !Manager.OnSourceDisable;
  }

  TScriptedDsm Dsm;
  // Declared after Dsm and so destroyed before it, which keeps the script installed for calls made
  // while the manager closes.
  TTwainManager Manager;
  TTwainSource* Source = nullptr;
};

TEST_F(ScanOnePageTest, AScannedPageIsSavedAndTheSourceLeftDisabled) {
  int Saved = 0;
  // The empty string returned by the handler means the page was stored without an error.
  const TScanOutcome Outcome = ScanOnePage(
      Manager, *Source,
      [&](const TTwainBitmap&) {
        ++Saved;
        return std::string();
      },
      1min);
  EXPECT_TRUE(Outcome.Saved) << Outcome.Why;
  EXPECT_EQ(Saved, 1);
  EXPECT_FALSE(Source->Enabled());
  EXPECT_TRUE(HandlersGone());
}

// The source stays enabled past the wait otherwise, and its disable handler
// later quits a loop that is gone.
TEST_F(ScanOnePageTest, AScannerThatDoesNotAnswerIsDisabledAndItsHandlersGoBeforeTheReturn) {
  // Enabling still succeeds and posts its wake-up, but the wake-up no longer announces a page, so
  // only the 20 ms limit can end the wait.
  Dsm.EventMessage = MSG_NULL;
  const TScanOutcome Outcome = ScanOnePage(
      Manager, *Source, [](const TTwainBitmap&) { return std::string(); }, 20ms);
  EXPECT_FALSE(Outcome.Saved);
  EXPECT_EQ(Outcome.Why, "the scanner did not answer");
  EXPECT_TRUE(Dsm.Saw({DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS}));
  EXPECT_FALSE(Source->Enabled());
  EXPECT_TRUE(HandlersGone());
}

TEST_F(ScanOnePageTest, AFailedPageSaysWhy) {
  Dsm.RefusedImageInfo = TWCC_CHECKDEVICEONLINE;
  const TScanOutcome Outcome = ScanOnePage(
      Manager, *Source, [](const TTwainBitmap&) { return std::string(); }, 1min);
  EXPECT_FALSE(Outcome.Saved);
  // With position 0, rfind can match only at the start, so this is a prefix test and the rest of
  // the text is not pinned.
  EXPECT_EQ(Outcome.Why.rfind("the scanner stopped answering", 0), 0u) << Outcome.Why;
}

} // namespace
} // namespace vellora
