#include "app/OcrBridge.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>

namespace vellora {

std::string TOcrBridge::PaneText() {
  return FPane.toPlainText().toStdString();
}

void TOcrBridge::SetPaneText(const std::string& Text) {
  FPane.setPlainText(QString::fromStdString(Text));
}

void TOcrBridge::SetBusy(bool Busy) {
  FBusyLabel.setVisible(Busy);
  if (Busy)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void TOcrBridge::ProcessPaintEvents() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

TOcrRunRequest OcrRunRequestOf(const TShellState& State) {
  return {State.WorkFolder, State.EngineFolder, State.OcrLanguage, true};
}

void ApplyOcrRun(const TOcrRunResult& Result, TShellState& State) {
  State.CurrentFolder = Result.CurrentFolder;
  State.OcrLanguage = Result.Language;
}

} // namespace vellora
