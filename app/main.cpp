#include "app/MainWindow.h"
#include "imageio/Startup.h"
#include "platform/Files.h"
#include "platform/QtUi.h"

#include <QApplication>

int main(int argc, char** argv) {
  vellora::StartImageIO();
  QApplication Application(argc, argv);
  QApplication::setApplicationName("Vellora");
  QApplication::setApplicationDisplayName("Vellora");
  QApplication::setApplicationVersion(VELLORA_VERSION);

  vellora::TQtMessageBoxes Messages;
  vellora::TQtFileDialogs Dialogs;
  vellora::TQtDesktop Desktop;
  vellora::TPosixProcessRunner Runner;
  vellora::TForm1 Form1({Messages, Dialogs, Desktop}, Runner, vellora::ProgramFolder());
  Form1.show();
  return Application.exec();
}
