// The main window's Scan command around a scripted dialog: what it deletes
// before the dialog and what it opens after it.

#include "app/MainWindow.h"
#include "tests/app/WindowTestFixture.h"
#include "tests/ocr/OcrTestSupport.h"

#include <QLabel>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vellora {
namespace {

// Each test starts on page 2 of the program folder's three-page test.tif. A document that was kept
// then reads "Page 2 of 3", while one opened anew reads page 1, so the indicator alone tells the
// two apart.
class ScanCommandTest : public TWindowTest {
protected:
  void SetUp() override {
    WriteProgramFolder();
    Window = std::make_unique<MainWindow>(TUi{Messages, Dialogs, Desktop}, Runner, Program.Path());
    Window->nextPage();
  }

  // Scan with a dialog that does What while it is shown.
  void Scan(const std::function<void()>& What) {
    // The command is installed on each call, so one test can scan several times with a different
    // dialog.
    Window->setScanCommand(What, Scanned());
    Window->scanAction->trigger();
  }

  std::string Scanned() const { return Temp / "RuviVuvi.tif"; }
  std::string Indicator() const { return Window->pageIndicator->text().toStdString(); }

  std::unique_ptr<MainWindow> Window;
};

TEST_F(ScanCommandTest, OpensTheScannedDocumentOnItsFirstPageAndNamesItInTheStatusBar) {
  const struct {
    int Pages;
    const char* Indicator;
  } Cases[] = {{1, "Page 1 of 1"}, {2, "Page 1 of 2"}};
  for (const auto& Case : Cases) {
    Scan([&] { WritePagesTiff(Scanned(), Case.Pages); });
    EXPECT_EQ(Indicator(), Case.Indicator);
    EXPECT_EQ(Window->State.DocumentFile, Scanned());
    EXPECT_EQ(Window->State.CurrentPage, 1);
    EXPECT_EQ(Window->pageIO.Params.TiffImageIndex, 0);
    EXPECT_EQ(Window->pageView->Shown().width(), 160);
    EXPECT_EQ(Window->statusText(), Scanned());
  }
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(ScanCommandTest, ADialogClosedWithoutSavingKeepsTheDocumentButNotTheOldScan) {
  WritePagesTiff(Scanned(), 1);
  bool OldScanGone = false;
  // Looked up while the dialog is shown: a check after Scan could not tell whether the file went
  // before the dialog or after it.
  Scan([&] { OldScanGone = !Exists(Scanned()); });
  EXPECT_TRUE(OldScanGone);
  EXPECT_EQ(Indicator(), "Page 2 of 3");
  EXPECT_EQ(Window->State.DocumentFile, Program / "test.tif");
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(ScanCommandTest, ALinkPlantedAtTheScannedNameIsRemovedNotFollowed) {
  const std::string Target = Temp / "elsewhere.tif";
  WritePagesTiff(Target, 2);
  ASSERT_EQ(symlink(Target.c_str(), Scanned().c_str()), 0);
  Scan([] {});
  EXPECT_FALSE(std::filesystem::is_symlink(Scanned()));
  // Deleting through the link would have lost this file, and opening through it would show "Page 1
  // of 2".
  EXPECT_TRUE(Exists(Target));
  EXPECT_EQ(Indicator(), "Page 2 of 3");
}

TEST_F(ScanCommandTest, WithoutADialogScanDoesNothing) {
  WritePagesTiff(Scanned(), 1);
  // Triggered without the Scan helper, so no command has been set; the old scan must then survive.
  Window->scanAction->trigger();
  EXPECT_TRUE(Exists(Scanned()));
  EXPECT_EQ(Indicator(), "Page 2 of 3");
}

} // namespace
} // namespace vellora
