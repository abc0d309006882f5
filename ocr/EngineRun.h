#pragma once
// What every OCR road shares, whatever the engine: the private folder a run
// works in, the 1-bit page it reads there, how the engine is started and how
// its end is judged.

#include "imageio/ImageIO.h"
#include "ocr/OcrEngine.h"
#include "platform/PrivateFolder.h"
#include "platform/Process.h"

#include <functional>
#include <string>

namespace vellora {

// Each run has a folder of its own inside the work folder, so that two runs
// at once (two windows, the window and vellora-cli, or the pages of one
// document) never read each other's files; it goes with everything in it
// when the run ends.
class TRunFolder {
public:
  explicit TRunFolder(const TPrivateFolder& Work);
  ~TRunFolder();
  TRunFolder(const TRunFolder&) = delete;
  TRunFolder& operator=(const TRunFolder&) = delete;
  const TPrivateFolder& Folder() const { return FFolder; }

private:
  const TPrivateFolder& FWork;
  TPrivateFolder FFolder;
};

// Writes the page IO holds as the engine's "input.bmp" in Folder, at the
// resolution DpiX by DpiY (0: the page's own); false when the save stopped
// early (nothing is written then). An input that cannot be created raises
// EFileError.
bool WriteEngineInput(TImageIO& IO, const TPrivateFolder& Folder, int DpiX = 0, int DpiY = 0);

using TEngineLauncher = std::function<TProcessResult(const TProcessSpec&)>;

// Launches the engine from the work folder's copy, or from the original when
// the work folder's file system refuses to run it.
TProcessResult StartEngine(const IOcrEngine& Engine, const TEngineRequest& Request,
                           const TEngineLauncher& Launch);

enum class TEngineFault {
  None,
  NotStarted,
  LanguageMissing, // ended with a failing status, its language data missing
  Failed,          // ended by a signal or with a failing status, or timed out
  Stopped,         // ended because the caller asked
};

struct TEngineVerdict {
  TEngineFault Fault = TEngineFault::None;
  std::string Reason; // for the user; empty when the run succeeded
  bool Succeeded() const { return Fault == TEngineFault::None; }
};

// Whether the engine run of Request succeeded, and if not why, with the last
// line the engine wrote to its standard error. Only an engine that ended by
// itself, in a way Engine calls success, succeeded: the engine creates its
// outputs before it recognises anything, so what a crashed, killed or
// timed-out engine leaves is not its text.
TEngineVerdict JudgeEngineRun(const IOcrEngine& Engine, const TEngineRequest& Request,
                              const TProcessResult& Run, int TimeoutMs);

} // namespace vellora
