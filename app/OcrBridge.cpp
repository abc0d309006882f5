/*
 * Connects the OCR run to the window's widgets, converting text between UTF-8 strings and QString.
 */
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
  // Qt stacks override cursors, so each call with true needs a matching call with false.
  if (Busy)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void TOcrBridge::ProcessPaintEvents() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace vellora
