// The Qt side of the platform layer that needs no user: filters, the
// standard error box of the handler wrapper, and the save question answered
// by pressing its buttons.

#include "platform/QtUi.h"

#include "platform/FileError.h"
#include "tests/support/FakeUi.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace vellora {
namespace {

TEST(QtUiTest, FormFiltersBecomeQtNameFilters) {
  EXPECT_EQ(QtNameFilter("Supported Files|*.tif;*.tiff;*.fax"),
            "Supported Files (*.tif *.tiff *.fax)");
  // An entry without a star is passed on as it stands: txt stays txt, with no wildcard put before
  // it.
  EXPECT_EQ(QtNameFilter("Text Files|txt"), "Text Files (txt)");
}

TEST(QtUiTest, HandlerErrorsGoToTheStandardErrorBox) {
  TFakeMessageBoxes Messages;
  bool Ran = false;
  RunHandler(Messages, [&] { Ran = true; });
  EXPECT_TRUE(Ran);
  EXPECT_TRUE(Messages.Shown.empty());

  RunHandler(Messages, [] { throw EFileError("/no/such/file.tif", ENOENT); });
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Caption, "Vellora");
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Critical);
  EXPECT_NE(Messages.Shown[0].Text.find("/no/such/file.tif"), std::string::npos);
  EXPECT_NE(Messages.Shown[0].Text.find("No such file or directory"), std::string::npos);
}

// Does Press to the first message box shown from now on.
void WhenABoxShows(std::function<void(QMessageBox&)> Press) {
  // The caller arms this before a call that waits for the answer, so the press has to come from a
  // timer served by the box's own event loop. The timer has no parent and deletes itself once it
  // has found a box.
  QTimer* Poll = new QTimer;
  QObject::connect(Poll, &QTimer::timeout, [Poll, Press] {
    for (QWidget* Window : QApplication::topLevelWidgets())
      if (auto* Box = qobject_cast<QMessageBox*>(Window); Box && Box->isVisible()) {
        Poll->stop();
        // Deletion is put off because this callable belongs to the timer's connection and is still
        // running; deleting the timer at once would destroy Press before the call below.
        Poll->deleteLater();
        return Press(*Box);
      }
  });
  Poll->start(5);
}

TEST(QtUiTest, TheSaveQuestionAnswersWithTheButtonPressed) {
  const auto Click = [](QMessageBox::StandardButton Button) {
    return [Button](QMessageBox& Box) { Box.button(Button)->click(); };
  };
  struct TCase {
    const char* Name;
    std::function<void(QMessageBox&)> Press;
    TSaveChoice Expected;
  };
  const TCase Cases[] = {
      {"Save", Click(QMessageBox::Save), TSaveChoice::Save},
      {"Discard", Click(QMessageBox::Discard), TSaveChoice::Discard},
      {"Cancel", Click(QMessageBox::Cancel), TSaveChoice::Cancel},
      {"Escape",
       [](QMessageBox& Box) {
         // No button is clicked here: the message box itself has to turn Escape into Cancel.
         // sendEvent delivers before it returns, so an event on the stack is enough.
         QKeyEvent Escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&Box, &Escape);
       },
       TSaveChoice::Cancel},
  };
  TQtMessageBoxes Messages;
  for (const TCase& Case : Cases) {
    std::string Shown;
    // Shown and Case are captured by reference, so the press has to happen within this round,
    // while AskToSave is waiting.
    WhenABoxShows([&](QMessageBox& Box) {
      Shown = Box.text().toStdString();
      Case.Press(Box);
    });
    EXPECT_EQ(Messages.AskToSave("Save it?", "Vellora"), Case.Expected) << Case.Name;
    EXPECT_EQ(Shown, "Save it?") << Case.Name;
  }
}

} // namespace
} // namespace vellora

int main(int argc, char** argv) {
  // The platform plugin is picked when QApplication is constructed, so the default must be set
  // before that. A non-empty value already in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication Application(argc, argv);
  QApplication::setApplicationDisplayName("Vellora");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
