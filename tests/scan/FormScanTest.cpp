// The scan dialog offscreen, with the scripted source manager behind it and
// scripted message boxes in front of it.

#include "scan/FormScan.h"

#include "imageio/ImageIO.h"
#include "scan/PageStrip.h"
#include "scan/TwainSource.h"
#include "tests/ocr/OcrTestSupport.h"
#include "tests/scan/ScriptedDsm.h"
#include "tests/support/FakeUi.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellora {
namespace {

using test::BilevelPage;
using test::TScriptedDsm;
using test::TScriptedPage;
using test::TTriplet;

constexpr int PageWidth = 64, PageHeight = 48;

// Only the reported resolution follows Dpi; the pixel size stays the same, so a saved width of 64
// is right at 200 and at 300.
TScriptedPage PageAt(int Dpi) {
  TScriptedPage Page = BilevelPage(PageWidth, PageHeight, 16);
  Page.Info.XResolution = ToFix32(Dpi);
  Page.Info.YResolution = ToFix32(Dpi);
  return Page;
}

// The one-value bytes a resolution is set with: the item type, then the fixed-point number.
std::vector<uint8_t> ResolutionSent(int Dpi) {
  // Low bytes come first: two for the type, two for the whole part and two for the fraction, here
  // zero. 300 is 0x012C and is sent as 2C 01 00 00.
  return {TWTY_FIX32, 0, uint8_t(Dpi & 0xFF), uint8_t(Dpi >> 8), 0, 0};
}

struct TSavedPage {
  int Pages = 0;
  int DpiX = 0, DpiY = 0;
  int BitsPerSample = 0;
  int Compression = 0;
  int Width = 0;
};

// Reads the file back with the program's own TIFF reader. The parameters and the bitmap are taken
// after LoadTiffPage, which fills them, and copied out because the reader ends with this function.
TSavedPage ReadSaved(const std::string& File) {
  TImageIO Reader;
  TSavedPage Saved;
  Saved.Pages = Reader.LoadTiffPage(File);
  Saved.DpiX = Reader.Params.DpiX();
  Saved.DpiY = Reader.Params.DpiY();
  Saved.BitsPerSample = Reader.Params.BitsPerSample;
  Saved.Compression = Reader.Params.TiffCompression;
  Saved.Width = Reader.Bitmap()->Width();
  return Saved;
}

// The next control that Tab moves to.
const QWidget* NextTabStop(const QWidget* From) {
  // Follows the focus chain past widgets that do not take Tab, and ends at From itself if no other
  // does. It goes by the focus policy alone, so unlike a real Tab press it also stops at hidden or
  // disabled controls.
  const QWidget* Next = From->nextInFocusChain();
  while (Next != From && !(Next->focusPolicy() & Qt::TabFocus)) Next = Next->nextInFocusChain();
  return Next;
}

std::string Text(const QLabel* Label) {
  return Label->text().toStdString();
}

// Puts a scripted source manager behind the dialog, recorded message boxes in front of it and a
// temporary folder of its own under TEMP. Tests change the script's fields between scans; a change
// stays until it is set back, also across the rounds of a loop. Dialogs are locals of the tests,
// so they are gone before the members they use.
class FormScanTest : public testing::Test {
protected:
  void SetUp() override {
    Dsm.Pages = {PageAt(200)};
    Dsm.Capabilities[ICAP_UNITS] = test::Uint16Enumeration({TWUN_INCHES}, 0, 0);
  }

  // Each call makes a new, visible dialog, so the later isVisible checks tell whether a scan or a
  // button closed it. Passing other folders changes where the source manager library is looked
  // for.
  std::unique_ptr<TFormScan> Create(std::vector<std::string> Folders = {VELLORA_FAKE_DSM_DIR}) {
    auto Form = std::make_unique<TFormScan>(&Messages, std::move(Folders));
    Form->show();
    return Form;
  }

  // Scan pressed; the page, if any, arrives through the hidden window.
  void Scan(TFormScan& Form) {
    // The handler is called directly, and the events it leads to are then served in a fixed number
    // of rounds. A scanner that never reports a page therefore ends the wait instead of hanging
    // the test.
    Form.Button2Click();
    for (int Round = 0; Round < 5; ++Round) QCoreApplication::processEvents();
  }

  std::string ScanFolder() const { return Temp / "Orvik/Scan"; }
  std::string Scanned() const { return ScanFolder() + "/RuviVuvi.tif"; }

  TTempDir Temp;
  // Declared after Temp because it is initialised from Temp's path.
  TEnvScope TempVariable{"TEMP", Temp.Path().c_str()};
  TScriptedDsm Dsm;
  TFakeMessageBoxes Messages;
};

TEST_F(FormScanTest, HasTheDesignedControls) {
  auto Form = Create();
  EXPECT_EQ(Form->windowTitle(), "Twain Scanning");
  EXPECT_EQ(Form->size(), QSize(300, 142));
  EXPECT_EQ(Form->selectScannerButton->geometry(), QRect(192, 64, 95, 25));
  EXPECT_EQ(Form->scanButton->geometry(), QRect(192, 100, 95, 29));
  EXPECT_EQ(Form->cancelButton->geometry(), QRect(12, 100, 83, 29));
  // The list starts at 188, below the dialog's height of 142, so it is out of sight at this size.
  EXPECT_EQ(Form->pageList->geometry(), QRect(4, 188, 349, 154));
  EXPECT_TRUE(Form->resolution200Button->isChecked());
  EXPECT_FALSE(Form->documentFeederBox->isChecked());
  EXPECT_TRUE(Form->addPagesHint->isHidden());
  EXPECT_EQ(Text(Form->pageCountLabel), "0 Page Document");
  EXPECT_TRUE(Form->scannerCaption->font().bold());
  const QWidget* Order[] = {
      Form->pageList,     Form->clearDocumentButton, Form->saveButton,
      Form->cancelButton, Form->documentFeederBox,   Form->selectScannerButton,
      Form->scanButton,   Form->resolution200Button, Form->resolution300Button};
  // Each neighbouring pair is compared, so a failure prints the position where the order breaks.
  // The step from the last control back to the first is not checked.
  for (size_t I = 1; I < std::size(Order); ++I) EXPECT_EQ(NextTabStop(Order[I - 1]), Order[I]) << I;
}

// The parts are named by their roles; their object names stay those of the
// form design, so that each can be traced there.
TEST_F(FormScanTest, EachPartKeepsTheObjectNameOfTheFormDesign) {
  auto Form = Create();
  const std::pair<const QObject*, const char*> Parts[] = {
      {Form->backgroundPanel, "Shape1"},
      {Form->scannerCaption, "Label1"},
      {Form->scannerName, "Label2"},
      {Form->pageCountLabel, "Label3"},
      {Form->addPagesHint, "Label4"},
      {Form->resolution200Button, "rad1"},
      {Form->resolution300Button, "RadioButton2"},
      {Form->selectScannerButton, "Button1"},
      {Form->scanButton, "Button2"},
      {Form->clearDocumentButton, "Button3"},
      {Form->saveButton, "Button4"},
      {Form->cancelButton, "Button5"},
      {Form->documentFeederBox, "CheckBox1"},
      {Form->pageList, "PageList1"},
  };
  for (const auto& [Part, Name] : Parts) {
    EXPECT_EQ(Part->objectName().toStdString(), Name);
    // The search by name must lead back to the same object, which also shows that no other child
    // is found first under that name.
    EXPECT_EQ(Form->findChild<QObject*>(Name), Part) << Name;
  }
}

TEST_F(FormScanTest, FirstScanUsesTheFirstListedSourceAndNamesIt) {
  auto Form = Create();
  // The name is there as soon as the dialog is made, before any scan.
  EXPECT_EQ(Text(Form->scannerName), "Scanner A");
  Scan(*Form);
  EXPECT_TRUE(Dsm.Saw({DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS}));
  EXPECT_EQ(ReadSaved(Scanned()).Pages, 1);
}

TEST_F(FormScanTest, SelectingASourceNamesItAndCancellingLeavesNone) {
  const struct {
    int UserSelect;
    int Selected;
    const char* Shown;
  } Cases[] = {{1, 1, "Scanner B"}, {-1, -1, ""}};
  // -1 plays a cancelled choice. A new dialog starts out naming Scanner A, so the empty name in
  // the second round comes from the cancelling.
  for (const auto& Case : Cases) {
    Dsm.UserSelect = Case.UserSelect;
    auto Form = Create();
    Form->Button1Click();
    EXPECT_EQ(Form->SelectedSource(), Case.Selected);
    EXPECT_EQ(Text(Form->scannerName), Case.Shown);
  }
}

// A cancelled selection does nothing; a source manager that lists no
// scanner says so.
TEST_F(FormScanTest, WithoutASourceScanScansNothing) {
  for (const bool Listed : {true, false}) {
    // The listed case has to run first, since the cleared list is not filled again. Clearing comes
    // before Create because the dialog names its source when it is made.
    if (!Listed) Dsm.Sources.clear();
    Dsm.UserSelect = -1;
    auto Form = Create();
    if (Listed) Form->Button1Click();
    EXPECT_EQ(Text(Form->scannerName), "") << Listed;
    // Forgets what creating the dialog and selecting a source called, so that the checks below
    // speak for the scan alone.
    Dsm.Calls.clear();
    Scan(*Form);
    EXPECT_FALSE(Dsm.Saw({DG_CONTROL, DAT_IDENTITY, MSG_OPENDS})) << Listed;
    EXPECT_FALSE(Dsm.Saw({DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS})) << Listed;
    EXPECT_TRUE(Form->isVisible()) << Listed;
    if (Listed) {
      EXPECT_TRUE(Messages.Shown.empty());
    } else {
      // One message in total is enough to check, because the round before must have left the list
      // empty.
      ASSERT_EQ(Messages.Shown.size(), 1u);
      EXPECT_EQ(Messages.Shown[0].Text, "No scanner was found");
    }
    EXPECT_FALSE(Exists(Scanned())) << Listed;
  }
}

TEST_F(FormScanTest, CancelOrCloseDisablesTheSourceSoThatTheNextScanWorks) {
  for (const bool ByCancel : {true, false}) {
    // The round before ends with a saved scan, which would defeat the check that no page has
    // arrived.
    std::filesystem::remove(Scanned());
    auto Form = Create();
    // The scanner never says that a page is ready.
    Dsm.EventMessage = MSG_NULL;
    Scan(*Form);
    ASSERT_FALSE(Exists(Scanned()));
    // With the earlier calls forgotten, a disabling call seen below must come from the cancel or
    // the close.
    Dsm.Calls.clear();
    if (ByCancel)
      Form->Button5Click();
    else
      Form->close();
    EXPECT_FALSE(Form->isVisible());
    EXPECT_TRUE(Dsm.Saw({DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS})) << ByCancel;
    // Pages are announced again, and the same dialog is reused: a source left enabled would get in
    // the way of this second scan. It also resets the script for the next round.
    Dsm.EventMessage = MSG_XFERREADY;
    Form->show();
    Scan(*Form);
    EXPECT_EQ(ReadSaved(Scanned()).Pages, 1) << ByCancel;
    EXPECT_TRUE(Messages.Shown.empty()) << ByCancel;
  }
}

// A scanner that stops mid-page, or one that cannot be opened or started,
// says so; the dialog stays for another try.
TEST_F(FormScanTest, AScanThatFailsSaysWhy) {
  // Each row breaks one step: reading the image information, enabling the source, or opening it.
  // In the first text, 1 is TWRC_FAILURE and 23 is TWCC_CHECKDEVICEONLINE.
  const struct {
    TW_UINT16 Open;
    TW_UINT16 Enable;
    TW_UINT16 ImageInfo;
    const char* Shown;
  } Cases[] = {
      {TWRC_SUCCESS, TWRC_SUCCESS, TWCC_CHECKDEVICEONLINE,
       "The scan failed: the scanner stopped answering (return code 1, condition 23)"},
      {TWRC_SUCCESS, TWRC_FAILURE, TWCC_SUCCESS, "The scanner could not be started"},
      {TWRC_FAILURE, TWRC_SUCCESS, TWCC_SUCCESS, "The scanner could not be opened"},
  };
  for (const auto& Case : Cases) {
    Messages.Shown.clear();
    // All three results are set in every round, so a failure from the row before does not carry
    // over.
    Dsm.OpenDsResult = Case.Open;
    Dsm.EnableResult = Case.Enable;
    Dsm.RefusedImageInfo = Case.ImageInfo;
    auto Form = Create();
    Scan(*Form);
    ASSERT_EQ(Messages.Shown.size(), 1u) << Case.Shown;
    EXPECT_EQ(Messages.Shown[0].Text, Case.Shown);
    EXPECT_TRUE(Form->isVisible()) << Case.Shown;
    EXPECT_FALSE(Exists(Scanned())) << Case.Shown;
  }
}

TEST_F(FormScanTest, EachScanSavesOneBilevelGroup4PageAtTheChosenResolutionAndCloses) {
  const struct {
    bool ThreeHundred;
    int Dpi;
  } Cases[] = {{false, 200}, {true, 300}, {false, 200}};
  // One dialog serves all three scans, and 200 comes back after 300 to show that the choice is
  // read anew each time. It closes after each scan, hence the show in every round.
  auto Form = Create();
  for (const auto& Case : Cases) {
    Dsm.Pages = {PageAt(Case.Dpi)};
    Form->show();
    (Case.ThreeHundred ? Form->resolution300Button : Form->resolution200Button)->setChecked(true);
    Scan(*Form);
    EXPECT_EQ(Dsm.SetValues[ICAP_XRESOLUTION], ResolutionSent(Case.Dpi)) << Case.Dpi;
    EXPECT_EQ(Dsm.SetValues[ICAP_YRESOLUTION], ResolutionSent(Case.Dpi)) << Case.Dpi;
    // The file name is the same in each round. A page count of 1 shows that the new scan replaces
    // the old document instead of being added to it, and the changing resolution shows that the
    // file is not a leftover.
    const TSavedPage Saved = ReadSaved(Scanned());
    EXPECT_EQ(Saved.Pages, 1) << Case.Dpi;
    EXPECT_EQ(Saved.DpiX, Case.Dpi);
    EXPECT_EQ(Saved.DpiY, Case.Dpi);
    EXPECT_EQ(Saved.BitsPerSample, 1);
    EXPECT_EQ(Saved.Compression, 4);
    EXPECT_EQ(Saved.Width, PageWidth);
    // Saving empties the list, so a later Cancel has nothing to ask about.
    EXPECT_EQ(Form->pageList->PageCount(), 0);
    EXPECT_EQ(Text(Form->pageCountLabel), "Document Saved");
    EXPECT_FALSE(Form->isVisible());
  }
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(FormScanTest, ARefusedFeederIsReportedAndClosesSourceAndManager) {
  // The source opens but refuses the feeder, so the scan must stop before enabling it and undo
  // what was done: source closed, manager closed, library unloaded. The dialog stays open for
  // another try.
  Dsm.RefusedCapabilities[CAP_FEEDERENABLED] = TWCC_CAPUNSUPPORTED;
  auto Form = Create();
  Form->documentFeederBox->setChecked(true);
  Scan(*Form);
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Text, "Load paper into your scanner's auto Feeder");
  EXPECT_FALSE(Dsm.Saw({DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS}));
  EXPECT_TRUE(Dsm.Saw({DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS}));
  EXPECT_TRUE(Dsm.Saw({DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM}));
  EXPECT_FALSE(Form->twainManager.SourceManagerLoaded());
  EXPECT_FALSE(Exists(Scanned()));
  EXPECT_TRUE(Form->isVisible());
}

TEST_F(FormScanTest, AnAcceptedFeederScansAsUsual) {
  auto Form = Create();
  Form->documentFeederBox->setChecked(true);
  Scan(*Form);
  // Checks that the feeder setting was sent, not which value it had.
  EXPECT_EQ(Dsm.SetValues.count(CAP_FEEDERENABLED), 1u);
  EXPECT_TRUE(Messages.Shown.empty());
  EXPECT_EQ(ReadSaved(Scanned()).Pages, 1);
  EXPECT_FALSE(Form->isVisible());
}

TEST_F(FormScanTest, WithoutTheLibraryScanSaysTheDriversAreMissing) {
  // A folder without the library makes loading fail. Creating the dialog and choosing a scanner
  // stay silent then; only Scan tells the user.
  TTempDir NoLibrary;
  auto Form = Create({NoLibrary.Path()});
  EXPECT_EQ(Text(Form->scannerName), "");
  Form->Button1Click();
  EXPECT_TRUE(Messages.Shown.empty());
  Scan(*Form);
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Text, " Twain drivers are not installed ");
}

TEST_F(FormScanTest, CancelAsksToSaveOnlyWhenThereArePages) {
  const struct {
    int Pages;
    std::deque<bool> Answers;
    size_t Questions;
    bool Saved;
  } Cases[] = {{0, {}, 0, false}, {1, {false}, 1, false}, {1, {true}, 1, true}};
  for (const auto& Case : Cases) {
    Messages.Asked.clear();
    Messages.ConfirmAnswers = Case.Answers;
    std::filesystem::remove(Scanned());
    auto Form = Create();
    for (int Page = 0; Page < Case.Pages; ++Page) {
      TRasterBitmap Bitmap;
      Bitmap.Allocate(8, 8, pf1bw);
      // The page goes into the list directly, since a finished scan saves its page and empties the
      // list again.
      Form->pageList->AppendPage(Bitmap);
    }
    Form->Button5Click();
    ASSERT_EQ(Messages.Asked.size(), Case.Questions) << Case.Pages;
    if (Case.Questions > 0) {
      EXPECT_EQ(Messages.Asked[0].Text, "Do you want to save this document before quiting");
      EXPECT_EQ(Messages.Asked[0].Caption, "Confirm");
    }
    EXPECT_EQ(Exists(Scanned()), Case.Saved);
    EXPECT_EQ(Form->pageList->PageCount(), 0);
    EXPECT_FALSE(Form->isVisible());
  }
}

TEST_F(FormScanTest, ClearDocumentRemovesThePagesOnlyOnOk) {
  for (bool Ok : {false, true}) {
    Messages.ConfirmAnswers = {Ok};
    auto Form = Create();
    TRasterBitmap Bitmap;
    Bitmap.Allocate(8, 8, pf1bw);
    Form->pageList->AppendPage(Bitmap);
    Form->Button3Click();
    // The questions of both rounds pile up in Asked, so the latest one is looked at.
    EXPECT_EQ(Messages.Asked.back().Text, "Clear this document, are you sure");
    EXPECT_EQ(Form->pageList->PageCount(), Ok ? 0 : 1);
  }
}

mode_t ModeOf(const std::string& Path) {
  // lstat looks at a link itself instead of its target. The mask drops the file type but keeps the
  // special bits, so a stray one would fail the comparison; a missing path gives 0, which matches
  // neither expected mode.
  struct stat Info {};
  return lstat(Path.c_str(), &Info) == 0 ? Info.st_mode & 07777 : 0;
}

// The page and the document are the user's alone, and the page goes once read.
TEST_F(FormScanTest, TheScanFilesAreKeptInAFolderOfTheUsersAlone) {
  auto Form = Create();
  EXPECT_EQ(Form->ScannedDocument(), Scanned());
  Scan(*Form);
  EXPECT_EQ(ReadSaved(Scanned()).Pages, 1);
  EXPECT_EQ(ModeOf(ScanFolder()), 0700u);
  EXPECT_EQ(ModeOf(Scanned()), 0600u);
  // The intermediate bitmap must be gone from the scan folder, and neither file may appear
  // directly under TEMP.
  EXPECT_FALSE(Exists(ScanFolder() + "/twain.bmp"));
  EXPECT_FALSE(Exists(Temp / "twain.bmp"));
  EXPECT_FALSE(Exists(Temp / "RuviVuvi.tif"));
}

// Links of someone else's at the old names in the shared folder, or a scan
// folder that others may write to, neither stop scanning nor are followed.
TEST_F(FormScanTest, WhatOthersLeaveInTheSharedFolderDoesNotStopScanning) {
  const std::string Target = Temp / "target";
  WriteText(Target, "untouched");
  for (const char* Name : {"RuviVuvi.tif", "twain.bmp"})
    ASSERT_EQ(symlink(Target.c_str(), (Temp / Name).c_str()), 0);
  std::filesystem::create_directories(ScanFolder());
  // The mode is set in a separate step because create_directories is subject to the umask. Others
  // can now write to the folder, so the dialog has to turn it down.
  ASSERT_EQ(chmod(ScanFolder().c_str(), 0777), 0);
  auto Form = Create();
  // The fallback carries the effective user id: user 1000 gets Orvik-1000/Scan. The dialog has
  // settled on it before any scan starts.
  const std::string Fallback = Temp / ("Orvik-" + std::to_string(geteuid()) + "/Scan");
  EXPECT_EQ(Form->ScanFolder(), Fallback);
  Scan(*Form);
  EXPECT_TRUE(Messages.Shown.empty());
  EXPECT_EQ(ReadSaved(Form->ScannedDocument()).Pages, 1);
  EXPECT_EQ(ModeOf(Form->ScannedDocument()), 0600u);
  // Writing through either link would have changed this text.
  EXPECT_EQ(ReadText(Target), "untouched");
  EXPECT_FALSE(Exists(ScanFolder() + "/RuviVuvi.tif"));
}

} // namespace
} // namespace vellora
