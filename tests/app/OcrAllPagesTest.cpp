// "OCR All Pages" and "Save as Searchable PDF..." through the window, with a
// stand-in engine: a shell script that names the page it was given (from
// the input's width) and can fail, linger, or leave a one-page PDF.

#include "app/MainWindow.h"
#include "tests/app/WindowTestFixture.h"
#include "tests/ocr/OcrTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTextCursor>
#include <QThread>
#include <QToolButton>
#include <QUrl>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace vellora {
namespace {

// What the stand-in engine does with one page.
struct TEngineScript {
  // Numbers are separated by single spaces and matched whole, so "10 11" does not make page 1
  // fail.
  std::string FailingPages = ""; // exits without output on these pages, "2 5"
  // 0 turns lingering off. A page that is also listed as failing fails, since the script checks
  // that first.
  int LingerFromPage = 0;        // from this page on, sleeps instead of answering
};

// Gives -1 when qpdf can't be started or prints no number. A missing or unreadable PDF ends up
// there too: its complaint goes to /dev/null and the pipe is empty, so no page count a test
// expects can match by accident.
int PageCountOf(const std::string& Pdf) {
  FILE* Pipe = popen(("qpdf --show-npages '" + Pdf + "' 2>/dev/null").c_str(), "r");
  if (!Pipe) return -1;
  int Pages = -1;
  if (std::fscanf(Pipe, "%d", &Pages) != 1) Pages = -1;
  pclose(Pipe);
  return Pages;
}

// The sizes of a PDF's pages in points, as "38.4 x 28.8".
std::vector<std::string> PageSizesOf(const std::string& Pdf) {
  // Given a page range, pdfinfo prints one size line for each page, such as "Page    2 size: 28.8
  // x 40.32 pts"; without it there would be a single line for the whole document.
  FILE* Pipe = popen(("pdfinfo -f 1 -l 1000 '" + Pdf + "' 2>/dev/null").c_str(), "r");
  std::vector<std::string> Sizes;
  if (!Pipe) return Sizes;
  char Line[256];
  while (std::fgets(Line, sizeof Line, Pipe)) {
    const std::string Text = Line;
    const size_t Size = Text.find(" size:"), Points = Text.find(" pts");
    // The "Page " prefix with its space drops the "Pages:" total, and the other two tests drop
    // page lines that give something other than a size, such as the rotation.
    if (Text.rfind("Page ", 0) != 0 || Size == std::string::npos || Points == std::string::npos)
      continue;
    // " size:" is six characters long, so the search starts just after the colon and skips the
    // padding. The text kept ends before " pts", which leaves "28.8 x 40.32" in the example above.
    const size_t First = Text.find_first_not_of(' ', Size + 6);
    Sizes.push_back(Text.substr(First, Points - First));
  }
  pclose(Pipe);
  return Sizes;
}

// Fixture for a real MainWindow on a three-page document, with a shell script in place of the OCR
// engine. Tests trigger the window's actions, pump the event loop until the job is over, then
// compare the pane, the message boxes and the files written. Each engine run leaves its process id
// in the "engines" file, which serves both to count runs, and so detect reuse, and to prove that
// no process outlives its job. Answers for the save dialog must be queued before the action that
// asks for them.
class OcrAllPagesTest : public TWindowTest {
protected:
  void SetUp() override {
    WriteProgramFolder(1);
    WritePagesTiff(Documents / "three.tif", 3);
  }
  void TearDown() override { Window.reset(); }

  // The engine names the page from the 1-bit input's width (160 + 8 per page)
  // and records its process id and each run.
  void Create(const TEngineScript& Script = {}, const std::string& Document = "three.tif") {
    // The script has to be in the program folder before the window is built, because the window
    // runs the engine from its own work folder and a later change here would not reach it. On a
    // second call the new window is built before the old one is destroyed.
    WriteText(Program / "ocr/tesseract", EngineText(Script), true);
    Window = std::make_unique<MainWindow>(TUi{Messages, Dialogs, Desktop}, Runner, Program.Path(),
                                          Documents / Document);
  }
  // Another engine for the window already provisioned.
  void ReplaceEngine(const TEngineScript& Script) {
    const std::string Engine = Window->State.WorkFolder + "/tesseract";
    // Removing the old script first makes the write create a new file rather than alter the
    // contents of the one in place.
    std::filesystem::remove(Engine);
    WriteText(Engine, EngineText(Script), true);
  }
  std::string EngineText(const TEngineScript& Script) const {
    std::ostringstream Engine;
    // The process id is logged before anything else, so failing and lingering runs count too. The
    // width is the 32-bit number at byte 18 of the input: 176 gives (176 - 160) / 8 + 1 = page 3.
    // "exec sleep" replaces the shell and keeps its process id, so the logged id is the one that
    // must be gone after a cancel. The text goes to "$2.txt" and ends in a form feed; the hOCR
    // file is written only if the arguments mention hocr.
    Engine << "#!/bin/sh\n"
           << "echo $$ >> '" << (Temp / "engines") << "'\n"
           << "w=$(od -An -tu4 -j18 -N4 \"$1\" | tr -d ' ')\n"
           << "page=$(( (w - 160) / 8 + 1 ))\n"
           << "case ' " << Script.FailingPages << " ' in *\" $page \"*) exit 1;; esac\n"
           << "[ " << Script.LingerFromPage << " -gt 0 ] && [ \"$page\" -ge "
           << Script.LingerFromPage << " ] && exec sleep 60\n"
           << "printf 'page %s\\n\\f' \"$page\" > \"$2.txt\"\n"
           << "case \"$*\" in *hocr*) printf '<html><body></body></html>' > \"$2.hocr\";; esac\n"
           << "exit 0\n";
    return Engine.str();
  }

  // A job is recognised by its disabled command, which is already disabled when trigger() returns.
  bool Running() const { return !Window->ocrAllPagesAction->isEnabled(); }
  // Null when no job shows its progress, so waiting conditions must test the pointer before they
  // read the label.
  QProgressDialog* Progress() const { return Window->findChild<QProgressDialog*>("ocrProgress"); }
  std::string Pane() const { return Window->textPane->toPlainText().toStdString(); }

  // Lets the window's event loop run until Done holds; false after Ms.
  static bool RunEventsUntil(const std::function<bool()>& Done, int Ms = 30000) {
    QElapsedTimer Clock;
    Clock.start();
    // Done is asked before any event is handled, so a condition that already holds returns true at
    // once, even with a time limit of 0.
    while (!Done()) {
      if (Clock.elapsed() > Ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
    return true;
  }
  bool RunToEnd() {
    // Also true at once if no job was started, so success alone does not prove that anything ran;
    // the tests check the results as well.
    return RunEventsUntil([this] { return !Running(); });
  }
  // Runs OCR All Pages and cancels it once the first page is read; the
  // engines started by then.
  size_t CancelAfterTheFirstPage() {
    // Needs a three-page document and an engine that lingers from page 2. The label then stays at
    // "Page 1 of 3" and cannot move on between two looks at it.
    Window->ocrAllPagesAction->trigger();
    if (!RunEventsUntil(
            [this] { return Progress() && Progress()->labelText() == "Page 1 of 3"; })) {
      ADD_FAILURE() << "the first page was never read";
      return 0;
    }
    // The dialog's push button is its cancel button; clicking it takes the same path as a user
    // would.
    Progress()->findChild<QPushButton*>()->click();
    EXPECT_TRUE(RunToEnd());
    // The cancel has its own message. Dropping it lets callers check just what their next command
    // shows.
    Messages.Shown.clear();
    return EngineIds().size();
  }

  std::vector<long> EngineIds() const {
    std::ifstream In(Temp / "engines");
    std::vector<long> Ids;
    // Reading stops at the end of the file. If no engine has run yet the file does not exist and
    // the list is empty, which lets tests poll this from the start.
    for (long Id; In >> Id;) Ids.push_back(Id);
    return Ids;
  }
  void ExpectNoEngineLeft() const {
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
    // nobody has waited for still exists, so ESRCH also shows that the engine was reaped. An empty
    // list would pass, so the tests first wait for or check the engines started.
    for (long Id : EngineIds()) EXPECT_TRUE(kill(pid_t(Id), 0) == -1 && errno == ESRCH) << Id;
  }
  // Sub-folders of the work folder other than the language data.
  std::vector<std::string> RunFolders() const {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Window->State.WorkFolder))
      if (Entry.is_directory() && Entry.path().filename() != "tessdata")
        Names.push_back(Entry.path().filename().string());
    return Names;
  }

  TTempDir Documents;
  std::unique_ptr<MainWindow> Window;
};

TEST_F(OcrAllPagesTest, TheCommandsSitInTheirMenus) {
  Create();
  EXPECT_EQ(Window->ocrAllPagesAction->text(), "OCR All Pages");
  EXPECT_EQ(Window->saveSearchablePdfAction->text(), "Save as Searchable PDF...");
  // Exactly one associated object means the command sits in one place only, and makes the [0]
  // below valid. Comparing with a neighbouring command's object identifies the menu without naming
  // it.
  ASSERT_EQ(Window->ocrAllPagesAction->associatedObjects().size(), 1);
  ASSERT_EQ(Window->saveSearchablePdfAction->associatedObjects().size(), 1);
  EXPECT_EQ(Window->ocrAllPagesAction->associatedObjects()[0],
            Window->startOcrAction->associatedObjects()[0]);
  EXPECT_EQ(Window->saveSearchablePdfAction->associatedObjects()[0],
            Window->saveTextAction->associatedObjects()[0]);
}

TEST_F(OcrAllPagesTest, AppendsEveryPagesTextInOrderWhileThePagesCanBeTurned) {
  Create();
  EXPECT_EQ(Window->focusWidget(), Window->pageView) << "the page has the keys from the start";
  Window->textPane->setPlainText("kept\n");
  // Moves the focus off the page on purpose; otherwise the focus check at the end would hold even
  // if the job did nothing about it.
  Window->languageBox->setFocus();
  Window->ocrAllPagesAction->trigger();

  for (QAction* Action : {Window->startOcrAction, Window->ocrAllPagesAction, Window->openAction,
                          Window->scanAction, Window->saveSearchablePdfAction})
    EXPECT_FALSE(Action->isEnabled()) << Action->objectName().toStdString();
  for (QToolButton* Button : {Window->startOcrButton, Window->openButton, Window->scanButton})
    EXPECT_FALSE(Button->isEnabled()) << Button->objectName().toStdString();
  const std::string Document = Window->State.DocumentFile;
  QMimeData Other;
  Other.setUrls({QUrl::fromLocalFile(QString::fromStdString(Document + ".other.tif"))});
  QDragEnterEvent Enter(QPoint(400, 300), Qt::CopyAction, &Other, Qt::LeftButton, {});
  // sendEvent delivers the drag directly and returns when it is handled, so the event and its mime
  // data can live on the stack. The event starts out not accepted and stays so only if the window
  // declines it.
  QCoreApplication::sendEvent(Window.get(), &Enter);
  EXPECT_FALSE(Enter.isAccepted()) << "no other document is dropped in meanwhile";
  EXPECT_FALSE(Window->recentFilesMenu->isEnabled());
  // The pages can be read meanwhile, and turning them leaves the job's pages as they are.
  for (QAction* Action : {Window->nextPageAction, Window->previousPageAction, Window->zoomInAction})
    EXPECT_TRUE(Action->isEnabled()) << Action->objectName().toStdString();
  Window->nextPageButton->click();
  Window->zoomInAction->trigger();
  EXPECT_EQ(Window->State.CurrentPage, 2);
  ASSERT_NE(Progress(), nullptr);
  EXPECT_TRUE(Progress()->isVisible());
  EXPECT_FALSE(Progress()->isModal());

  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Pane().substr(0, 5), "kept\n");
  const size_t First = Pane().find("page 1"), Second = Pane().find("page 2"),
               Third = Pane().find("page 3");
  // Checking the third position is enough: npos is the largest value, so a missing page 1 or 2
  // would fail one of the two comparisons below.
  ASSERT_NE(Third, std::string::npos) << Pane();
  EXPECT_LT(First, Second);
  EXPECT_LT(Second, Third);
  EXPECT_TRUE(Messages.Shown.empty());
  EXPECT_EQ(Progress(), nullptr);
  EXPECT_TRUE(Window->startOcrButton->isEnabled());
  EXPECT_TRUE(Window->nextPageAction->isEnabled());
  EXPECT_EQ(Window->focusWidget(), Window->pageView) << "paging keys never reach the language box";
  EXPECT_TRUE(RunFolders().empty());
  // Start OCR goes through Runner, but this job starts its engines another way, so nothing may
  // have been requested there.
  EXPECT_TRUE(Runner.Requests.empty());
}

// The pane's pages are told apart by a line drawn at each form feed: the
// text, and with it what Save Text writes, holds the form feeds alone.
TEST_F(OcrAllPagesTest, APageLineIsDrawnWhereEachPageBeginsAndTheTextStaysTheEngines) {
  Create();
  // Line positions and the grabbed picture need a laid-out window of a known size.
  Window->show();
  Window->resize(1000, 700);
  Window->ocrAllPagesAction->trigger();
  ASSERT_TRUE(RunToEnd());
  // Each page ends in the engine's own form feed, and the pages after the first are preceded by
  // one more. Split at the newlines this gives "page 1", then "\f\fpage 2", "\f\fpage 3" and a
  // last "\f": three lines holding form feeds, hence three rows below although two of them hold a
  // pair.
  ASSERT_EQ(Pane(), "page 1\n\f\fpage 2\n\f\fpage 3\n\f");
  QCoreApplication::processEvents();

  TTextPane& TextPane = *Window->textPane;
  const std::vector<int> Rows = TextPane.pageLineRows();
  ASSERT_EQ(Rows.size(), 3u) << "one line at the top of each line holding a form feed";
  const int LineHeight = TextPane.fontMetrics().lineSpacing();
  EXPECT_NEAR(Rows[1] - Rows[0], LineHeight, 2) << "the pages' lines follow each other";
  EXPECT_NEAR(Rows[2] - Rows[1], LineHeight, 2);
  const QImage Shown = TextPane.viewport()->grab().toImage();
  for (int Row : Rows) EXPECT_EQ(Shown.pixelColor(Shown.width() / 2, Row), PageLineColour) << Row;
  // Half a line higher lies within the text line of page 1, where no page line may be drawn. This
  // keeps the colour check above from passing on a pane filled with that colour.
  EXPECT_NE(Shown.pixelColor(Shown.width() / 2, Rows[0] - LineHeight / 2), PageLineColour);

  Dialogs.Answers.push_back(Documents / "pages.txt");
  Window->saveTextAction->trigger();
  EXPECT_EQ(ReadText(Documents / "pages.txt"), Pane());
}

// Start OCR's words stay linked to the page when OCR All Pages adds its pages after them.
// A PDF's page that already carries text brings its own words to the pane
// in its place among the pages the engine read, with a page line as theirs.
TEST_F(OcrAllPagesTest, APdfPageWithTextBringsItsOwnWordsInItsPlaceWithItsPageLine) {
  if (std::system("img2pdf --version >/dev/null 2>&1 && gs -v >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no img2pdf or ghostscript";
  // 38.4 by 28.8 points is 160 by 120 pixels at 300 dpi, the size of the TIFF's first page.
  WriteText(Documents / "text.ps", "%!PS\n<< /PageSize [38.4 28.8] >> setpagedevice\n"
                                   "/Helvetica findfont 9 scalefont setfont 2 10 moveto (Kept) "
                                   "show showpage\n");
  // Takes page 1 of the scan, the page of text, then page 3 of the scan, so the text page stands
  // where page 2 was. The file must exist before Create opens it.
  ASSERT_EQ(std::system(("cd '" + Documents.Path() +
                         "' && ps2pdf text.ps text.pdf && img2pdf three.tif -o scan.pdf "
                         "2>/dev/null && qpdf --empty --pages scan.pdf 1 text.pdf scan.pdf 3 -- "
                         "mixed.pdf")
                            .c_str()),
            0);
  Create({}, "mixed.pdf");
  Window->show();
  Window->resize(1000, 700);
  Window->ocrAllPagesAction->trigger();
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Pane(), "page 1\n\f\fKept\n\f\fpage 3\n\f");
  EXPECT_TRUE(Messages.Shown.empty()) << Messages.Shown[0].Text;
  EXPECT_EQ(EngineIds().size(), 2u) << "no engine read the page of text";
  EXPECT_EQ(Window->statusText(), "1 page already had text");
  QCoreApplication::processEvents();
  EXPECT_EQ(Window->textPane->pageLineRows().size(), 3u);
}

TEST_F(OcrAllPagesTest, AppendedPagesLeaveTheWordsBeforeThemLinked) {
  Create();
  // QRect takes a corner and a size while the hOCR box below gives two corners: 10 10 40 30 is 40
  // - 10 = 30 wide and 30 - 10 = 20 high.
  const QRect Box(10, 10, 30, 20);
  // Plays the engine for Start OCR: it leaves the text and hOCR files in the process's folder and
  // reports a normal end. The run is over when trigger() returns, so the pane is checked without
  // waiting. The word's confidence of 30 is low enough to be marked as unsure.
  Runner.Child = [](const TProcessSpec& Spec) {
    WriteText(Spec.CurrentFolder + "/output.txt", "Hello\n");
    WriteText(Spec.CurrentFolder + "/output.hocr",
              "<div class='ocr_page' title='bbox 0 0 160 120'><span class='ocrx_word' "
              "title='bbox 10 10 40 30; x_wconf 30'>Hello</span></div>");
    return TProcessResult{TProcessOutcome::Ended, 0};
  };
  Window->startOcrAction->trigger();
  ASSERT_EQ(Pane(), "Hello\n");
  Window->ocrAllPagesAction->trigger();
  ASSERT_TRUE(RunToEnd());
  ASSERT_EQ(Pane().substr(0, 12), "Hello\npage 1");

  QTextCursor Cursor = Window->textPane->textCursor();
  // Position 2 is inside "Hello". textCursor() returns a copy, so the move takes effect only
  // through setTextCursor, and that is what makes the page show the word's box.
  Cursor.setPosition(2);
  Window->textPane->setTextCursor(Cursor);
  EXPECT_EQ(Window->pageView->wordBox(), Box);
  EXPECT_EQ(Window->textPane->extraSelections().size(), 1) << "the unsure word stays marked";
}

TEST_F(OcrAllPagesTest, AFailedPageIsNamedInOneMessageAndTheOthersStillLand) {
  Create({.FailingPages = "2"});
  Window->ocrAllPagesAction->trigger();
  ASSERT_TRUE(RunToEnd());

  ASSERT_EQ(Messages.Shown.size(), 1u);
  const std::string& Text = Messages.Shown[0].Text;
  EXPECT_NE(Text.find("Page 2: "), std::string::npos) << Text;
  EXPECT_EQ(Text.find("Page 1: "), std::string::npos) << Text;
  EXPECT_EQ(Text.find("Page 3: "), std::string::npos) << Text;
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Warning);
  EXPECT_NE(Pane().find("page 1"), std::string::npos);
  EXPECT_NE(Pane().find("page 3"), std::string::npos);
  EXPECT_EQ(Pane().find("page 2"), std::string::npos);
}

TEST_F(OcrAllPagesTest, AMessageForManyFailedPagesNamesTheFirstTenOnly) {
  // Replaces the fixture's three pages with twelve under the same name, before the window opens
  // the file.
  WritePagesTiff(Documents / "three.tif", 12);
  Create({.FailingPages = "1 2 3 4 5 6 7 8 9 10 11 12"});
  Window->ocrAllPagesAction->trigger();
  ASSERT_TRUE(RunToEnd());

  ASSERT_EQ(Messages.Shown.size(), 1u);
  const std::string& Text = Messages.Shown[0].Text;
  EXPECT_EQ(Text.substr(0, Text.find('\n')), "OCR failed on 12 of 12 pages:");
  EXPECT_NE(Text.find("\nPage 10: "), std::string::npos) << Text;
  // Pages 11 and 12 are only counted, in the last line: 12 failed minus 10 named leaves 2.
  EXPECT_EQ(Text.find("\nPage 11: "), std::string::npos) << Text;
  EXPECT_EQ(Text.substr(Text.rfind('\n') + 1), "and 2 more pages");
}

TEST_F(OcrAllPagesTest, CancelStopsTheEnginesAndKeepsThePagesRead) {
  Create({.LingerFromPage = 2});
  Window->textPane->setPlainText("before");
  Window->ocrAllPagesAction->trigger();
  ASSERT_TRUE(
      RunEventsUntil([this] { return Progress() && Progress()->labelText() == "Page 1 of 3"; }));
  EXPECT_TRUE(Running());

  Progress()->findChild<QPushButton*>()->click();
  ASSERT_TRUE(RunToEnd());
  // "before" is 6 characters and "page 1\n" is 7. The page is appended directly, with no line
  // break added after text that lacks one.
  EXPECT_EQ(Pane().substr(0, 13), "beforepage 1\n");
  EXPECT_EQ(Pane().find("page 2"), std::string::npos);
  ASSERT_EQ(Messages.Shown.size(), 1u);
  // Neighbouring unread pages are reported as one range, not one by one.
  EXPECT_EQ(Messages.Shown[0].Text, "Pages 2-3 were not read: cancelled.");
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Warning);
  EXPECT_TRUE(Window->startOcrButton->isEnabled());
  EXPECT_TRUE(Window->openAction->isEnabled());
  EXPECT_TRUE(RunFolders().empty());
  // Page 1's engine and at least one lingering engine must have started, or the check for
  // leftovers would prove little.
  EXPECT_GE(EngineIds().size(), 2u);
  ExpectNoEngineLeft();
}

TEST_F(OcrAllPagesTest, ACancelBeforeAnyPageIsReadLeavesThePaneAsItWas) {
  Create({.LingerFromPage = 1});
  Window->textPane->setPlainText("before");
  Window->ocrAllPagesAction->trigger();
  // Waits until an engine has logged its id, so the cancel meets a running process and not a job
  // that has yet to start one.
  ASSERT_TRUE(RunEventsUntil([this] { return EngineIds().size() >= 1; }));
  Progress()->findChild<QPushButton*>()->click();
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Pane(), "before");
  EXPECT_TRUE(Messages.Shown.empty());
  ExpectNoEngineLeft();
}

// The searchable PDF of the pages read before a cancel costs no second run,
// and says which pages it leaves out.
TEST_F(OcrAllPagesTest, SaveAsSearchablePdfReusesACancelledRun) {
  Create({.LingerFromPage = 2});
  const size_t Engines = CancelAfterTheFirstPage();

  Dialogs.Answers.push_back(Documents / "partial.pdf");
  Window->saveSearchablePdfAction->trigger();
  // Checked straight after trigger(): the file is made from the pages kept, without a job to wait
  // for.
  EXPECT_FALSE(Running());
  EXPECT_EQ(EngineIds().size(), Engines);
  EXPECT_EQ(PageCountOf(Documents / "partial.pdf"), 1);
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Text,
            "Pages 2-3 were not read: cancelled.\nThe searchable PDF leaves them out.");
}

TEST_F(OcrAllPagesTest, ACancelledRunLosesNothingAnEarlierRunRead) {
  Create();
  Window->ocrAllPagesAction->trigger();
  ASSERT_TRUE(RunToEnd());
  // The first run read all three pages. With this engine the second run gets page 1 only, so a PDF
  // of three pages can come about only if pages 2 and 3 of the first run were kept.
  ReplaceEngine({.LingerFromPage = 2});
  const size_t Engines = CancelAfterTheFirstPage();

  Dialogs.Answers.push_back(Documents / "whole.pdf");
  Window->saveSearchablePdfAction->trigger();
  EXPECT_FALSE(Running());
  EXPECT_EQ(EngineIds().size(), Engines);
  EXPECT_EQ(PageCountOf(Documents / "whole.pdf"), 3);
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(OcrAllPagesTest, ClosingOrDroppingTheWindowMidJobEndsEveryEngine) {
  for (const bool Close : {true, false}) {
    SCOPED_TRACE(Close ? "closed" : "dropped");
    // Starts the log afresh for each round, so the wait below counts this round's engines and not
    // those of the round before.
    std::filesystem::remove(Temp / "engines");
    Create({.LingerFromPage = 1});
    Window->ocrAllPagesAction->trigger();
    // Every engine lingers for 60 seconds, longer than the 30 second limit here, so two ids mean
    // two engines at work at the same time.
    ASSERT_TRUE(RunEventsUntil([this] { return EngineIds().size() >= 2; }));
    // Copied because the folder is looked into after the window is gone.
    const std::string Work = Window->State.WorkFolder;
    if (Close) {
      // The first close is refused and the second confirmed, so the job must survive the one and
      // be stopped by the other.
      Messages.ConfirmAnswers = {false, true};
      Window->close();
      EXPECT_TRUE(Running()) << "closing is asked about and can be called off";
      Window->close();
      ASSERT_EQ(Messages.Asked.size(), 2u);
      EXPECT_EQ(Messages.Asked[0].Text,
                "OCR All Pages is still reading the document.\nStop it and close the program?");
      EXPECT_FALSE(Running());
      EXPECT_TRUE(RunFolders().empty());
    }
    Window.reset();
    QCoreApplication::processEvents();
    ExpectNoEngineLeft();
    // The work folder itself outlives the window. Of its sub-folders only the language data may
    // remain; plain files are allowed.
    for (const auto& Entry : std::filesystem::directory_iterator(Work))
      EXPECT_TRUE(!Entry.is_directory() || Entry.path().filename() == "tessdata") << Entry.path();
  }
}

TEST_F(OcrAllPagesTest, SaveAsSearchablePdfJoinsEveryPageIntoTheChosenFile) {
  Create();
  Dialogs.Answers.push_back(Documents / "searchable.pdf");
  Window->textPane->setPlainText("untouched");
  Window->saveSearchablePdfAction->trigger();
  ASSERT_TRUE(RunToEnd());

  ASSERT_EQ(Dialogs.SaveSpecs.size(), 1u);
  EXPECT_EQ(Dialogs.SaveSpecs[0].Filter, "PDF files|*.pdf");
  EXPECT_EQ(Dialogs.SaveSpecs[0].DefaultExtension, "pdf");
  EXPECT_EQ(Dialogs.SaveSpecs[0].FileName, "three.pdf");
  EXPECT_EQ(Dialogs.SaveSpecs[0].InitialFolder, Documents.Path());
  EXPECT_TRUE(Messages.Shown.empty());
  EXPECT_EQ(PageCountOf(Documents / "searchable.pdf"), 3);
  // The test TIFF gives no resolution.
  EXPECT_EQ(Window->statusText(), "pages 1-3 have no resolution: placed at 300 dpi");
  // Saving reads the pages as OCR All Pages does but must not put their text in the pane.
  EXPECT_EQ(Pane(), "untouched");
  EXPECT_EQ(Window->State.CurrentFolder, Documents.Path());
}

// The engine names the page from the width it was given: page 2, turned, is 120 pixels wide.
TEST_F(OcrAllPagesTest, ATurnedPageIsReadTurnedAndTheSearchablePdfShowsItTurned) {
  Create();
  Window->nextPageAction->trigger();
  // Turns page 2 only, the page shown after the step before.
  Window->rotateLeftAction->trigger();
  Window->ocrAllPagesAction->trigger();
  ASSERT_TRUE(RunToEnd());
  // Turned, page 2 is 120 pixels wide, which the script turns into (120 - 160) / 8 + 1 = -4. An
  // upright page 2 would have answered "page 2".
  EXPECT_NE(Pane().find("page -4"), std::string::npos) << Pane();
  EXPECT_EQ(Pane().find("page 2"), std::string::npos) << Pane();
  EXPECT_NE(Pane().find("page 3"), std::string::npos) << Pane();

  const size_t Engines = EngineIds().size();
  Dialogs.Answers.push_back(Documents / "turned.pdf");
  Window->saveSearchablePdfAction->trigger();
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(EngineIds().size(), Engines) << "the turned run is reused";
  // 300 dpi: 160, 120 and 176 pixels wide, 120, 168 and 120 high.
  EXPECT_EQ(PageSizesOf(Documents / "turned.pdf"),
            (std::vector<std::string>{"38.4 x 28.8", "28.8 x 40.32", "42.24 x 28.8"}));

  // Page 2 is still the current page, so this undoes the earlier turn and the pages kept no longer
  // match the document as shown.
  Window->rotateRightAction->trigger();
  Dialogs.Answers.push_back(Documents / "upright.pdf");
  Window->saveSearchablePdfAction->trigger();
  ASSERT_TRUE(RunToEnd());
  EXPECT_GT(EngineIds().size(), Engines) << "a page turned back is read again";
  EXPECT_EQ(PageSizesOf(Documents / "upright.pdf"),
            (std::vector<std::string>{"38.4 x 28.8", "40.32 x 28.8", "42.24 x 28.8"}));
}

TEST_F(OcrAllPagesTest, TheLastJobsPagesAreReusedForTheSameDocumentAndLanguageOnly) {
  Create();
  Window->ocrAllPagesAction->trigger();
  ASSERT_TRUE(RunToEnd());
  ASSERT_EQ(EngineIds().size(), 3u);

  Dialogs.Answers.push_back(Documents / "reused.pdf");
  Window->saveSearchablePdfAction->trigger();
  // Reuse shows in two ways: no job is running after trigger(), and the number of engine runs
  // stays at 3.
  EXPECT_FALSE(Running());
  EXPECT_EQ(EngineIds().size(), 3u);
  EXPECT_EQ(PageCountOf(Documents / "reused.pdf"), 3);

  // A new document under the same name is read again.
  WritePagesTiff(Documents / "three.tif", 3, 5);
  Dialogs.Answers.push_back(Documents / "fresh.pdf");
  Window->saveSearchablePdfAction->trigger();
  ASSERT_TRUE(RunToEnd());
  // The log grows through the whole test, so the language check below needs this count as its new
  // base.
  const size_t AfterFresh = EngineIds().size();
  EXPECT_GT(AfterFresh, 3u);
  EXPECT_TRUE(Exists(Documents / "fresh.pdf"));

  // So is the same document in another language.
  Window->languageBox->setCurrentIndex(5);
  Dialogs.Answers.push_back(Documents / "german.pdf");
  Window->saveSearchablePdfAction->trigger();
  ASSERT_TRUE(RunToEnd());
  EXPECT_GT(EngineIds().size(), AfterFresh);
  EXPECT_TRUE(Exists(Documents / "german.pdf"));
}

TEST_F(OcrAllPagesTest, AFailedPageIsLeftOutOfThePdfAndTheMessageSaysSo) {
  struct TCase {
    std::string FailingPages;
    int PdfPages; // 0: no file
    std::string Note;
  };
  for (const TCase& Case : {TCase{"3", 2, "The searchable PDF leaves them out."},
                            TCase{"1 2 3", 0, "No searchable PDF was written."}}) {
    SCOPED_TRACE(Case.FailingPages);
    Create({.FailingPages = Case.FailingPages});
    Messages.Shown.clear();
    // Each case gets its own file, partial-2.pdf and partial-0.pdf. With a shared name the first
    // case's PDF would make the check for no file fail.
    const std::string Target = Documents / ("partial-" + std::to_string(Case.PdfPages) + ".pdf");
    Dialogs.Answers.push_back(Target);
    Window->saveSearchablePdfAction->trigger();
    ASSERT_TRUE(RunToEnd());

    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_NE(Messages.Shown[0].Text.find("Page 3: "), std::string::npos);
    EXPECT_NE(Messages.Shown[0].Text.find(Case.Note), std::string::npos);
    if (Case.PdfPages)
      EXPECT_EQ(PageCountOf(Target), Case.PdfPages);
    else
      EXPECT_FALSE(Exists(Target));
  }
}

TEST_F(OcrAllPagesTest, APdfThatCannotBeWrittenIsShownInTheErrorBox) {
  Create();
  // The folder is never created, so the pages are read without trouble and only the writing fails.
  // That calls for the Critical icon, where failed or cancelled pages get Warning.
  Dialogs.Answers.push_back(Documents / "missing-folder/out.pdf");
  Window->saveSearchablePdfAction->trigger();
  ASSERT_TRUE(RunToEnd());

  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Critical);
  EXPECT_NE(Messages.Shown[0].Text.find("missing-folder"), std::string::npos)
      << Messages.Shown[0].Text;
}

} // namespace
} // namespace vellora
