// The Qt side of the platform layer that needs no user: filters and the
// standard error box of the handler wrapper.

#include "platform/QtUi.h"

#include "platform/FakeUi.h"
#include "platform/FileError.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace vellora {
namespace {

// Checks the conversion of form filters to Qt's syntax, and that RunHandler turns an exception
// into an entry in the fake message boxes. main creates the QApplication before the tests run.
TEST(QtUiTest, FormFiltersBecomeQtNameFilters) {
  EXPECT_EQ(QtNameFilter("Supported Files|*.tif;*.tiff;*.fax"),
            "Supported Files (*.tif *.tiff *.fax)");
  // The pattern is passed on as written: no "*." is put in front of it.
  EXPECT_EQ(QtNameFilter("Text Files|txt"), "Text Files (txt)");
}

TEST(QtUiTest, HandlerErrorsGoToTheStandardErrorBox) {
  TFakeMessageBoxes Messages;
  bool Ran = false;
  // A handler without an error must show no box, so the count below belongs to the second run
  // alone.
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

} // namespace
} // namespace vellora

int main(int argc, char** argv) {
  // QApplication chooses its platform plugin when constructed, so the variable must be set before
  // that. A value already in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication Application(argc, argv);
  QApplication::setApplicationDisplayName("Vellora");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
