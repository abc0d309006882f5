#include "app/MainWindow.h"
#include "imageio/Startup.h"
#include "platform/Files.h"
#include "platform/QtUi.h"
#include "scan/FormScan.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>

namespace {

// The file a file manager or a shell hands over, in the bytes it was named
// with; empty when none was given.
std::string DocumentArgument(const QApplication& Application) {
  QCommandLineParser Parser;
  Parser.addHelpOption();
  Parser.addVersionOption();
  Parser.addPositionalArgument("file", "Image file to show in place of the start image.", "[file]");
  Parser.process(Application);
  const QStringList Files = Parser.positionalArguments();
  return Files.isEmpty() ? std::string() : QFile::encodeName(Files.first()).toStdString();
}

} // namespace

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
  vellora::MainWindow Window({Messages, Dialogs, Desktop}, Runner, vellora::ProgramFolder(),
                             DocumentArgument(Application));
  // Made once, hidden, and shown modally for every scan.
  vellora::TFormScan FormScan(nullptr, vellora::TDsmLibrary::SearchFolders(), &Window);
  Window.setScanCommand([&FormScan] { FormScan.exec(); }, FormScan.ScannedDocument());
  vellora::TQtSettingsStore Settings(vellora::UserSettingsFile());
  Window.rememberWith(Settings);
  Window.show();
  return Application.exec();
}
