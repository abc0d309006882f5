#pragma once
// One OCR request on the page an image I/O component holds: the page goes to
// a private folder of this run inside the work folder as a 1-bit
// "input.bmp", the engine runs there, and its text output is appended to the
// text pane. No Qt here: the window and vellora-cli both drive it.

#include "imageio/ImageIO.h"
#include "ocr/EngineRun.h"
#include "ocr/OcrEngine.h"
#include "platform/PrivateFolder.h"
#include "platform/Process.h"
#include "platform/Ui.h"

#include <string>

namespace vellora {

inline constexpr const char* OcrErrorText = "OCR Error";
inline constexpr const char* OcrErrorCaption = "Error";
inline constexpr const char* NoOutputText = "OCR Process Error - Language might not be installed";
// Followed by the reason (JudgeEngineRun's) when the engine crashed, failed or timed out.
inline constexpr const char* EngineFailedText = "OCR Process Error - ";
inline constexpr const char* ProcessingText = "Processing, language = ";
inline constexpr int EngineTimeoutMs = 100000;

// The text pane and the busy label, as the run sees them.
class IOcrHost {
public:
  virtual ~IOcrHost() = default;
  virtual std::string PaneText() = 0;
  virtual void SetPaneText(const std::string& Text) = 0;
  virtual void SetBusy(bool Busy) = 0;
  // Lets the window repaint; input waits until the run ends.
  virtual void ProcessPaintEvents() = 0;
};

// The text pane as a string and no busy sign: the OCR run without a window.
class TPlainPane : public IOcrHost {
public:
  std::string PaneText() override { return Text; }
  void SetPaneText(const std::string& Value) override { Text = Value; }
  void SetBusy(bool) override {}
  void ProcessPaintEvents() override {}
  std::string Text;
};

// What a run needs to know of the shell.
struct TOcrRunRequest {
  std::string WorkFolder; // checked before use
  std::string EngineFolder;
  std::string Language; // empty: the engine's default
  bool Hocr = false;    // the engine's hOCR too, from the same run
};

// What a run that reached the engine's turn changed, for the shell to take
// over: the engine ran in the work folder, which becomes the folder of names
// without one, with the language it was given.
struct TOcrRunResult {
  bool TextAppended = false;
  std::string CurrentFolder;
  std::string Language;
  // The page's hOCR when the request asked for it and the engine wrote it.
  std::string Hocr;
};

class TOcrRun {
public:
  // Title heads the message boxes that carry the application title.
  TOcrRun(TImageIO& IO, const IOcrEngine& Engine, IProcessRunner& Runner, IMessageBoxes& Messages,
          IOcrHost& Host, std::string Title);

  // The whole request. TextAppended when the engine's text was appended;
  // false, with one message saying why and the pane as it was, when the
  // engine could not start, did not end by itself successfully, or wrote no
  // text. An "input.bmp" that cannot be created raises EFileError, before
  // anything changed.
  TOcrRunResult Run(const TOcrRunRequest& Request);

  void SetTimeout(int Milliseconds) { FTimeoutMs = Milliseconds; }

private:
  // Starts the engine in the request's run folder and waits for it; in a
  // work folder that is not Private the engine is not started.
  TEngineVerdict RunOcr(const TEngineRequest& Request, bool Private);
  TProcessResult StartEngine(const TEngineRequest& Request);
  static std::string FailureText(const TEngineVerdict& Verdict);

  TImageIO& FIO;
  const IOcrEngine& FEngine;
  IProcessRunner& FRunner;
  IMessageBoxes& FMessages;
  IOcrHost& FHost;
  std::string FTitle;
  int FTimeoutMs = EngineTimeoutMs;
};

} // namespace vellora
