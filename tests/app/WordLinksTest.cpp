// The text pane's words linked to the page: a word chosen in the pane is
// outlined on the page and scrolled into view, a click on the page selects
// its word, unsure words are marked and visited, and the links follow edits.

#include "app/MainWindow.h"
#include "platform/Files.h"
#include "tests/app/WindowTestFixture.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <gtest/gtest.h>

namespace vellora {
namespace {

// Runs the window on a scripted engine whose words and boxes are known beforehand, then moves the
// cursor, types or clicks, and compares the outlined box, the selection and the underlined words.
// RunEngine plants the engine's text and hOCR, which the window has to pair up; the other helpers
// act on the pane and the page view as a user would, or read their state. SetUp leaves a shown
// window without engine text, so a test calls RunEngine before it looks for words.
struct TPaneWord {
  const char* Text;
  QRect Box; // page pixels
};

// The start image's first page is 160 by 120 pixels.
const TPaneWord Hello{"Hello", QRect(10, 10, 30, 20)};
// The missing letter is used by the edit test, which types an "o" to make it "world".
const TPaneWord World{"wrld", QRect(50, 10, 40, 20)};
const TPaneWord Again{"again", QRect(100, 80, 50, 20)};
const TPaneWord Words[] = {Hello, World, Again};
// The offsets that tests count on: Hello is 0 to 5, wrld 6 to 10, again 11 to 16, and 17 is the
// end of the text.
constexpr const char* EngineText = "Hello wrld\nagain\n";

std::string HocrWord(const TPaneWord& Word, int Confidence) {
  // QRect's right and bottom are the last pixels inside, one less than the edges hOCR gives, hence
  // the + 1: Hello's box is written as 10 10 40 30.
  const QRect& B = Word.Box;
  return "<span class='ocrx_word' title='bbox " + std::to_string(B.left()) + " " +
         std::to_string(B.top()) + " " + std::to_string(B.right() + 1) + " " +
         std::to_string(B.bottom() + 1) + "; x_wconf " + std::to_string(Confidence) + "'>" +
         Word.Text + "</span> ";
}

class WordLinksTest : public TWindowTest {
protected:
  void SetUp() override {
    WriteProgramFolder();
    Window = std::make_unique<MainWindow>(TUi{Messages, Dialogs, Desktop}, Runner, Program.Path());
    Window->show();
    Window->resize(1000, 700);
    // Lets the show and the resize take effect, since scrolling and clicks depend on the
    // viewport's real size.
    QApplication::processEvents();
  }

  // The engine writes the text and an hOCR page where only "Hello" is sure;
  // Between goes in the hOCR after "Hello".
  void RunEngine(bool WithHocr = true, const std::string& Between = {}) {
    // Captured by value, because the function is kept in Runner and is called after the arguments'
    // own scope may have ended.
    Runner.Child = [WithHocr, Between](const TProcessSpec& Spec) {
      WriteText(Spec.CurrentFolder + "/output.txt", EngineText);
      if (WithHocr)
        WriteText(Spec.CurrentFolder + "/output.hocr",
                  "<div class='ocr_page' title='bbox 0 0 160 120'>" + HocrWord(Hello, 96) +
                      Between + HocrWord(World, 41) + HocrWord(Again, 12) + "</div>");
      return TProcessResult{TProcessOutcome::Ended, 0};
    };
    Window->startOcrAction->trigger();
  }

  // An index into the plain text serves as a cursor position, as a line break counts as one
  // character in both. Gives -1 when the text is not there.
  int Find(const QString& Text, int From = 0) {
    return int(Window->textPane->toPlainText().indexOf(Text, From));
  }
  void PutCursor(int Position) {
    // textCursor returns a copy, so the moved cursor has to be set back. Moving it this way also
    // drops any selection.
    QTextCursor Cursor = Window->textPane->textCursor();
    Cursor.setPosition(Position);
    Window->textPane->setTextCursor(Cursor);
  }
  void Type(int Position, const QString& Text) {
    PutCursor(Position);
    for (QChar C : Text) {
      // The character travels as the event's text, so the key code can stay 0; a line break is
      // sent as the Return key.
      QKeyEvent Key(QEvent::KeyPress, C == '\n' ? Qt::Key_Return : 0, Qt::NoModifier, QString(C));
      QApplication::sendEvent(Window->textPane, &Key);
    }
  }
  QString Selected() { return Window->textPane->textCursor().selectedText(); }
  void ClickPage(QPointF At) {
    // A scroll area takes its mouse events on the viewport, so At is in the viewport's
    // coordinates, not in page pixels.
    QWidget* Port = Window->pageView->viewport();
    QMouseEvent Press(QEvent::MouseButtonPress, At, Port->mapToGlobal(At), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent Release(QEvent::MouseButtonRelease, At, Port->mapToGlobal(At), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Port, &Press);
    QApplication::sendEvent(Port, &Release);
  }
  // The pane's ranges marked as unsure, as text.
  std::vector<std::string> Marked() {
    std::vector<std::string> Texts;
    for (const auto& Mark : Window->textPane->extraSelections()) {
      EXPECT_EQ(Mark.format.underlineStyle(), QTextCharFormat::WaveUnderline);
      Texts.push_back(Mark.cursor.selectedText().toStdString());
    }
    return Texts;
  }
  // The whole box must be inside; a word partly cut off counts as out of view.
  bool InView(const QRect& Box) {
    return QRectF(Window->pageView->viewport()->rect())
        .contains(Window->pageView->viewportRectOf(Box));
  }

  // Being a member of the derived class, it is destroyed before the fakes and folders of the base
  // that it was built with.
  std::unique_ptr<MainWindow> Window;
};

TEST_F(WordLinksTest, AWordChosenInThePaneIsOutlinedOnThePageAndScrolledIntoView) {
  RunEngine();
  ASSERT_EQ(Window->textPane->toPlainText().toStdString(), EngineText);
  Window->pageView->setZoom(6);
  for (const TPaneWord& Word : Words) {
    SCOPED_TRACE(Word.Text);
    // Scrolls to the side away from the word: Hello at x 10 sends the view to the far right, again
    // at x 100 to the left. Qt cuts 100000 down to the bar's maximum.
    Window->pageView->horizontalScrollBar()->setValue(Word.Box.x() < 80 ? 100000 : 0);
    Window->pageView->verticalScrollBar()->setValue(Word.Box.y() < 60 ? 100000 : 0);
    // Without this the check after the cursor's move could pass with no scrolling done.
    ASSERT_FALSE(InView(Word.Box));
    PutCursor(Find(Word.Text) + 1);
    EXPECT_EQ(Window->pageView->wordBox(), Word.Box);
    EXPECT_TRUE(InView(Word.Box));
  }
  PutCursor(Find("\nagain"));
  EXPECT_EQ(Window->pageView->wordBox(), World.Box) << "a word's end still belongs to it";
}

TEST_F(WordLinksTest, AClickOnThePageSelectsItsWordInThePane) {
  RunEngine();
  // 0 stands for the zoom the window starts with, which is left as it is.
  for (double Zoom : {0.0, 4.0}) {
    if (Zoom > 0) Window->pageView->setZoom(Zoom);
    for (const TPaneWord& Word : Words) {
      SCOPED_TRACE(Word.Text);
      // The word is brought into view first, so that the click lands inside the viewport.
      Window->pageView->showPageArea(Word.Box);
      ClickPage(Window->pageView->viewportRectOf(Word.Box).center());
      EXPECT_EQ(Selected().toStdString(), Word.Text);
      EXPECT_EQ(Window->pageView->wordBox(), Word.Box);
    }
  }
  // Drops the selection of the last word clicked, which would otherwise still be there after a
  // click that selects nothing.
  PutCursor(0);
  ClickPage(Window->pageView->viewportRectOf(QRect(5, 100, 1, 1)).center());
  EXPECT_TRUE(Selected().isEmpty()) << "a click beside every word selects none";
}

TEST_F(WordLinksTest, UnsureWordsAreMarkedBesideTheText) {
  RunEngine();
  EXPECT_EQ(Marked(), (std::vector<std::string>{"wrld", "again"}));
  EXPECT_EQ(Window->textPane->toPlainText().toStdString(), EngineText);
  // The marks are extra selections laid over the text, so they must leave no step to undo.
  EXPECT_FALSE(Window->textPane->document()->isUndoAvailable());
}

TEST_F(WordLinksTest, NextAndPreviousUnsureWordSelectEachInTurn) {
  RunEngine();
  struct TStep {
    int From;
    bool Next;
    const char* Selected; // empty: the cursor stays
  };
  // The rows fix the edges: next takes a word starting at the cursor (6 gives wrld), previous does
  // not (11 gives wrld, not again), and neither wraps round.
  const TStep Steps[] = {
      {0, true, "wrld"},
      {Find("wrld"), true, "wrld"},
      {Find("wrld") + 2, true, "again"},
      {Find("again"), false, "wrld"},
      {Find("wrld"), false, ""},
      {Find("again") + 5, true, ""},
      {17, false, "again"},
  };
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(std::to_string(Step.From) + (Step.Next ? " next" : " previous"));
    PutCursor(Step.From);
    (Step.Next ? Window->nextUnsureAction : Window->previousUnsureAction)->trigger();
    EXPECT_EQ(Selected().toStdString(), Step.Selected);
  }
  EXPECT_EQ(Window->nextUnsureAction->shortcut(), QKeySequence(Qt::Key_F8));
  EXPECT_EQ(Window->previousUnsureAction->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F8));
}

TEST_F(WordLinksTest, AnEditOfAnotherWordKeepsTheLinkAndShiftsIt) {
  RunEngine();
  struct TEdit {
    const char* Name;
    const char* Before; // the edit goes in before the first of this
    int Into;           // characters into it
    const char* Typed;
  };
  // The edits add up, as the text is not reset: after the third it reads "Dear Hellllo", two line
  // breaks, " wrld", and wrld has moved from 6 to 15.
  const TEdit Edits[] = {
      {"TypedAtTheStart", "Hello", 0, "Dear "},
      {"TypedInsideHello", "Hello", 2, "ll"},
      {"LineBreakBeforeWorld", " wrld", 0, "\n\n"},
  };
  for (const TEdit& Edit : Edits) {
    SCOPED_TRACE(Edit.Name);
    Type(Find(Edit.Before) + Edit.Into, Edit.Typed);
    PutCursor(Find("again") + 2);
    EXPECT_EQ(Window->pageView->wordBox(), Again.Box);
    PutCursor(Find("wrld") + 2);
    EXPECT_EQ(Window->pageView->wordBox(), World.Box);
    EXPECT_EQ(Marked(), (std::vector<std::string>{"wrld", "again"}));
  }
}

TEST_F(WordLinksTest, AnEditedWordLosesItsLinkQuietly) {
  RunEngine();
  Type(Find("wrld") + 1, "o");
  ASSERT_NE(Find("world"), -1);
  PutCursor(Find("world") + 2);
  EXPECT_TRUE(Window->pageView->wordBox().isEmpty());
  EXPECT_EQ(Marked(), (std::vector<std::string>{"again"}));
  QTextCursor Over(Window->textPane->document());
  // Selects the "in" of "again" and removes it through the document, without key events, so the
  // mark must also follow edits that were not typed.
  Over.setPosition(Find("again") + 3);
  Over.setPosition(Find("again") + 5, QTextCursor::KeepAnchor);
  Over.removeSelectedText();
  EXPECT_TRUE(Marked().empty());
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(WordLinksTest, EachRunLinksTheTextItAppended) {
  RunEngine();
  RunEngine();
  // Searching from 1 passes over the first run's Hello at 0.
  const int Second = Find("Hello", 1);
  ASSERT_GT(Second, 0);
  // Both runs append the same text, so the first copy's offset of "again", 11, holds within the
  // second.
  PutCursor(Second + Find("again") + 1);
  EXPECT_EQ(Window->pageView->wordBox(), Again.Box);
  EXPECT_EQ(Marked(), (std::vector<std::string>{"wrld", "again", "wrld", "again"}));
  Window->clearTextAction->trigger();
  EXPECT_TRUE(Marked().empty());
}

TEST_F(WordLinksTest, WithoutHocrTheTextStandsUnlinked) {
  RunEngine(false);
  EXPECT_EQ(Window->textPane->toPlainText().toStdString(), EngineText);
  PutCursor(2);
  EXPECT_TRUE(Window->pageView->wordBox().isEmpty());
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(WordLinksTest, AWordTheTextLacksLeavesTheOthersLinked) {
  // A confidence of 20 would make "ghost" unsure, yet with no place in the text it must get no
  // mark.
  RunEngine(true, HocrWord({"ghost", QRect(1, 1, 5, 5)}, 20));
  for (const TPaneWord& Word : Words) {
    SCOPED_TRACE(Word.Text);
    PutCursor(Find(Word.Text) + 1);
    EXPECT_EQ(Window->pageView->wordBox(), Word.Box);
  }
  EXPECT_EQ(Marked(), (std::vector<std::string>{"wrld", "again"}));
}

TEST_F(WordLinksTest, AnotherPageShowsNoBoxOfThisOne) {
  RunEngine();
  Window->nextPageAction->trigger();
  PutCursor(Find("again") + 1);
  EXPECT_TRUE(Window->pageView->wordBox().isEmpty());
  Window->previousPageAction->trigger();
  // One character further than before, so that the cursor really moves after the page has come
  // back.
  PutCursor(Find("again") + 2);
  EXPECT_EQ(Window->pageView->wordBox(), Again.Box);
}

} // namespace
} // namespace vellora
