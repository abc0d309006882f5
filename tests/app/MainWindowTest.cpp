// The window's handlers driven through scripted dialogs, message boxes and
// desktop, on documents and engine folders made for each test.

#include "app/MainWindow.h"

#include "ocr/OcrRun.h"
#include "platform/FileError.h"
#include "platform/QtUi.h"
#include "tests/app/WindowTestFixture.h"
#include "tests/imageio/pdf/HandMadePdf.h"
#include "tests/ocr/OcrTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTextCursor>
#include <QToolButton>
#include <QUrl>
#include <QWindow>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellora {
namespace {

// Files that open but hold no page a reader can decode.
void WriteUnreadable(const std::string& File) {
  // Without a slash rfind returns npos, and npos + 1 wraps to 0, so a bare name is taken whole.
  // The name then selects the bytes to write; a name matching none of the branches writes no file
  // at all.
  const std::string Name = File.substr(File.rfind('/') + 1);
  // The length 8 is given because the bytes contain NULs, at the first of which a plain C string
  // would end. The last four bytes, the offset of the first directory, are zero, so the header
  // leads to no page.
  if (Name == "first-ifd-at-zero.tif") WriteText(File, std::string("II*\0\0\0\0\0", 8));
  // The little-endian offset a0 86 01 00 is 0x000186A0, or 100000, far beyond the end of this
  // 8-byte file.
  if (Name == "first-ifd-past-end.tif") WriteText(File, std::string("II*\0\xa0\x86\x01\0", 8));
  if (Name == "book.PDF") WriteText(File, "%PDF-1.4 not an image");
  // The header's numbers agree with each other, so the zero width is what stands out: the pixel
  // data starts at 0x36 = 54, which is 14 + 40 header bytes, and the file size is 0x46 = 70, which
  // is 54 plus the 16 bytes of pixels.
  if (Name == "width-zero.bmp") {
    // File header, then a 40-byte info header of width 0, height 1, 24 bits.
    std::string Bmp("BM\x46\0\0\0\0\0\0\0\x36\0\0\0"
                    "\x28\0\0\0\0\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0"
                    "\x10\0\0\0\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0",
                    54);
    // Sixteen zero bytes follow the 54 header bytes, matching the image size 0x10 in the info
    // header and bringing the file to the 70 bytes it declares.
    WriteText(File, Bmp + std::string(16, '\0'));
  }
}

// The image layer's own words for why page Page of File cannot be shown,
// read as the window reads it: through the format its content names.
std::string ReasonFor(const std::string& File, int Page) {
  // A fresh reader is used for each call, so no reason is carried over from another file. The
  // tests compare the window's message with this result instead of a fixed text, so rewording a
  // reason in the image layer does not break them; they check separately that the reason is not
  // empty.
  TImageIO Reader;
  Reader.ReadDocumentParams(File, Page);
  Reader.LoadDocumentPage(File, Page);
  return Reader.FailureReason();
}

// Each name is also a key of WriteUnreadable. A name added here needs a branch there, or the file
// would not exist and the test would meet a missing file instead of an unreadable one.
const char* const UnreadableNames[] = {"first-ifd-at-zero.tif", "first-ifd-past-end.tif",
                                       "width-zero.bmp", "book.PDF"};

// The fixture adds documents and engine data to what TWindowTest supplies. The fakes Messages,
// Dialogs, Desktop and Runner belong to the fixture, not to a window, so what they recorded piles
// up over several Create calls in one test unless the test resets them.
class MainWindowTest : public TWindowTest {
protected:
  // This has to run before Create, because the window reads the program folder, copies the
  // engine's files and loads its first document while it is being built. The configs folder and
  // the .hidden file are bait: they sit in the language folder and must not be copied to the work
  // folder.
  void SetUp() override {
    WriteProgramFolder();
    std::filesystem::create_directories(Program / "ocr/tessdata/configs");
    WriteText(Program / "ocr/tessdata/deu.traineddata", "deu");
    WriteText(Program / "ocr/tessdata/.hidden", "dot");
    std::filesystem::create_directories(Temp.Path());
    // The pages are 160, 168 and 176 pixels wide, 8 more for each page, so the width of the shown
    // image tells which page is really on screen.
    WritePagesTiff(Documents / "three.tif", 3);
  }

  // With no FirstDocument the window opens the program folder's test.tif. The window gets the
  // fixture's fakes, so questions and dialogs are answered from the queues a test has filled; a
  // file dialog with no queued answer counts as cancelled.
  std::unique_ptr<MainWindow> Create(const std::string& FirstDocument = {}) {
    return std::make_unique<MainWindow>(TUi{Messages, Dialogs, Desktop}, Runner, Program.Path(),
                                        FirstDocument);
  }

  std::string Indicator(const MainWindow& Window) {
    return Window.pageIndicator->text().toStdString();
  }
  // This is checked next to the indicator because the two can differ: the label is only text,
  // while the width comes from the image the view holds.
  int ShownWidth(const MainWindow& Window) { return Window.pageView->Shown().width(); }

  TTempDir Documents;
};

TEST_F(MainWindowTest, StartsOnTheFirstPageOfTheStartImage) {
  auto Window = Create();
  EXPECT_EQ(Indicator(*Window), "Page 1 of 3");
  EXPECT_EQ(Window->statusText(), Program / "test.tif");
  EXPECT_EQ(Window->State.DocumentFile, Program / "test.tif");
  EXPECT_EQ(Window->State.OcrLanguage, "eng");
  EXPECT_EQ(Window->State.WorkFolder, Temp / "Orvik/OCR");
  EXPECT_EQ(ShownWidth(*Window), 160);
  EXPECT_TRUE(Messages.Shown.empty());
  EXPECT_EQ(Window->windowTitle(), "Orvik Vellora");
  EXPECT_EQ(Window->size(), QSize(795, 580));
  EXPECT_TRUE(Window->busyLabel->isHidden());
  // The language folder holds deu.traineddata, but German is already one of the six fixed entries,
  // so it adds no seventh; neither do the configs folder and the .hidden file.
  EXPECT_EQ(Window->languageBox->count(), 6);
}

// Makes Folder the process's current folder for one scope.
class TCurrentFolderScope {
public:
  // The old folder is saved in the initialiser list, before the body changes it. If the change
  // throws, the destructor does not run, and nothing needs restoring.
  explicit TCurrentFolderScope(const std::string& Folder)
      : FSaved(std::filesystem::current_path()) {
    std::filesystem::current_path(Folder);
  }
  // Restoring in the destructor also covers a test that leaves early through a failed ASSERT, so
  // later tests do not inherit the folder.
  ~TCurrentFolderScope() { std::filesystem::current_path(FSaved); }
  // A copy would restore the folder a second time, at a moment when another scope may have changed
  // it.
  TCurrentFolderScope(const TCurrentFolderScope&) = delete;
  TCurrentFolderScope& operator=(const TCurrentFolderScope&) = delete;

private:
  std::filesystem::path FSaved;
};

TEST_F(MainWindowTest, AFileNamedOnTheCommandLineIsShownInPlaceOfTheStartImage) {
  WritePagesTiff(Documents / "two.tif", 2, 5);
  // The folder must exist because the system resolves "./sub/../two.tif" by walking through sub,
  // even though the path leaves it again at once.
  std::filesystem::create_directories(Documents / "sub");
  // The expected name is built from the canonical folder because the window is to report one
  // absolute path for all three spellings, and the temporary folder itself may be reached through
  // a symbolic link.
  const std::string Expected = std::filesystem::canonical(Documents.Path()) / "two.tif";
  // This changes the folder of the whole process, so it lasts for the loop. As a local it is
  // destroyed before the fixture's Documents folder, so the process has left that folder by the
  // time it is removed.
  TCurrentFolderScope InDocuments(Documents.Path());
  for (const std::string& Name :
       {Documents / "two.tif", std::string("two.tif"), std::string("./sub/../two.tif")}) {
    auto Window = Create(Name);
    EXPECT_EQ(Window->State.DocumentFile, Expected) << Name;
    EXPECT_EQ(Window->statusText(), Expected) << Name;
    EXPECT_EQ(Indicator(*Window), "Page 1 of 2") << Name;
    EXPECT_EQ(ShownWidth(*Window), 160) << Name;
    EXPECT_TRUE(Messages.Shown.empty()) << Name;
  }
}

TEST_F(MainWindowTest, ACommandLineFileThatCannotBeShownLeavesTheWindowEmpty) {
  WriteUnreadable(Documents / "first-ifd-at-zero.tif");
  struct TCase {
    std::string File;
    std::string Message; // beginning of the one message shown
    std::string Status;
  };
  // The two failures differ in the status line: a file that does not exist leaves its name there,
  // while one that exists but cannot be read leaves the line empty. The first message's wording is
  // not fixed here, so its expected beginning is empty.
  const TCase Cases[] = {{Documents / "gone.tif", "", Documents / "gone.tif"},
                         {Documents / "first-ifd-at-zero.tif",
                          "Cannot open \"" + (Documents / "first-ifd-at-zero.tif") + "\": ", ""}};
  for (const TCase& Case : Cases) {
    // Messages outlives the windows, so the box from the previous case has to go before the count
    // of one can mean this case.
    Messages.Shown.clear();
    auto Window = Create(Case.File);
    ASSERT_EQ(Messages.Shown.size(), 1u) << Case.File;
    EXPECT_NE(Messages.Shown[0].Text.find(Case.File), std::string::npos) << Case.File;
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix. For an empty Message it holds for any text, and the check above, that the text names
    // the file, does the work.
    EXPECT_EQ(Messages.Shown[0].Text.rfind(Case.Message, 0), 0u) << Messages.Shown[0].Text;
    EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Critical);
    EXPECT_EQ(Window->statusText(), Case.Status) << Case.File;
    EXPECT_TRUE(Window->pageView->Shown().isNull()) << Case.File;
    EXPECT_EQ(Window->State.PageCount, 0) << Case.File;
    // With no document the count in State is 0, yet the label reads as if there were one page;
    // both are checked so that the internal 0 does not reach the user.
    EXPECT_EQ(Indicator(*Window), "Page 1 of 1") << Case.File;
    EXPECT_EQ(Window->State.WorkFolder, Temp / "Orvik/OCR") << Case.File;
  }
}

TEST_F(MainWindowTest, EachMenuItemAndItsToolButtonShareOneCommand) {
  auto Window = Create();
  int Scans = 0;
  // The scan command is supplied from outside, so the test can hand in a counter in place of a
  // scanner.
  Window->setScanCommand([&] { ++Scans; }, Temp / "RuviVuvi.tif");
  int Clears = 0;
  // A change counts only when it leaves the pane empty, so the setPlainText("text") before each
  // run is not taken for a clear. The counter runs over all cases: it must still be 0 when the
  // last case begins, which also shows that the other commands did not empty the pane.
  QObject::connect(Window->textPane, &QPlainTextEdit::textChanged, [&] {
    if (Window->textPane->toPlainText().isEmpty()) ++Clears;
  });
  // Runs returns how often the command's effect has happened so far, read from whichever fake or
  // counter records it. Triggered, by contrast, counts the action's own signal, so a button that
  // did the work without going through the action would be noticed.
  struct TCase {
    QAction* Action;
    QToolButton* Button;
    std::function<size_t()> Runs;
  };
  const TCase Cases[] = {
      {Window->openAction, Window->openButton, [&] { return Dialogs.OpenSpecs.size(); }},
      {Window->scanAction, Window->scanButton, [&] { return size_t(Scans); }},
      {Window->saveTextAction, Window->saveTextButton, [&] { return Dialogs.SaveSpecs.size(); }},
      {Window->startOcrAction, Window->startOcrButton, [&] { return Runner.Requests.size(); }},
      {Window->clearTextAction, Window->clearTextButton, [&] { return size_t(Clears); }}};
  for (const TCase& Case : Cases) {
    const QString Name = Case.Action->text();
    const QList<QObject*> Shown = Case.Action->associatedObjects();
    EXPECT_TRUE(std::any_of(Shown.begin(), Shown.end(), [](QObject* Item) {
      return qobject_cast<QMenu*>(Item);
    })) << Name.toStdString();
    // Triggered lives for one case, while the action lives as long as the window. The lambda holds
    // it by reference, which is why the connection is cut at the end of each pass.
    int Triggered = 0;
    const auto Counter =
        QObject::connect(Case.Action, &QAction::triggered, [&Triggered] { ++Triggered; });
    // Run 1 uses the button and run 2 the menu action. After run 1 both counts must be 1 and after
    // run 2 both must be 2, so a command wired twice, or a button with a connection of its own,
    // fails at once.
    for (int Run = 1; Run <= 2; ++Run) {
      // The text is set again each time because saving refuses an empty pane, and because the
      // first clear has just emptied it: a second clear needs something to remove.
      Window->textPane->setPlainText("text");
      if (Run == 1)
        Case.Button->click();
      else
        Case.Action->trigger();
      EXPECT_EQ(Triggered, Run) << Name.toStdString();
      EXPECT_EQ(Case.Runs(), size_t(Run)) << Name.toStdString();
    }
    QObject::disconnect(Counter);
  }
}

TEST_F(MainWindowTest, ProvisionsThePrivateWorkFolderWithoutDotEntries) {
  auto Window = Create();
  const std::string Work = Temp / "Orvik/OCR";
  // The parent, the work folder and its tessdata are each checked, since access to a folder also
  // depends on the folders above it. The mask 0777 drops the file type bits from st_mode, leaving
  // the permissions to compare with owner-only access.
  for (const std::string& Folder : {Temp / "Orvik", Work, Work + "/tessdata"}) {
    struct stat Info;
    ASSERT_EQ(stat(Folder.c_str(), &Info), 0) << Folder;
    EXPECT_EQ(Info.st_mode & 0777, 0700u) << Folder;
  }
  EXPECT_EQ(ReadText(Work + "/tesseract"), "#!/bin/sh\n");
  EXPECT_EQ(access((Work + "/tesseract").c_str(), X_OK), 0);
  EXPECT_EQ(ReadText(Work + "/tessdata/eng.traineddata"), "eng");
  EXPECT_EQ(ReadText(Work + "/tessdata/deu.traineddata"), "deu");
  EXPECT_FALSE(Exists(Work + "/tessdata/.hidden"));
  EXPECT_FALSE(Exists(Work + "/tessdata/configs"));

  // A second start copies over the old copies and says nothing.
  WriteText(Program / "ocr/tessdata/eng.traineddata", "eng, newer");
  // The new window is fully built before the assignment destroys the old one, so this second start
  // also runs while the first window still exists.
  Window = Create();
  EXPECT_EQ(ReadText(Work + "/tessdata/eng.traineddata"), "eng, newer");
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(MainWindowTest, RefusesToCopyIntoAWorkFolderOthersCanChange) {
  std::filesystem::create_directories(Temp / "Orvik/OCR");
  // The mode is set by chmod rather than at creation because the process's umask would take bits
  // away from a new folder. World-writable Orvik means others could swap the OCR folder inside it,
  // and the window must then copy nothing.
  chmod((Temp / "Orvik").c_str(), 0777);
  auto Window = Create();
  EXPECT_FALSE(Exists(Temp / "Orvik/OCR/tesseract"));
}

TEST_F(MainWindowTest, TempIsTrimmedAndFallsBackToTmpdir) {
  struct TCase {
    const char* Temp;
    std::string Expected;
  };
  TTempDir Fallback;
  // Kept in a named string because Cases stores only its c_str() pointer, which has to stay valid
  // through the loop.
  const std::string Trailing = Temp.Path() + " ";
  // An unset TEMP and one of blanks only both give way to TMPDIR. A real path with a trailing
  // blank is used with the blank removed, not passed over.
  const TCase Cases[] = {{nullptr, Fallback / "Orvik/OCR"},
                         {"   ", Fallback / "Orvik/OCR"},
                         {Trailing.c_str(), Temp / "Orvik/OCR"}};
  TEnvScope TmpDir("TMPDIR", Fallback.Path().c_str());
  for (const TCase& Case : Cases) {
    // The variable is set before Create, since the work folder is chosen while the window is
    // built, and it is restored at the end of each pass.
    TEnvScope Variable("TEMP", Case.Temp);
    auto Window = Create();
    // The null pointer of the unset case must not be streamed as a C string, so a word takes its
    // place in the failure text.
    EXPECT_EQ(Window->State.WorkFolder, Case.Expected) << (Case.Temp ? Case.Temp : "(unset)");
    EXPECT_TRUE(Exists(Case.Expected + "/tesseract"));
  }
}

TEST_F(MainWindowTest, MissingStartImageShowsOneErrorThenAnEmptyWindow) {
  // SetUp has already written the program folder, so the start image is taken away here, before
  // the window looks for it.
  std::filesystem::remove(Program / "test.tif");
  auto Window = Create();
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Caption, "Vellora");
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Critical);
  EXPECT_NE(Messages.Shown[0].Text.find(Program / "test.tif"), std::string::npos);
  EXPECT_EQ(Indicator(*Window), "Page 1 of 1");
  EXPECT_EQ(Window->State.PageCount, 0);
  EXPECT_TRUE(Window->pageView->Shown().isNull());
  EXPECT_EQ(Window->State.WorkFolder, Temp / "Orvik/OCR");
}

TEST_F(MainWindowTest, PagesThroughAThreePageDocument) {
  // The start image has three pages as well, so with it in place "Page 1 of 3" could not show that
  // the new document was counted. Without it the window starts at "Page 1 of 1".
  std::filesystem::remove(Program / "test.tif");
  auto Window = Create();
  Dialogs.Answers.push_back(Documents / "three.tif");
  Window->openButton->click();
  EXPECT_EQ(Window->statusText(), Documents / "three.tif");

  struct TStep {
    QToolButton* Button;
    const char* Indicator;
    int Width;
  };
  // The null button in the first step checks the state right after opening. The repeated presses
  // at both ends must leave the page as it is: next on page 3 stays at 176 pixels, previous on
  // page 1 at 160.
  const TStep Steps[] = {{nullptr, "Page 1 of 3", 160},
                         {Window->nextPageButton, "Page 2 of 3", 168},
                         {Window->nextPageButton, "Page 3 of 3", 176},
                         {Window->nextPageButton, "Page 3 of 3", 176},
                         {Window->previousPageButton, "Page 2 of 3", 168},
                         {Window->previousPageButton, "Page 1 of 3", 160},
                         {Window->previousPageButton, "Page 1 of 3", 160}};
  for (const TStep& Step : Steps) {
    if (Step.Button) Step.Button->click();
    EXPECT_EQ(Indicator(*Window), Step.Indicator);
    EXPECT_EQ(ShownWidth(*Window), Step.Width) << Step.Indicator;
  }
}

TEST_F(MainWindowTest, FirstAndLastPageGoToTheEndsOfTheDocument) {
  auto Window = Create();
  Dialogs.Answers.push_back(Documents / "three.tif");
  Window->openButton->click();
  const struct {
    QAction* Command;
    const char* Indicator;
  } Steps[] = {{Window->lastPageAction, "Page 3 of 3"},
               {Window->lastPageAction, "Page 3 of 3"},
               {Window->firstPageAction, "Page 1 of 3"},
               {Window->firstPageAction, "Page 1 of 3"}};
  for (const auto& Step : Steps) {
    Step.Command->trigger();
    EXPECT_EQ(Indicator(*Window), Step.Indicator);
  }
}

TEST_F(MainWindowTest, AChosenLanguageGivesTheFocusToThePage) {
  auto Window = Create();
  Window->languageBox->setFocus();
  Window->languageBox->setCurrentIndex(2);
  // Qt emits activated only when the user picks an entry, not for setCurrentIndex, so the test
  // emits it by hand. The index change selects the language; the activation is what moves the
  // focus to the page.
  emit Window->languageBox->activated(2);
  EXPECT_EQ(Window->focusWidget(), Window->pageView);
  EXPECT_EQ(Window->State.OcrLanguage, "ita");
}

TEST_F(MainWindowTest, TabLeavesTheTextPaneAndCtrlTabTypesATab) {
  auto Window = Create();
  Window->textPane->setPlainText("ab");
  // setPlainText leaves the cursor at the start, where the tab would be typed before "ab" instead
  // of after it.
  Window->textPane->moveCursor(QTextCursor::End);
  Window->textPane->setFocus();
  QKeyEvent CtrlTab(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier, "\t");
  QApplication::sendEvent(Window->textPane, &CtrlTab);
  EXPECT_EQ(Window->textPane->toPlainText(), "ab\t");
  QKeyEvent Tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
  // The same key without Ctrl must leave the text at "ab" and one tab, and move the focus to
  // another widget. Both are checked, since a pane that merely ignored Tab would pass the first
  // check alone.
  QApplication::sendEvent(Window->textPane, &Tab);
  EXPECT_EQ(Window->textPane->toPlainText(), "ab\t");
  EXPECT_NE(Window->focusWidget(), Window->textPane);
}

TEST_F(MainWindowTest, SaveTextStartsBesideTheDocumentUnderItsName) {
  auto Window = Create();
  // The copy has a name of its own, so the suggested scan-0042.txt can only come from the opened
  // document and not from the default Document.txt.
  std::filesystem::copy_file(Documents / "three.tif", Documents / "scan-0042.tif");
  Dialogs.Answers.push_back(Documents / "scan-0042.tif");
  Window->openButton->click();
  Window->textPane->setPlainText("text");
  Window->saveTextAction->trigger();
  ASSERT_EQ(Dialogs.SaveSpecs.size(), 1u);
  EXPECT_EQ(Dialogs.SaveSpecs[0].FileName, "scan-0042.txt");
  EXPECT_EQ(Dialogs.SaveSpecs[0].InitialFolder, Documents.Path());
}

TEST_F(MainWindowTest, TheOpenDialogStartsBesideTheDocumentThenWhereTheLastOneWasOpened) {
  TTempDir Elsewhere;
  std::filesystem::copy_file(Documents / "three.tif", Elsewhere / "other.tif");
  auto Window = Create(Documents / "three.tif");
  Dialogs.Answers.push_back(Elsewhere / "other.tif");
  // Just one answer is queued: the first dialog opens the file elsewhere and the second is
  // cancelled. Each records its starting folder as it is shown, so the second reveals where the
  // first choice moved it.
  Window->openAction->trigger();
  Window->openAction->trigger();
  ASSERT_EQ(Dialogs.OpenSpecs.size(), 2u);
  EXPECT_EQ(Dialogs.OpenSpecs[0].InitialFolder, Documents.Path());
  EXPECT_EQ(Dialogs.OpenSpecs[1].InitialFolder, Elsewhere.Path());

  // A window showing the start image suggests no folder, although that document too lies in one:
  // the rule applies to documents the user named, not to the one the program brought.
  auto StartImage = Create();
  StartImage->openAction->trigger();
  EXPECT_EQ(Dialogs.OpenSpecs.back().InitialFolder, "") << "the program's folder is not the user's";
}

TEST_F(MainWindowTest, LongLinesWrapInTheTextPane) {
  auto Window = Create();
  // The window must be shown and its events processed before the pane has its real width; without
  // a layout the scroll range would say nothing. The 400 words make one line of 2000 characters,
  // so a maximum of 0 means that it wrapped.
  Window->show();
  Window->textPane->setPlainText(QString("word ").repeated(400));
  QCoreApplication::processEvents();
  EXPECT_EQ(Window->textPane->horizontalScrollBar()->maximum(), 0);
}

TEST_F(MainWindowTest, CancelledOpenChangesNothing) {
  auto Window = Create();
  Window->openButton->click();
  Window->openAction->trigger();
  EXPECT_EQ(Dialogs.OpenSpecs.size(), 2u);
  EXPECT_EQ(Window->statusText(), Program / "test.tif");
  EXPECT_EQ(Window->State.DocumentFile, Program / "test.tif");
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(MainWindowTest, AFileWithoutAReadablePageIsReportedAndThePreviousDocumentStays) {
  auto Window = Create();
  Dialogs.Answers.push_back(Documents / "three.tif");
  Window->openButton->click();
  // The window is moved to page 2 first, so that keeping the page can be told from going back to
  // page 1: after each failure the indicator must still say 2 and the width still be 168.
  Window->nextPageButton->click();
  for (const char* Name : UnreadableNames) {
    const std::string File = Documents / Name;
    WriteUnreadable(File);
    Messages.Shown.clear();
    Dialogs.Answers.push_back(File);
    Window->openButton->click();

    ASSERT_EQ(Messages.Shown.size(), 1u) << Name;
    // The expected reason is read from the same file on disk. Checking that it is not empty keeps
    // the comparison below from passing on a message that ends after the colon.
    const std::string Reason = ReasonFor(File, 1);
    EXPECT_FALSE(Reason.empty()) << Name;
    EXPECT_EQ(Messages.Shown[0].Text, "Cannot open \"" + File + "\": " + Reason);
    EXPECT_EQ(Messages.Shown[0].Caption, "Vellora");
    EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Critical);
    EXPECT_EQ(Window->statusText(), Documents / "three.tif") << Name;
    EXPECT_EQ(Window->State.DocumentFile, Documents / "three.tif") << Name;
    EXPECT_EQ(Window->State.CurrentPage, 2) << Name;
    EXPECT_EQ(Window->State.PageCount, 3) << Name;
    EXPECT_EQ(Indicator(*Window), "Page 2 of 3") << Name;
    EXPECT_EQ(ShownWidth(*Window), 168) << Name;
  }
  // The document in place still pages on.
  Window->nextPageButton->click();
  EXPECT_EQ(Indicator(*Window), "Page 3 of 3");
  EXPECT_EQ(ShownWidth(*Window), 176);
}

TEST_F(MainWindowTest, APageThatCannotBeReadIsReportedAndThePageOnScreenStays) {
  auto Window = Create();
  Dialogs.Answers.push_back(Documents / "three.tif");
  Window->openButton->click();
  Window->nextPageButton->click();
  // Damaged on disk between two page turns.
  WriteUnreadable(Documents / "first-ifd-at-zero.tif");
  // The path stays and only its content is replaced, by the 8-byte header without pages. The
  // window must therefore read the file again for page 3 and fail, while its count of 3 dates from
  // the opening.
  std::filesystem::copy_file(Documents / "first-ifd-at-zero.tif", Documents / "three.tif",
                             std::filesystem::copy_options::overwrite_existing);
  Window->nextPageButton->click();

  ASSERT_EQ(Messages.Shown.size(), 1u);
  const std::string Reason = ReasonFor(Documents / "three.tif", 3);
  EXPECT_FALSE(Reason.empty());
  // This message names the page it could not read, unlike the one for opening a file. The page
  // number is moved only after a successful read, so State still holds 2, in step with the image
  // on screen.
  EXPECT_EQ(Messages.Shown[0].Text,
            "Cannot open page 3 of \"" + (Documents / "three.tif") + "\": " + Reason);
  EXPECT_EQ(Window->State.CurrentPage, 2);
  EXPECT_EQ(Indicator(*Window), "Page 2 of 3");
  EXPECT_EQ(ShownWidth(*Window), 168);
}

// Every image of an icon file is a page, and a TIFF's pages are counted and
// read as TIFF pages whatever its name says.
TEST_F(MainWindowTest, PagesThroughEveryImageOrPageTheContentHolds) {
  const std::string Icon =
      std::string(VELLORA_TESTDATA_DIR) + "/ico/multiple_entries_with_different_bit_depth.ico";
  if (!std::filesystem::exists(Icon)) GTEST_SKIP() << Icon;
  // TIFF content under a .bmp name: a reader chosen by extension would fail here.
  WritePagesTiff(Documents / "two-pages.bmp", 2);
  auto Window = Create();
  struct TDocument {
    std::string File;
    int Pages;
    std::vector<int> Widths; // of the pages shown, when the test knows them
  };
  // For the icon file only the number of pages is known, so its widths are left empty and the test
  // settles for an image being there. The TIFF's pages are told apart by their widths, 160 and
  // 168.
  const TDocument Cases[] = {{Icon, 9, {}}, {Documents / "two-pages.bmp", 2, {160, 168}}};
  for (const TDocument& Document : Cases) {
    Dialogs.Answers.push_back(Document.File);
    Window->openButton->click();
    const std::string Of = " of " + std::to_string(Document.Pages);
    EXPECT_EQ(Indicator(*Window), "Page 1" + Of) << Document.File;
    for (int Page = 1; Page <= Document.Pages; ++Page) {
      if (Page > 1) Window->nextPageButton->click();
      EXPECT_EQ(Indicator(*Window), "Page " + std::to_string(Page) + Of) << Document.File;
      EXPECT_EQ(Window->State.CurrentPage, Page) << Document.File;
      EXPECT_FALSE(Window->pageView->Shown().isNull()) << Document.File << " page " << Page;
      if (!Document.Widths.empty()) {
        EXPECT_EQ(ShownWidth(*Window), Document.Widths[size_t(Page - 1)]) << Page;
      }
    }
    // One more step past the last page must neither move the indicator nor show a message.
    Window->nextPageButton->click();
    EXPECT_EQ(Indicator(*Window), "Page " + std::to_string(Document.Pages) + Of) << "past the last";
    EXPECT_TRUE(Messages.Shown.empty()) << Document.File;
  }
}

TEST_F(MainWindowTest, AScannedPdfPagesThroughItsPagesAsTheirImages) {
  pdftest::THandMadePdf Pdf;
  std::vector<pdftest::THandMadePage> Pages;
  // Each page gets an image of another width, so the width on screen identifies the page just as
  // in the TIFF tests.
  for (int Width : {40, 48, 56}) {
    // AddStream returns the number of the object it added, and the page's resources refer to the
    // image by it as "/Im0 N 0 R". At 8 bits of grey a pixel is one byte, so the stream is Width *
    // 30 bytes long, 1200 for the first page.
    const int Image =
        Pdf.AddStream("/Type /XObject /Subtype /Image /Width " + std::to_string(Width) +
                          " /Height 30 /ColorSpace /DeviceGray /BitsPerComponent 8",
                      std::string(size_t(Width) * 30, '\x50'));
    // The page box has the same measures as the image, so the image fills the page and the
    // expected width is simply the image's pixel width.
    Pages.push_back({pdftest::DrawImage(Width, 30), "/Im0 " + std::to_string(Image) + " 0 R",
                     "[0 0 " + std::to_string(Width) + " 30]"});
  }
  const std::string Scan = Documents / "scan.pdf";
  WriteText(Scan, pdftest::DocumentOf(Pdf, Pages));
  auto Window = Create();
  Dialogs.Answers.push_back(Scan);
  Window->openButton->click();
  EXPECT_EQ(Indicator(*Window), "Page 1 of 3");
  EXPECT_EQ(ShownWidth(*Window), 40);
  Window->nextPageButton->click();
  Window->nextPageButton->click();
  EXPECT_EQ(Indicator(*Window), "Page 3 of 3");
  EXPECT_EQ(ShownWidth(*Window), 56);
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(MainWindowTest, TheOpenDialogOffersTheSupportedFiles) {
  auto Window = Create();
  Window->openButton->click();
  ASSERT_EQ(Dialogs.OpenSpecs.size(), 1u);
  // The filter is compared as one string, so the order of the patterns counts too. Adding or
  // dropping a file type in the dialog has to be repeated here.
  EXPECT_EQ(Dialogs.OpenSpecs[0].Filter,
            "Supported Files|*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.jpg;*.jpeg;*.jpe;*.pcx;*.bmp;"
            "*.dib;*.rle;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.targa;*.vda;*.icb;*.vst;*.pix;"
            "*.pxm;*.ppm;*.pgm;*.pbm;*.wbmp;*.jp2;*.j2k;*.jpc;*.j2c;*.pdf");
}

TEST_F(MainWindowTest, ShowsTheFirstPageOfAnLzwTiff) {
  auto Window = Create();
  // The last argument, 5, is the TIFF code for LZW compression. The file is written after the
  // window exists, which is fine because it is read only when opened.
  WritePagesTiff(Documents / "lzw.tif", 2, 5);
  Dialogs.Answers.push_back(Documents / "lzw.tif");
  Window->openButton->click();
  EXPECT_TRUE(Messages.Shown.empty());
  EXPECT_EQ(Indicator(*Window), "Page 1 of 2");
  const QImage& Shown = Window->pageView->Shown();
  ASSERT_EQ(Shown.size(), QSize(160, 120));
  // One pixel that must be black and one that must be white show that the data was unpacked, not
  // just that an image of the right size was allocated.
  EXPECT_EQ(Shown.pixel(15, 15), qRgb(0, 0, 0));
  EXPECT_EQ(Shown.pixel(100, 100), qRgb(255, 255, 255));
}

TEST_F(MainWindowTest, ADocumentDeletedBetweenPageTurnsIsSwallowed) {
  auto Window = Create();
  Dialogs.Answers.push_back(Documents / "three.tif");
  Window->openButton->click();
  Window->nextPageButton->click();
  // A file that has vanished is treated differently from a damaged one: no box appears, the image
  // and the indicator stay on page 2, and State.CurrentPage has already moved to 3.
  std::filesystem::remove(Documents / "three.tif");
  Window->nextPageButton->click();
  EXPECT_TRUE(Messages.Shown.empty());
  EXPECT_EQ(Indicator(*Window), "Page 2 of 3");
  EXPECT_EQ(Window->State.CurrentPage, 3);
  EXPECT_EQ(ShownWidth(*Window), 168);
}

TEST_F(MainWindowTest, OpeningAnUnreadableFileShowsTheErrorAndKeepsTheCount) {
  auto Window = Create();
  Dialogs.Answers.push_back(Documents / "gone.tif");
  Window->openButton->click();
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Critical);
  // For a missing file the status line takes the name that was asked for, while the page count
  // stays with the start image's 3. A file that exists but cannot be read leaves the status line
  // on the old document.
  EXPECT_EQ(Window->statusText(), Documents / "gone.tif");
  EXPECT_EQ(Window->State.CurrentPage, 1);
  EXPECT_EQ(Indicator(*Window), "Page 1 of 3");
}

TEST_F(MainWindowTest, SaveTextWritesLfLinesAndSkipsAnEmptyPane) {
  auto Window = Create();
  // The pane is empty at this point, so the command must stop before a file dialog is asked for.
  Window->saveTextButton->click();
  EXPECT_TRUE(Dialogs.SaveSpecs.empty());

  // Both the line feed and the form feed between pages have to reach the file unchanged, which the
  // byte-for-byte comparison below checks.
  Window->textPane->setPlainText("first line\nsecond line\fnext page");
  Dialogs.Answers.push_back(Documents / "Document.txt");
  Window->saveTextAction->trigger();
  ASSERT_EQ(Dialogs.SaveSpecs.size(), 1u);
  EXPECT_EQ(Dialogs.SaveSpecs[0].Title, "Save OCR Text");
  EXPECT_EQ(Dialogs.SaveSpecs[0].FileName, "Document.txt");
  EXPECT_EQ(Dialogs.SaveSpecs[0].Filter, "Text Files|txt");
  EXPECT_EQ(ReadText(Documents / "Document.txt"), "first line\nsecond line\fnext page");
  // Saving also moves the current folder to where the file went, and the current folder is where
  // the Word export later puts its document.
  EXPECT_EQ(Window->State.CurrentFolder, Documents.Path());
  EXPECT_EQ(Window->statusText(), "Saved to " + (Documents / "Document.txt"));
}

TEST_F(MainWindowTest, SaveTextToAFolderThatCannotBeWrittenShowsTheError) {
  auto Window = Create();
  Window->textPane->setPlainText("text");
  // The folder "missing" is never created, so the write fails after the dialog was answered. The
  // user must be told and the text must still be in the pane for another attempt.
  Dialogs.Answers.push_back(Documents / "missing/Document.txt");
  Window->saveTextButton->click();
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Critical);
  EXPECT_EQ(Window->textPane->toPlainText(), "text");
}

TEST_F(MainWindowTest, WordExportWritesRtfInTheCurrentFolderAndOpensIt) {
  auto Window = Create();
  // The export asks for no file name; it writes Document.rtf into the current folder, so the test
  // points that folder at a place it may write to.
  Window->State.CurrentFolder = Documents.Path();
  Window->textPane->setPlainText(QString::fromUtf8("Grüße {x}\nzweite Zeile"));
  Window->exportToWordButton->click();
  ASSERT_EQ(Desktop.Opened.size(), 1u);
  EXPECT_EQ(Desktop.Opened[0], Documents / "Document.rtf");
  const std::string Rtf = ReadText(Documents / "Document.rtf");
  EXPECT_EQ(Rtf.rfind("{\\rtf1", 0), 0u);
  EXPECT_NE(Rtf.find("Arial;"), std::string::npos);
  EXPECT_NE(Rtf.find("Gr\\u252?\\u223?e \\{x\\}\\par\nzweite Zeile"), std::string::npos);
  EXPECT_TRUE(Messages.Shown.empty());
  EXPECT_TRUE(Messages.Asked.empty());
  EXPECT_EQ(Window->statusText(), "Saved to " + (Documents / "Document.rtf"));
}

TEST_F(MainWindowTest, LanguageListSetsTheCode) {
  auto Window = Create();
  const char* Codes[] = {"eng", "fra", "ita", "nld", "spa", "deu"};
  // The box starts at index 0, and setting the index it already has signals no change. English
  // therefore comes last, so each of the six steps is a real change: 0 to 5, 1, 2, 3, 4 and back
  // to 0.
  for (int Index : {5, 1, 2, 3, 4, 0}) {
    Window->languageBox->setCurrentIndex(Index);
    EXPECT_EQ(Window->State.OcrLanguage, Codes[Index]);
  }
}

// The languages the window offers after the engine's six: the other data files of its language
// folder.
TEST_F(MainWindowTest, EveryLanguageInstalledForTheEngineIsOfferedAfterTheSix) {
  // Two of these names are to appear, lat and chi_sim. The others are left out: osd, a name with a
  // blank, one that is a single dot before the ending, a file with another ending, and deu, which
  // the six already hold. They are written before Create because the window lists the folder while
  // it is built.
  for (const char* Name : {"lat.traineddata", "chi_sim.traineddata", "osd.traineddata",
                           "a b.traineddata", "..traineddata", "notes.txt", "deu.traineddata"})
    WriteText(Program / "ocr/tessdata/" + Name, "data");
  auto Window = Create();
  QStringList Items;
  for (int I = 0; I < Window->languageBox->count(); ++I) Items << Window->languageBox->itemText(I);
  // The six keep their fixed order and the additions follow sorted by name, not in the order
  // written, so chi_sim is at index 6 and lat at index 7.
  EXPECT_EQ(Items, QStringList({"eng - English", "fra - French", "ita - Italian", "nld - Dutch",
                                "spa - Spanish", "deu - German", "chi_sim", "lat"}));
  Window->languageBox->setCurrentIndex(7);
  EXPECT_EQ(Window->State.OcrLanguage, "lat");
}

TEST_F(MainWindowTest, SeveralLanguagesTypedInTheBoxReachTheEngineJoined) {
  WriteText(Program / "ocr/tessdata/lat.traineddata", "lat");
  auto Window = Create();
  // This goes the way of a user: text in the box's edit line, then Return. Setting the text alone
  // does not submit it, so the key event is what starts the check of the languages.
  const auto TypeInBox = [&](const QString& Text) {
    Window->languageBox->setFocus();
    Window->languageBox->lineEdit()->setText(Text);
    QKeyEvent Enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(Window->languageBox->lineEdit(), &Enter);
  };
  // The text is split at the plus signs into "deu - German", "lat" and "deu". A label is cut down
  // to its code, blanks are dropped and the second deu is left out, which gives "deu+lat" in the
  // order typed.
  TypeInBox("deu - German + lat+deu");
  EXPECT_EQ(Window->State.OcrLanguage, "deu+lat");
  EXPECT_EQ(Window->focusWidget(), Window->pageView);
  Window->startOcrAction->trigger();
  ASSERT_FALSE(Runner.Requests.empty());
  const std::vector<std::string>& Arguments = Runner.Requests.back().Arguments;
  const auto Language = std::find(Arguments.begin(), Arguments.end(), "-l");
  // The iterator is dereferenced below, so a missing -l must end the test here.
  ASSERT_NE(Language, Arguments.end());
  EXPECT_EQ(*std::next(Language), "deu+lat");

  // In turn: a language that is not installed, an empty part after the plus, a path, something the
  // engine would take for an option, and nothing at all. Each must leave the earlier choice in
  // State and put it back in the box, with one message saying which languages are still in use.
  for (const char* Refused : {"eng+xyz", "eng+", "../eng", "-l", ""}) {
    Messages.Shown.clear();
    TypeInBox(Refused);
    EXPECT_EQ(Window->State.OcrLanguage, "deu+lat") << Refused;
    EXPECT_EQ(Window->languageBox->currentText(), "deu+lat") << Refused;
    ASSERT_EQ(Messages.Shown.size(), 1u) << Refused;
    EXPECT_NE(Messages.Shown[0].Text.find("deu+lat is read"), std::string::npos);
  }
}

TEST_F(MainWindowTest, RememberedLanguagesComeBackOnlyWhenInstalled) {
  struct {
    const char* Remembered;
    const char* Language;
    const char* Shown;
  } Cases[] = {{"eng+deu", "eng+deu", "eng+deu"},
               {"deu", "deu", "deu - German"},
               {"eng+gone", "eng", "eng - English"},
               {"../../x", "eng", "eng - English"}};
  for (const auto& Case : Cases) {
    // The store is declared before the window, so it is destroyed after it and the reference
    // handed to rememberWith stays valid as long as the window lives.
    TFakeSettingsStore Settings;
    Settings.Stored.Language = Case.Remembered;
    auto Window = Create();
    Window->rememberWith(Settings);
    EXPECT_EQ(Window->State.OcrLanguage, Case.Language) << Case.Remembered;
    EXPECT_EQ(Window->languageBox->currentText(), Case.Shown) << Case.Remembered;
  }
}

TEST_F(MainWindowTest, CommandsOfTheHelpAndOcrMenus) {
  auto Window = Create();
  Window->aboutAction->trigger();
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Text, std::string("Orvik Vellora v1  ") + VELLORA_VERSION);
  EXPECT_EQ(Messages.Shown[0].Caption, "Vellora");
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::None);

  Window->homePageAddress = "https://vellora.example/news";
  Window->homePageButton->click();
  Window->openLanguageFolderAction->trigger();
  EXPECT_EQ(Desktop.Opened,
            (std::vector<std::string>{"https://vellora.example/news", Program / "ocr/tessdata"}));
  // The count is still the 1 from the About box: opening the home page and the language folder
  // must succeed without a word.
  EXPECT_EQ(Messages.Shown.size(), 1u);

  Window->textPane->setPlainText("something");
  Window->clearTextAction->trigger();
  EXPECT_TRUE(Window->textPane->toPlainText().isEmpty());
}

// Everything the user was told or asked, in order of the kind: boxes, then questions.
std::vector<std::string> Said(const TFakeMessageBoxes& Messages) {
  // Comparing the whole list with one expected text also proves that nothing else was said,
  // neither a second box nor a question.
  std::vector<std::string> Texts;
  for (const auto* List : {&Messages.Shown, &Messages.Asked})
    for (const TShownMessage& Message : *List) Texts.push_back(Message.Text);
  return Texts;
}

TEST_F(MainWindowTest, EveryFailureTheUserCausesIsSaid) {
  // These files have to be written before the table of cases is built, because ReasonFor reads
  // them while the expected messages are being put together.
  WriteText(Documents / "book.pdf", "%PDF-1.4");
  WriteText(Documents / "notes.png", "a shopping list, not a picture");
  std::filesystem::create_directories(Documents / "kept");
  const std::string Rtf = Documents / "Document.rtf";
  const std::string NoProgramForRtf =
      "No program is set up to open RTF documents, so the text was saved to \"" + Rtf + "\".";
  const std::string ChooseWhere = "\n\nChoose where to keep Document.rtf?";
  const std::string Languages = Program / "ocr/tessdata";
  // One case is a failure the user can cause: the action, the answers it will meet, the one
  // message expected and what must hold afterwards. DesktopOpens decides whether the fake desktop
  // finds a program for what it is asked to open.
  struct TCase {
    const char* Name;
    std::function<void(MainWindow&)> Action;
    std::deque<std::optional<std::string>> Chosen; // answers of the file dialogs
    std::deque<bool> Confirmed;
    bool DesktopOpens;
    std::string Said;
    std::function<void(MainWindow&)> Then;
  };
  const auto Export = [this](MainWindow& Window) {
    Window.State.CurrentFolder = Documents.Path();
    Window.textPane->setPlainText("exported");
    Window.exportToWordButton->click();
  };
  // A failed opening must leave the start image in place in all three spots that could differ: the
  // status line, State and the page indicator.
  const auto StillOnTheStartImage = [this](MainWindow& Window) {
    EXPECT_EQ(Window.statusText(), Program / "test.tif");
    EXPECT_EQ(Window.State.DocumentFile, Program / "test.tif");
    EXPECT_EQ(Indicator(Window), "Page 1 of 3");
  };
  const TCase Cases[] = {
      {"a .pdf the PDF reader cannot read",
       [](MainWindow& W) { W.openButton->click(); },
       {Documents / "book.pdf"},
       {},
       true,
       "Cannot open \"" + (Documents / "book.pdf") + "\": " + ReasonFor(Documents / "book.pdf", 1),
       StillOnTheStartImage},
      {"a file whose content is not an image",
       [](MainWindow& W) { W.openButton->click(); },
       {Documents / "notes.png"},
       {},
       true,
       "Cannot open \"" + (Documents / "notes.png") +
           "\": " + ReasonFor(Documents / "notes.png", 1),
       StillOnTheStartImage},
      {"Save Text with an empty pane",
       [](MainWindow& W) { W.saveTextButton->click(); },
       {},
       {},
       true,
       "There is no text to save.",
       [this](MainWindow&) { EXPECT_TRUE(Dialogs.SaveSpecs.empty()); }},
      {"Export with an empty pane",
       [](MainWindow& W) { W.exportToWordButton->click(); },
       {},
       {},
       true,
       "There is no text to export.",
       [this](MainWindow&) { EXPECT_TRUE(Desktop.Opened.empty()); }},
      {"no program opens RTF, the file stays",
       Export,
       {},
       {false},
       false,
       NoProgramForRtf + ChooseWhere,
       [&](MainWindow& W) {
         // The user declined to choose another place, so the file written first must still be
         // there and be the one the status line names.
         EXPECT_NE(ReadText(Rtf).find("exported"), std::string::npos);
         EXPECT_EQ(W.statusText(), "Saved to " + Rtf);
         EXPECT_TRUE(Dialogs.SaveSpecs.empty());
       }},
      {"no program opens RTF, the file moves",
       Export,
       {Documents / "kept/Mine.rtf"},
       {true},
       false,
       NoProgramForRtf + ChooseWhere,
       [&](MainWindow& W) {
         ASSERT_EQ(Dialogs.SaveSpecs.size(), 1u);
         EXPECT_EQ(Dialogs.SaveSpecs[0].FileName, "Document.rtf");
         EXPECT_EQ(Dialogs.SaveSpecs[0].InitialFolder, Documents.Path());
         EXPECT_NE(ReadText(Documents / "kept/Mine.rtf").find("exported"), std::string::npos);
         // Choosing another place moves the document: the text is in kept/Mine.rtf, the first file
         // is gone, and the current folder has followed.
         EXPECT_FALSE(Exists(Rtf));
         EXPECT_EQ(W.statusText(), "Saved to " + (Documents / "kept/Mine.rtf"));
         EXPECT_EQ(W.State.CurrentFolder, Documents / "kept");
       }},
      {"no program opens RTF, the same place chosen",
       Export,
       {Rtf},
       {true},
       false,
       NoProgramForRtf + ChooseWhere,
       [&](MainWindow& W) {
         // The chosen place is the file itself. Treating this as a copy followed by removing the
         // original would destroy the only copy, so the file has to be still there with its text.
         EXPECT_NE(ReadText(Rtf).find("exported"), std::string::npos);
         EXPECT_EQ(W.statusText(), "Saved to " + Rtf);
       }},
      {"the current folder cannot take the RTF",
       [this](MainWindow& W) {
         // Here the first write fails, so the question starts with the file error instead of the
         // missing program. The text is then written straight to the place chosen, and the desktop
         // is not asked to open it.
         W.State.CurrentFolder = Documents / "missing";
         W.textPane->setPlainText("exported");
         W.exportToWordButton->click();
       },
       {Rtf},
       {true},
       true,
       EFileError(Documents / "missing/Document.rtf", ENOENT).what() + ChooseWhere,
       [&](MainWindow& W) {
         EXPECT_NE(ReadText(Rtf).find("exported"), std::string::npos);
         EXPECT_TRUE(Desktop.Opened.empty());
         EXPECT_EQ(W.statusText(), "Saved to " + Rtf);
       }},
      {"no browser for the home page",
       [](MainWindow& W) {
         W.homePageAddress = "https://vellora.example/";
         W.homePageButton->click();
       },
       {},
       {},
       false,
       "No web browser is set up to open \"https://vellora.example/\".",
       {}},
      {"no home page address",
       [](MainWindow& W) {
         W.homePageAddress.clear();
         W.homePageButton->click();
       },
       {},
       {},
       true,
       "No home page address was set when this program was built.",
       [this](MainWindow&) { EXPECT_TRUE(Desktop.Opened.empty()); }},
      {"no file manager for the language folder",
       [](MainWindow& W) { W.openLanguageFolderAction->trigger(); },
       {},
       {},
       false,
       "No file manager is set up to open the language folder \"" + Languages + "\".",
       {}},
      {"a language folder that is gone",
       [&](MainWindow& W) {
         // This removes the engine's language folder after the window was built, so the command
         // meets its loss at the moment of the click. The program folder is written again at the
         // start of each case.
         std::filesystem::remove_all(Languages);
         W.openLanguageFolderAction->trigger();
       },
       {},
       {},
       true,
       "The language folder \"" + Languages + "\" does not exist.",
       [this](MainWindow&) { EXPECT_TRUE(Desktop.Opened.empty()); }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteProgramFolder();
    // Without this a document left by an earlier case could satisfy the checks on the file's
    // content.
    std::filesystem::remove(Rtf);
    auto Window = Create();
    // The fakes are reset after Create, so anything said during the start does not count towards
    // the one expected message, and the case's answers are loaded only after the reset, which
    // would otherwise wipe them.
    Messages = {};
    Dialogs = {};
    Desktop = {};
    Dialogs.Answers = Case.Chosen;
    Messages.ConfirmAnswers = Case.Confirmed;
    Desktop.Opens = Case.DesktopOpens;
    Case.Action(*Window);
    EXPECT_EQ(Said(Messages), std::vector<std::string>{Case.Said});
    // Cases with nothing more to check leave Then empty, and calling an empty std::function
    // throws.
    if (Case.Then) Case.Then(*Window);
  }
}

TEST_F(MainWindowTest, ClosingWithTextNeverSavedAsksFirst) {
  const std::string Saved = Documents / "closing.txt";
  // Returns an action that puts Text in the pane. Capturing the bare pointer is enough because the
  // callers pass string literals, which last for the whole program.
  const auto Write = [](const char* Text) {
    return [Text](MainWindow& W) { W.textPane->setPlainText(Text); };
  };
  // Saves "first" through the dialog, so the text counts as saved, and then appends More if there
  // is any. Saved is captured by copy, since the returned action outlives the call that made it.
  const auto SaveThen = [this, Saved](const char* More) {
    return [this, Saved, More](MainWindow& W) {
      W.textPane->setPlainText("first");
      Dialogs.Answers.push_back(Saved);
      W.saveTextButton->click();
      if (*More) W.textPane->appendPlainText(More);
    };
  };
  struct TCase {
    const char* Name;
    std::function<void(MainWindow&)> Before;
    std::deque<TSaveChoice> Choices;
    std::deque<std::optional<std::string>> Chosen;
    bool Asked, Closed;
    std::string Written; // what the closing save left in Saved
  };
  // The window may close without asking when the pane is empty or its text was saved or exported
  // since the last change. When it asks, Save closes only if the file was really written: a failed
  // write or a cancelled dialog keeps the window open, as Cancel does.
  const TCase Cases[] = {
      {"save", Write("recognised"), {TSaveChoice::Save}, {Saved}, true, true, "recognised"},
      {"save to a folder that is gone",
       Write("recognised"),
       {TSaveChoice::Save},
       {Documents / "gone/closing.txt"},
       true,
       false,
       ""},
      {"save dialog cancelled", Write("recognised"), {TSaveChoice::Save}, {}, true, false, ""},
      {"discard", Write("recognised"), {TSaveChoice::Discard}, {}, true, true, ""},
      {"go back", Write("recognised"), {TSaveChoice::Cancel}, {}, true, false, ""},
      {"an empty pane", Write(""), {}, {}, false, true, ""},
      {"text saved", SaveThen(""), {}, {}, false, true, "first"},
      {"text changed after the save",
       SaveThen("more"),
       {TSaveChoice::Discard},
       {},
       true,
       true,
       "first"},
      {"text exported",
       [this](MainWindow& W) {
         W.State.CurrentFolder = Documents.Path();
         W.textPane->setPlainText("exported");
         W.exportToWordButton->click();
       },
       {},
       {},
       false,
       true,
       ""},
  };
  struct TRoute {
    const char* Name;
    std::function<void(MainWindow&)> Close;
  };
  // The title-bar button and the desktop's close both come as the window system's request.
  const TRoute Routes[] = {
      {"Exit", [](MainWindow& W) { W.exitAction->trigger(); }},
      {"the desktop's close", [](MainWindow& W) { W.windowHandle()->close(); }}};
  // Each case closes its window, often the only one; by default Qt would then quit the application
  // while cases are still to come.
  QApplication::setQuitOnLastWindowClosed(false);
  for (const TRoute& Route : Routes)
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Route.Name) + ", " + Case.Name);
      std::filesystem::remove(Saved);
      auto Window = Create();
      // Closing is judged by visibility, so the window has to be visible first. Showing it also
      // creates the native window whose windowHandle the second route uses.
      Window->show();
      Case.Before(*Window);
      // The reset comes after Before, so boxes from preparing the text are not mistaken for the
      // closing question. The recorded dialogs are not reset; their number is noted instead, so
      // that only those opened by the closing are counted.
      Messages = {};
      Dialogs.Answers = Case.Chosen;
      Messages.SaveChoices = Case.Choices;
      const size_t Dialogs0 = Dialogs.SaveSpecs.size();
      Route.Close(*Window);

      // An ASSERT, because the lines below read Asked[0], which is not there when nothing was
      // asked.
      ASSERT_EQ(Messages.Asked.size(), Case.Asked ? 1u : 0u);
      if (Case.Asked) {
        EXPECT_EQ(Messages.Asked[0].Text,
                  "The OCR text has not been saved.\nDo you want to save it before closing?");
        EXPECT_EQ(Messages.Asked[0].Caption, "Vellora");
      }
      EXPECT_EQ(!Window->isVisible(), Case.Closed);
      // Saved was removed at the start of the case, so an empty result means the closing wrote
      // nothing there, and "first" that the file from the earlier save was left alone.
      EXPECT_EQ(ReadText(Saved), Case.Written);
      const bool SaveChosen = !Case.Choices.empty() && Case.Choices[0] == TSaveChoice::Save;
      EXPECT_EQ(Dialogs.SaveSpecs.size() - Dialogs0, SaveChosen ? 1u : 0u);
      if (SaveChosen) {
        EXPECT_EQ(Dialogs.SaveSpecs.back().Title, "Save OCR Text");
      }
    }
}

TEST_F(MainWindowTest, EachCommandHasItsKeyShownInItsMenu) {
  auto Window = Create();
  const struct {
    QAction* Command;
    QKeySequence Key;
  } Cases[] = {
      {Window->openAction, QKeySequence("Ctrl+O")},
      {Window->saveTextAction, QKeySequence("Ctrl+S")},
      {Window->exitAction, QKeySequence("Ctrl+Q")},
      {Window->startOcrAction, QKeySequence("F5")},
      {Window->nextPageAction, QKeySequence("PgDown")},
      {Window->previousPageAction, QKeySequence("PgUp")},
      {Window->firstPageAction, QKeySequence("Home")},
      {Window->lastPageAction, QKeySequence("End")},
      {Window->zoomInAction, QKeySequence("Ctrl++")},
      {Window->zoomOutAction, QKeySequence("Ctrl+-")},
      {Window->actualSizeAction, QKeySequence("Ctrl+1")},
      {Window->fitPageAction, QKeySequence("Ctrl+0")},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Command->objectName().toStdString());
    // An action may have more than one key, so the test asks whether this one is among them and
    // leaves room for others.
    EXPECT_TRUE(Case.Command->shortcuts().contains(Case.Key));
    // In a menu, so the key works wherever the focus is and the menu shows it.
    EXPECT_FALSE(Case.Command->associatedObjects().isEmpty());
  }
}

// The splitter's style sheet reaches the view: the navy must not come from the palette alone.
TEST_F(MainWindowTest, ThePageStandsOnNavyInTheWindow) {
  auto Window = Create();
  Window->show();
  const QImage Painted = Window->pageView->grab().toImage();
  // Two opposite corners are sampled, one pixel in from the edge, because the page does not reach
  // there when fitted. Grabbing the widget runs its real painting, style sheet included.
  EXPECT_EQ(Painted.pixel(1, 1), qRgb(0, 0, 128));
  EXPECT_EQ(Painted.pixel(Painted.width() - 2, Painted.height() - 2), qRgb(0, 0, 128));
}

TEST_F(MainWindowTest, ATurnStaysWithItsPageAndANewDocumentStartsUpright) {
  auto Window = Create(Documents / "three.tif");
  Window->rotateLeftAction->trigger();
  Window->nextPageAction->trigger();
  // The turn of page 1 must not reach page 2, which still shows 168 by 120. Back on page 1 the
  // sides are swapped, 120 by 160, so its angle was remembered.
  EXPECT_EQ(Window->pageView->Shown().size(), QSize(168, 120));
  Window->previousPageAction->trigger();
  EXPECT_EQ(Window->pageView->Shown().size(), QSize(120, 160));
  EXPECT_EQ(Window->State.PageAngles, (std::map<int, int>{{1, 90}}));
  Window->rotateLeftAction->trigger();
  EXPECT_EQ(Window->State.PageAngles, (std::map<int, int>{{1, 180}}));
  // Angles are counted to the left in steps of 90. Two left turns gave 180; two right turns lead
  // through 90 back to 0, and an angle of 0 is removed from the map rather than stored.
  Window->rotateRightAction->trigger();
  Window->rotateRightAction->trigger();
  EXPECT_TRUE(Window->State.PageAngles.empty()) << "turned back upright";

  Window->rotateRightAction->trigger();
  // A right turn from upright is stored as 270, not as -90, so the angles stay within 0 to 270.
  EXPECT_EQ(Window->State.PageAngles, (std::map<int, int>{{1, 270}}));
  // The same file is opened again, which shows that opening clears the angles even when the path
  // does not change.
  Dialogs.Answers.push_back(Documents / "three.tif");
  Window->openAction->trigger();
  EXPECT_TRUE(Window->State.PageAngles.empty());
  EXPECT_EQ(Window->pageView->Shown().size(), QSize(160, 120));
}

TEST_F(MainWindowTest, EveryMenuOpensWithAltAndItsLetter) {
  auto Window = Create();
  QStringList Titles;
  for (QAction* Menu : Window->menuBar()->actions()) Titles.push_back(Menu->text());
  // The letter after each ampersand is the one used with Alt. F, O, V and H differ, so no two
  // menus compete for one key.
  EXPECT_EQ(Titles, QStringList({"&File", "&OCR", "&View", "&Help"}));
}

TEST_F(MainWindowTest, TheZoomCommandsSetTheViewsScaleAndItStaysWhilePaging) {
  auto Window = Create();
  Window->show();
  TImageView& View = *Window->pageView;
  // Noted before any zoom command, to be compared at the end when the window is back on page 1 and
  // fitted again.
  const double Fitted = View.zoom();
  Window->actualSizeAction->trigger();
  EXPECT_DOUBLE_EQ(View.zoom(), 1.0);
  EXPECT_EQ(Window->zoomLabel->text(), "100 %");
  Window->zoomInAction->trigger();
  EXPECT_DOUBLE_EQ(View.zoom(), 1.5);
  Window->zoomOutButton->click();
  Window->zoomOutAction->trigger();
  // Each step multiplies or divides by 1.5: from 1.0 in to 1.5, out to 1.0 and out again to 2/3.
  // One step out uses the button and the other the action, so both are covered.
  EXPECT_DOUBLE_EQ(View.zoom(), 2.0 / 3);
  Window->nextPageAction->trigger();
  EXPECT_EQ(Indicator(*Window), "Page 2 of 3");
  EXPECT_DOUBLE_EQ(View.zoom(), 2.0 / 3);
  Window->fitWidthAction->trigger();
  EXPECT_EQ(View.zoomMode(), TZoomMode::FitWidth);
  Window->nextPageAction->trigger();
  EXPECT_EQ(View.zoomMode(), TZoomMode::FitWidth);
  Window->fitPageButton->click();
  EXPECT_EQ(View.zoomMode(), TZoomMode::FitPage);
  Window->previousPageAction->trigger();
  Window->previousPageAction->trigger();
  // Two steps back from page 3 reach page 1, whose fitted scale must equal the one noted at the
  // start, since neither page nor window size differs.
  EXPECT_DOUBLE_EQ(View.zoom(), Fitted);
}

TEST_F(MainWindowTest, BothPanesShareTheRoomOfAWiderWindow) {
  auto Window = Create();
  Window->show();
  // The panes have their final widths only after the layout events have run, so these are
  // processed after the showing and after each resize, before anything is measured.
  QApplication::processEvents();
  const int View0 = Window->pageView->width(), Text0 = Window->textPane->width();
  EXPECT_NEAR(Window->viewSplitter->sizes()[0], 317, 5);
  Window->resize(1366, 740);
  QApplication::processEvents();
  // The window grows from 795 to 1366, by 571 pixels. If one pane took it all, the other could not
  // have gained 200.
  EXPECT_GT(Window->pageView->width(), View0 + 200);
  EXPECT_GT(Window->textPane->width(), Text0 + 200);
  Window->resize(683, 740);
  QApplication::processEvents();
  // A minimum size in some child could keep the window from shrinking, so its own width is checked
  // before the panes'.
  EXPECT_LE(Window->width(), 683);
  EXPECT_GT(Window->pageView->width(), 150);
  EXPECT_GT(Window->textPane->width(), 150);
}

TEST_F(MainWindowTest, TheWindowsHabitsComeBackInTheNextRun) {
  // The one store is shared by both windows and so plays the part of the settings file between two
  // runs.
  TFakeSettingsStore Settings;
  WritePagesTiff(Documents / "other.tif", 1);
  {
    auto Window = Create();
    Window->rememberWith(Settings);
    Window->show();
    Window->resize(1000, 700);
    // The sizes are set after the resize, because resizing the window would divide the room
    // between the panes anew.
    Window->viewSplitter->setSizes({400, 595});
    Window->languageBox->setCurrentIndex(5);
    Window->pageView->setZoom(1.5);
    Dialogs.Answers = {Documents / "other.tif"};
    Window->openAction->trigger();
    Window->close();
  }
  // Exactly one save: closing stores the settings, and destroying the window afterwards must not
  // store them again. No text was in the pane, so closing did not ask anything.
  ASSERT_EQ(Settings.Saves, 1);
  EXPECT_EQ(Settings.Stored.Language, "deu");
  EXPECT_EQ(Settings.Stored.ZoomMode, "fixed");
  EXPECT_DOUBLE_EQ(Settings.Stored.Zoom, 1.5);
  EXPECT_EQ(Settings.Stored.OpenFolder, Documents.Path());

  auto Window = Create();
  Window->rememberWith(Settings);
  Window->show();
  QApplication::processEvents();
  EXPECT_EQ(Window->size(), QSize(1000, 700));
  EXPECT_NEAR(Window->viewSplitter->sizes()[0], 400, 2);
  EXPECT_EQ(Window->State.OcrLanguage, "deu");
  EXPECT_EQ(Window->languageBox->currentIndex(), 5);
  EXPECT_EQ(Window->pageView->zoomMode(), TZoomMode::Fixed);
  EXPECT_DOUBLE_EQ(Window->pageView->zoom(), 1.5);
  // The folder remembered is that of the file opened in the first run, and it reaches the dialog's
  // specification before a dialog is shown.
  EXPECT_EQ(Window->openDialogSpec.InitialFolder, Documents.Path());
}

TEST_F(MainWindowTest, NothingRememberedLeavesTheFirstRunsWindow) {
  TFakeSettingsStore Settings;
  auto Window = Create();
  // The store holds default values, which must be read as nothing remembered: applying them
  // literally would mean an empty language and no window size.
  Window->rememberWith(Settings);
  EXPECT_EQ(Window->size(), QSize(795, 580));
  EXPECT_EQ(Window->pageView->zoomMode(), TZoomMode::FitPage);
  EXPECT_EQ(Window->State.OcrLanguage, "eng");
  EXPECT_EQ(Window->saveDialogSpec.InitialFolder, "'My Documents'");
}

TEST(SettingsStore, EverySettingSurvivesTheFileAndTheUsersFolderFollowsXdg) {
  TTempDir Config;
  // The values are chosen to strain the file format: raw bytes with a NUL in the middle, hence the
  // explicit length 6, and paths with a blank, an accented letter and an ampersand.
  const TRememberedSettings Saved{std::string("\x01\xd9\xd0\xcb\0\x03", 6),
                                  {317, 478},
                                  "width",
                                  2.0,
                                  "fra",
                                  "/home/ana/scans",
                                  "/home/ana/text é",
                                  {"/home/ana/a.tif", "/home/ana/b & c.jpg"}};
  TQtSettingsStore(Config / "vellora/vellora.conf").Save(Saved);
  // A second store object reads the values, so they can come only from the file. The vellora
  // folder does not exist beforehand, so Save has to create it, and the missing file in the next
  // check must give the defaults.
  EXPECT_EQ(TQtSettingsStore(Config / "vellora/vellora.conf").Load(), Saved);
  EXPECT_EQ(TQtSettingsStore(Config / "missing.conf").Load(), TRememberedSettings{});

  struct {
    const char* Xdg;
    std::string Expected;
  } Cases[] = {{"/etc/xdg-home", "/etc/xdg-home/vellora/vellora.conf"},
               {"relative/dir", "/home/ana/.config/vellora/vellora.conf"},
               {"", "/home/ana/.config/vellora/vellora.conf"}};
  TEnvScope Home("HOME", "/home/ana");
  for (const auto& Case : Cases) {
    TEnvScope Xdg("XDG_CONFIG_HOME", Case.Xdg);
    EXPECT_EQ(UserSettingsFile(), Case.Expected) << Case.Xdg;
  }
}

// A photo stored sideways: its left half dark. The EXIF block says how it was held.
void WriteSidewaysPhoto(const std::string& File, const std::vector<uint8_t>& Exif) {
  TImageIO Writer;
  TRasterBitmap& Photo = *Writer.Bitmap();
  // The photo is 32 by 16 pixels. In each row the first 16 pixels, at 3 bytes each, are set to 0
  // and the other 16 to 0xFF, so wherever the dark half ends up shows how the image was turned.
  Photo.Allocate(32, 16, pf24bgr);
  for (int Y = 0; Y < 16; ++Y) {
    std::memset(Photo.Scanline(Y), 0, 16 * 3);
    std::memset(Photo.Scanline(Y) + 16 * 3, 0xFF, 16 * 3);
  }
  // JPEG loses detail, most of all at the hard edge between the halves. The high quality and the
  // grey limits of 40 and 215 in the test leave room for that.
  Writer.Params.JpegQuality = 95;
  // 0xE1 is the APP1 marker, in which JPEG files carry EXIF. An empty block writes no marker,
  // which gives the photo without EXIF.
  if (!Exif.empty()) Writer.Params.JpegMarkers = {{0xE1, Exif}};
  Writer.SaveFile(File);
}

// "Exif\0\0", a little-endian TIFF header and one directory entry: the orientation.
std::vector<uint8_t> ExifWith(uint16_t Orientation, uint32_t DirectoryAt = 8) {
  std::vector<uint8_t> Exif{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
  // The offset is written lowest byte first, as "II" announces: 8 becomes 08 00 00 00 and 4000
  // becomes a0 0f 00 00. It counts from the "II", so 8 is right behind the TIFF header, where the
  // directory really begins.
  for (int I = 0; I < 4; ++I) Exif.push_back(uint8_t(DirectoryAt >> (8 * I)));
  // In order: one entry, tag 0x0112, type 3 for a 16-bit number, one value, the value padded to
  // four bytes, and 0 for no further directory. Only the low byte of Orientation is stored, so
  // values up to 255 survive.
  const uint8_t Entry[] = {1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, uint8_t(Orientation),
                           0, 0, 0,    0, 0, 0, 0};
  Exif.insert(Exif.end(), std::begin(Entry), std::end(Entry));
  return Exif;
}

TEST_F(MainWindowTest, APhotoIsShownTheWayItsExifSaysItWasHeld) {
  struct {
    const char* Name;
    std::vector<uint8_t> Exif;
    QSize Size;
    QPoint Dark, Light;
  } Cases[] = {
      {"no EXIF", {}, {32, 16}, {4, 8}, {28, 8}},
      {"upright", ExifWith(1), {32, 16}, {4, 8}, {28, 8}},
      {"turned right to stand up", ExifWith(6), {16, 32}, {8, 4}, {8, 28}},
      {"turned left to stand up", ExifWith(8), {16, 32}, {8, 28}, {8, 4}},
      {"upside down", ExifWith(3), {32, 16}, {28, 8}, {4, 8}},
      {"an orientation out of range", ExifWith(9), {32, 16}, {4, 8}, {28, 8}},
      {"a directory past the block's end", ExifWith(6, 4000), {32, 16}, {4, 8}, {28, 8}},
  };
  auto Window = Create();
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string File = Documents / "photo.jpg";
    WriteSidewaysPhoto(File, Case.Exif);
    Window->openFile(File);
    const QImage& Shown = Window->pageView->Shown();
    // The size is asserted first because the points below lie inside an image of this size only;
    // with the sides swapped, 28 would be outside.
    ASSERT_EQ(Shown.size(), Case.Size);
    EXPECT_LT(qGray(Shown.pixel(Case.Dark)), 40);
    EXPECT_GT(qGray(Shown.pixel(Case.Light)), 215);
  }
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(MainWindowTest, OpenRecentListsTheLastTenDocumentsNewestFirstAndOpensThem) {
  TFakeSettingsStore Settings;
  auto Window = Create();
  Window->rememberWith(Settings);
  // The start image is already on screen but is not listed, so the menu has nothing to offer yet.
  EXPECT_FALSE(Window->recentFilesMenu->isEnabled());
  std::vector<std::string> Files;
  for (int I = 0; I < 12; ++I) {
    Files.push_back(Documents / ("page-" + std::to_string(I) + ".tif"));
    WritePagesTiff(Files.back(), 1);
  }
  for (const std::string& File : Files) {
    Dialogs.Answers = {File};
    Window->openAction->trigger();
  }
  // One opened again goes back to the top, once.
  Dialogs.Answers = {Files[5]};
  Window->openAction->trigger();
  // A file that cannot be read is not kept.
  Dialogs.Answers = {Documents / "missing.tif"};
  Window->openAction->trigger();
  // The missing file has just caused an error box, which must not count in the later check that
  // opening from the menu says nothing.
  Messages = {};

  const QList<QAction*> Items = Window->recentFilesMenu->actions();
  ASSERT_EQ(Items.size(), 10);
  EXPECT_TRUE(Items[0]->text().endsWith(QString::fromStdString(Files[5])));
  EXPECT_TRUE(Items[1]->text().endsWith(QString::fromStdString(Files[11])));
  EXPECT_TRUE(Items[9]->text().endsWith(QString::fromStdString(Files[2])));
  // The third entry is file 10, which moves to the top once opened. The menu is asked for its
  // actions again after the pending events have run, instead of relying on the list taken before.
  Items[2]->trigger();
  EXPECT_EQ(Window->State.DocumentFile, Files[10]);
  EXPECT_TRUE(Messages.Shown.empty());
  QApplication::processEvents();
  EXPECT_TRUE(
      Window->recentFilesMenu->actions()[0]->text().endsWith(QString::fromStdString(Files[10])));

  Window->close();
  ASSERT_EQ(Settings.Stored.RecentFiles.size(), 10u);
  EXPECT_EQ(Settings.Stored.RecentFiles[0], Files[10]);
  // A new window with the same store stands for the next run, where the list must be filled
  // without any file having been opened.
  auto Next = Create();
  Next->rememberWith(Settings);
  EXPECT_EQ(Next->recentFilesMenu->actions().size(), 10);
}

TEST_F(MainWindowTest, AFileDroppedOnTheWindowOpensAsIfChosen) {
  const std::string Two = Documents / "two.tif";
  WritePagesTiff(Two, 2);
  const std::string Scan = Documents / "scan.pdf";
  pdftest::THandMadePdf Pdf;
  const int Image =
      Pdf.AddStream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                    "/BitsPerComponent 8",
                    std::string(64, '\x40'));
  WriteText(Scan,
            pdftest::DocumentOf(Pdf, {{pdftest::DrawImage(8, 8),
                                       "/Im0 " + std::to_string(Image) + " 0 R", "[0 0 8 8]"}}));
  struct {
    const char* Name;
    QUrl Address;
    bool Accepted;
    std::string Document;
    size_t Messages;
  } Cases[] = {
      {"a local TIFF", QUrl::fromLocalFile(QString::fromStdString(Two)), true, Two, 0},
      {"a web address", QUrl("https://example.org/page.tif"), false, Program / "test.tif", 0},
      {"a scanned PDF", QUrl::fromLocalFile(QString::fromStdString(Scan)), true, Scan, 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Window = Create();
    Messages = {};
    // The drag and drop events keep only a pointer to this data, so it is declared before them and
    // outlives both.
    QMimeData Data;
    Data.setUrls({Case.Address});
    QDragEnterEvent Enter(QPoint(400, 300), Qt::CopyAction, &Data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(Window.get(), &Enter);
    EXPECT_EQ(Enter.isAccepted(), Case.Accepted);
    // A drop is delivered only where the drag was accepted, and the test keeps to that, since
    // sending it regardless would check a case the desktop does not produce.
    if (Case.Accepted) {
      QDropEvent Drop(QPointF(400, 300), Qt::CopyAction, &Data, Qt::LeftButton, {});
      QCoreApplication::sendEvent(Window.get(), &Drop);
    }
    EXPECT_EQ(Window->State.DocumentFile, Case.Document);
    EXPECT_EQ(Messages.Shown.size(), Case.Messages);
  }
}

} // namespace
} // namespace vellora
