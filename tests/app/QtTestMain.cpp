// The tests' own main: the window's code needs an application object and
// the image layer started as the program starts it.

#include "imageio/Startup.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  vellora::StartImageIO();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication Application(argc, argv);
  QApplication::setApplicationName("Vellora");
  QApplication::setApplicationDisplayName("Vellora");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
