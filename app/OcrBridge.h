#pragma once
// The OCR run seen from the window: its text pane and its busy label, and
// what the run takes from the shell state and hands back to it.

#include "app/ShellState.h"
#include "ocr/OcrRun.h"

class QLabel;
class QPlainTextEdit;

namespace vellora {

class TOcrBridge : public IOcrHost {
public:
  TOcrBridge(QPlainTextEdit& Pane, QLabel& BusyLabel) : FPane(Pane), FBusyLabel(BusyLabel) {}

  std::string PaneText() override;
  void SetPaneText(const std::string& Text) override;
  void SetBusy(bool Busy) override;
  // Repaints only: clicks and keys wait in the queue until the run ends.
  void ProcessPaintEvents() override;

private:
  QPlainTextEdit& FPane;
  QLabel& FBusyLabel;
};

TOcrRunRequest OcrRunRequestOf(const TShellState& State);
// The shell state as the run left it: names without a folder now start from
// the work folder, and an empty language became the one the engine used.
void ApplyOcrRun(const TOcrRunResult& Result, TShellState& State);

} // namespace vellora
