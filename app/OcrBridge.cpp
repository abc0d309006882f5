#include "app/OcrBridge.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextCursor>

namespace vellora {

std::string TOcrBridge::PaneText() {
  return FPane.toPlainText().toStdString();
}

// Text added after what the pane holds goes in at its end, so the text
// before it keeps its marks, its links to the page and its undo.
void TOcrBridge::SetPaneText(const std::string& Text) {
  const QString New = QString::fromStdString(Text);
  const QString Old = FPane.toPlainText();
  if (Old.isEmpty() || !New.startsWith(Old)) return FPane.setPlainText(New);
  QTextCursor End(FPane.document());
  End.movePosition(QTextCursor::End);
  End.insertText(New.sliced(Old.size()));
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

TOcrRunRequest OcrRunRequestOf(const TShellState& State) {
  return {State.WorkFolder, State.EngineFolder, State.OcrLanguage, true};
}

void ApplyOcrRun(const TOcrRunResult& Result, TShellState& State) {
  State.CurrentFolder = Result.CurrentFolder;
  State.OcrLanguage = Result.Language;
}

} // namespace vellora
