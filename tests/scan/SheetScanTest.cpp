// The one way a sheet is scanned, which the scan dialog and vellora-cli both
// take, against the scripted source manager.

#include "scan/SheetScan.h"

#include "scan/TwainManager.h"
#include "scan/TwainSource.h"
#include "tests/scan/ScriptedDsm.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace vellora {
namespace {

using namespace std::chrono_literals;
using test::TScriptedDsm;

// Accepts a page: the empty string reports no error, and the untouched flag lets the batch go on.
std::string KeepPage(TTwainBitmap&, bool&) {
  return {};
}

// Only the pages are scripted here. Unlike a test on a bare source, these leave opening the
// library, source manager and source to TSheetScan, since that order is part of what is tested.
class SheetScanTest : public testing::Test {
protected:
  void SetUp() override { Dsm.Pages = {test::BilevelPage(64, 48, 16)}; }

  bool HandlersGone() const {
    return !Manager->OnTwainAcquire && !Manager->OnAcquireError && !Manager->OnAcquireCancel &&
           !Manager->OnSourceDisable;
  }

  // Run does not hand out the source it used, so the whole list is searched. An empty list counts
  // as nothing enabled.
  bool AnySourceEnabled() const {
    const TPointerList& Sources = Manager->Sources();
    for (int Index = 0; Index < Sources.Count(); ++Index)
      if (Sources.Item(Index)->Enabled()) return true;
    return false;
  }

  // One Run, after which the sheet scan is gone as the command's is.
  TSheetOutcome Run(const TSheetPage& Page, std::chrono::milliseconds Limit = 1min,
                    TSheetSettings Settings = {}) {
    TSheetScan Sheet(*Manager);
    return Sheet.Run(0, Settings, Page, Limit);
  }

  TScriptedDsm Dsm;
  // Held by pointer so that a test can start over with a new manager. It comes after Dsm and is
  // destroyed first, while the script can still answer.
  std::unique_ptr<TTwainManager> Manager = std::make_unique<TTwainManager>();
};

TEST_F(SheetScanTest, AScannedPageIsSavedAndTheSourceLeftDisabled) {
  int Saved = 0;
  const TSheetOutcome Outcome = Run([&](TTwainBitmap&, bool&) {
    ++Saved;
    return std::string();
  });
  EXPECT_EQ(Outcome.Start, TSheetStart::Started);
  EXPECT_EQ(Outcome.PagesKept, 1) << Outcome.Why;
  EXPECT_EQ(Saved, 1);
  EXPECT_FALSE(AnySourceEnabled());
  EXPECT_TRUE(HandlersGone());
}

// The source stays enabled past the wait otherwise, and its disable handler
// later quits a loop that is gone.
TEST_F(SheetScanTest, AScannerThatDoesNotAnswerIsDisabledAndItsHandlersGoBeforeTheReturn) {
  // The wake-up is posted but announces no page, so the wait can end only by its limit, which is
  // cut to 20 ms below.
  Dsm.EventMessage = MSG_NULL;
  const TSheetOutcome Outcome = Run(KeepPage, 20ms);
  EXPECT_EQ(Outcome.PagesKept, 0);
  EXPECT_EQ(Outcome.Why, "the scanner did not answer");
  EXPECT_TRUE(Dsm.Saw({DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS}));
  EXPECT_FALSE(AnySourceEnabled());
  EXPECT_TRUE(HandlersGone());
}

TEST_F(SheetScanTest, AFailedPageSaysWhy) {
  // Enabling works and the page is announced; the failure comes when its image info is asked for,
  // and the reason is read back from the condition code.
  Dsm.RefusedImageInfo = TWCC_CHECKDEVICEONLINE;
  const TSheetOutcome Outcome = Run(KeepPage);
  EXPECT_EQ(Outcome.PagesKept, 0);
  EXPECT_EQ(Outcome.Why.rfind("the scanner stopped answering", 0), 0u) << Outcome.Why;
}

// An error out of the page's handler must not unwind through the window's
// event loop: it is the page's failure, and the batch ends.
TEST_F(SheetScanTest, APageHandlerThatThrowsKeepsThePageOutAndEndsTheBatch) {
  // Three pages, so that two are still pending when the first handler throws. The MSG_RESET
  // checked below shows that they were dropped rather than fetched.
  Dsm.Pages.assign(3, test::BilevelPage(64, 48, 16));
  const TSheetOutcome Outcome = Run(
      [](TTwainBitmap&, bool&) -> std::string { throw std::runtime_error("the disk is full"); });
  EXPECT_EQ(Outcome.PagesKept, 0);
  EXPECT_EQ(Outcome.Why, "the disk is full");
  EXPECT_TRUE(Dsm.Saw({DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET}));
  EXPECT_FALSE(AnySourceEnabled());
}

// A feeder batch is cut short once the pages asked for are kept.
TEST_F(SheetScanTest, TheBatchEndsAfterThePagesAskedFor) {
  // Both counts stay below the three pages in the feeder, so in each pass something is left over
  // for the reset to discard.
  for (const int Pages : {1, 2}) {
    Dsm.Pages.assign(3, test::BilevelPage(64, 48, 16));
    // Saw searches the whole log, so a reset left from the first pass would let the second pass
    // without one.
    Dsm.Calls.clear();
    Manager = std::make_unique<TTwainManager>();
    int Handed = 0;
    TSheetSettings Settings;
    Settings.UseFeeder = true;
    Settings.Pages = Pages;
    const TSheetOutcome Outcome = Run(
        [&](TTwainBitmap&, bool&) {
          ++Handed;
          return std::string();
        },
        1min, Settings);
    EXPECT_EQ(Outcome.PagesKept, Pages);
    EXPECT_EQ(Handed, Pages);
    EXPECT_TRUE(Dsm.Saw({DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET})) << Pages;
  }
}

// Each way a scan cannot start, as both callers tell it apart.
TEST_F(SheetScanTest, EachWayAScanCannotStartIsToldApart) {
  // A folder that does not exist holds no library.
  const std::string NoLibrary = std::filesystem::temp_directory_path() / "vellora-no-dsm-here";
  // The rows follow the order of the start sequence, and each one breaks a single step while the
  // steps before it succeed. Index -1 stands for a cancelled selection, and 7 lies past the
  // script's three sources.
  const struct {
    const char* Name;
    std::function<void(TScriptedDsm&)> Script;
    int Index;
    bool UseFeeder;
    bool WithLibrary;
    TSheetStart Expected;
  } Cases[] = {
      {"no library", [](TScriptedDsm&) {}, 0, false, false, TSheetStart::NoLibrary},
      {"source manager refused", [](TScriptedDsm& D) { D.OpenDsmResult = TWRC_FAILURE; }, 0, false,
       true, TSheetStart::NoSourceManager},
      {"nothing listed", [](TScriptedDsm& D) { D.Sources.clear(); }, 0, false, true,
       TSheetStart::NoScanner},
      {"a cancelled selection", [](TScriptedDsm&) {}, -1, false, true, TSheetStart::NoSuchScanner},
      {"past the list", [](TScriptedDsm&) {}, 7, false, true, TSheetStart::NoSuchScanner},
      {"source refused", [](TScriptedDsm& D) { D.OpenDsResult = TWRC_FAILURE; }, 0, false, true,
       TSheetStart::CannotOpen},
      {"feeder refused",
       [](TScriptedDsm& D) { D.RefusedCapabilities[CAP_FEEDERENABLED] = TWCC_CAPUNSUPPORTED; }, 0,
       true, true, TSheetStart::FeederRefused},
      {"enable refused", [](TScriptedDsm& D) { D.EnableResult = TWRC_FAILURE; }, 0, false, true,
       TSheetStart::CannotStart},
  };
  for (const auto& Case : Cases) {
    // Answers in place of the fixture's script while it lives.
    TScriptedDsm Script;
    Case.Script(Script);
    // The search folders decide whether a library is found; the script itself could answer in
    // either case. Built after Script and before Sheet, the manager outlives the sheet scan and is
    // gone before its script.
    TTwainManager Own(Case.WithLibrary ? TDsmLibrary::SearchFolders()
                                       : std::vector<std::string>{NoLibrary});
    TSheetScan Sheet(Own);
    TSheetSettings Settings;
    Settings.UseFeeder = Case.UseFeeder;
    bool Handed = false;
    TSheetHandlers Handlers;
    Handlers.Page = [&](TTwainBitmap&, bool&) {
      Handed = true;
      return std::string();
    };
    EXPECT_EQ(Sheet.Start(Case.Index, Settings, Handlers), Case.Expected) << Case.Name;
    EXPECT_FALSE(Sheet.Running()) << Case.Name;
    // An equality rather than a plain expectation: the enable call must be seen in the one case
    // where it is refused, and must not be reached in the others.
    EXPECT_EQ(Script.Saw({DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS}),
              Case.Expected == TSheetStart::CannotStart)
        << Case.Name;
    EXPECT_FALSE(Handed) << Case.Name;
    // The feeder is set on a source that is already open, so a refusal has to undo both the source
    // and the source manager.
    if (Case.Expected == TSheetStart::FeederRefused) {
      EXPECT_TRUE(Script.Saw({DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS}));
      EXPECT_FALSE(Own.SourceManagerLoaded());
    }
  }
}

TEST_F(SheetScanTest, TheSourceGetsTheFixedSettingsAndTheApplicationItsIdentity) {
  TSheetSettings Settings;
  Settings.Dpi = 300;
  Run(KeepPage, 1min, Settings);
  EXPECT_EQ(Manager->Info().ProductName(), "Orvik Quirestak");
  EXPECT_EQ(Manager->Info().Manufacturer(), "Orvik Software");
  EXPECT_EQ(Manager->Info().VersionInfo(), "V2.4");
  // A one-value container, low byte first: the item type in two bytes, then the whole part and the
  // fraction in two bytes each. 300 is 0x012C, so the whole part is stored as 44, 1 and the
  // fraction as 0, 0.
  const std::vector<uint8_t> Dpi300{TWTY_FIX32, 0, 300 & 0xFF, 300 >> 8, 0, 0};
  EXPECT_EQ(Dsm.SetValues[ICAP_XRESOLUTION], Dpi300);
  EXPECT_EQ(Dsm.SetValues[ICAP_YRESOLUTION], Dpi300);
  EXPECT_EQ(Dsm.SetValues[ICAP_PIXELTYPE], (std::vector<uint8_t>{TWTY_UINT16, 0, TWPT_BW, 0}));
  EXPECT_EQ(Dsm.SetValues[ICAP_BITDEPTH], (std::vector<uint8_t>{TWTY_UINT16, 0, 1, 0}));
  EXPECT_EQ(Dsm.SetValues[ICAP_UNITS], (std::vector<uint8_t>{TWTY_UINT16, 0, TWUN_INCHES, 0}));
  // Neither is sent with the default settings. count is used because operator[] would insert an
  // empty entry and hide the difference between never set and set to nothing.
  EXPECT_EQ(Dsm.SetValues.count(CAP_FEEDERENABLED), 0u);
  EXPECT_EQ(Dsm.SetValues.count(ICAP_XFERMECH), 0u);
}

} // namespace
} // namespace vellora
