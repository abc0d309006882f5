#pragma once
// The OCR run seen from the window: its text pane and its busy label.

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

} // namespace vellora
