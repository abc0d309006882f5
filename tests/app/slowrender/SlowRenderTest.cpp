// The window while a page renders for a long time: beside this test are
// renderers that send PDF page 1, a Windows metafile and a video's frame a
// row at a time, and give up on PDF page 2 and on an enhanced metafile's
// size after a silence.

#include "app/ImageView.h"
#include "app/MainWindow.h"
#include "tests/app/WindowTestFixture.h"
#include "tests/imageio/pdf/HandMadePdf.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <gtest/gtest.h>

namespace vellora {
namespace {

class TPaintCounter : public QWidget {
public:
  int Paints = 0;

protected:
  void paintEvent(QPaintEvent*) override { ++Paints; }
};

// What the window's event loop did while a command ran: timer ticks, each
// asking the counter to repaint, and whether the busy cursor was up at each.
class TEventWatch {
public:
  TEventWatch() {
    FCounter.resize(20, 20);
    FCounter.show();
    QCoreApplication::processEvents();
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      ++Ticks;
      const QCursor* Cursor = QGuiApplication::overrideCursor();
      BusyAtEveryTick &= Cursor && Cursor->shape() == Qt::WaitCursor;
      FCounter.update();
    });
    FTimer.start(5);
  }
  // Forgets what happened so far, the events still pending included.
  void Restart() {
    QCoreApplication::processEvents();
    Ticks = 0;
    FCounter.Paints = 0;
    BusyAtEveryTick = true;
  }
  int Paints() const { return FCounter.Paints; }

  int Ticks = 0;
  bool BusyAtEveryTick = true;

private:
  TPaintCounter FCounter;
  QTimer FTimer;
};

class SlowRenderTest : public TWindowTest {
protected:
  void SetUp() override { WriteProgramFolder(); }

  // Two pages of drawings: neither is a scan read without the renderer.
  std::string DrawnDocument() {
    pdftest::THandMadePdf Pdf;
    const std::string File = Documents / "drawn.pdf";
    WriteText(File, pdftest::DocumentOf(Pdf, {{"0 0 36 72 re f"}, {"0 0 72 36 re f"}}));
    return File;
  }

  TTempDir Documents;
};

TEST_F(SlowRenderTest, TheWindowPaintsWhileAPageRendersAndSaysWhyOneFailed) {
  MainWindow Window(TUi{Messages, Dialogs, Desktop}, Runner, Program.Path());
  Window.show();
  const std::string File = DrawnDocument();
  TEventWatch Watch;

  Watch.Restart();
  Dialogs.Answers.push_back(File);
  Window.openButton->click();
  EXPECT_EQ(Window.pageIndicator->text().toStdString(), "Page 1 of 2");
  EXPECT_EQ(Window.pageView->Bitmap()->Width(), 100);
  EXPECT_TRUE(Messages.Shown.empty());
  EXPECT_GE(Watch.Ticks, 3) << "timers ran while the page rendered";
  EXPECT_GE(Watch.Paints(), 1) << "the window repainted meanwhile";
  EXPECT_TRUE(Watch.BusyAtEveryTick);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the busy cursor ends with the load";

  Watch.Restart();
  Window.nextPageButton->click();
  EXPECT_GE(Watch.Ticks, 3);
  EXPECT_GE(Watch.Paints(), 1);
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Text, "Cannot open page 2 of \"" + File +
                                        "\": PDF page 2: the slow renderer gave up on the page");
  EXPECT_EQ(Window.pageIndicator->text().toStdString(), "Page 1 of 2");
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// The names' kinds choose the slow renderers' ways, and a video's content.
struct TSlowMedia {
  const char* Name;
  const char* Content;
  const char* Failure; // what the window says, after the file's name; none when it opens
};

constexpr TSlowMedia SlowMedia[] = {
    {"drawing.wmf", "drawn", nullptr},
    {"frame.avi", "quick size", nullptr},
    {"sized.avi", "slow size", nullptr},
    {"sized.emf", "sized", "EMF: the slow renderer gave up on the size"},
};

TEST_F(SlowRenderTest, TheWindowPaintsWhileAMetafileOrVideoRenders) {
  MainWindow Window(TUi{Messages, Dialogs, Desktop}, Runner, Program.Path());
  Window.show();
  TEventWatch Watch;
  for (const TSlowMedia& Media : SlowMedia) {
    SCOPED_TRACE(Media.Name);
    const std::string File = Documents / Media.Name;
    WriteText(File, Media.Content);
    Messages.Shown.clear();
    Watch.Restart();
    Dialogs.Answers.push_back(File);
    Window.openButton->click();
    EXPECT_GE(Watch.Ticks, 3) << "timers ran while the file rendered";
    EXPECT_GE(Watch.Paints(), 1) << "the window repainted meanwhile";
    EXPECT_TRUE(Watch.BusyAtEveryTick);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    if (!Media.Failure) {
      EXPECT_TRUE(Messages.Shown.empty());
      EXPECT_EQ(Window.pageView->Bitmap()->Width(), 100);
      continue;
    }
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, "Cannot open \"" + File + "\": " + Media.Failure);
  }
}

} // namespace
} // namespace vellora
