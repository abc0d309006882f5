#pragma once
// The seam between the OCR runs and the engine program: what a page run
// starts, what it can write, which languages it offers and how its end is
// read. The page itself is always the 1-bit "input.bmp" of the run folder;
// everything else about the engine lives behind this interface, so a second
// engine is one class more.

#include "platform/PrivateFolder.h"
#include "platform/Process.h"

#include <optional>
#include <string>
#include <vector>

namespace vellora {

// The page every engine reads in its run folder, a 1-bit BMP.
inline constexpr const char* EngineInputName = "input.bmp";

// Hocr: the words with their boxes; the searchable PDF's text layer is
// written from it.
enum class TOcrOutput { Text, Hocr };

struct TOcrLanguage {
  std::string Code; // handed to the engine: "eng"
  std::string Name; // shown to the user: "English"
};

struct TEngineRequest {
  std::string WorkFolder;   // holds the engine's copy and its language data
  std::string EngineFolder; // the original, for a work folder mounted noexec
  std::string RunFolder;    // where the engine reads and writes
  std::string Language;     // one code, or several joined by '+'
  // Outputs to write; none: the engine's own choice (text).
  std::vector<TOcrOutput> Outputs;
  // The page's resolution, for the engine's sizes and its PDF page; 0: what
  // the input says.
  int Dpi = 0;
};

class IOcrEngine {
public:
  virtual ~IOcrEngine() = default;
  // Offered to the user in this order; the first is the default.
  virtual const std::vector<TOcrLanguage>& Languages() const = 0;
  virtual bool CanMake(TOcrOutput Output) const = 0;
  // The file of the run folder the engine writes Output to.
  virtual std::string OutputName(TOcrOutput Output) const = 0;
  // The run of Request with the program found in ProgramFolder (the work
  // folder's copy, or the original): argument vector, environment, folder.
  virtual TProcessSpec PageSpec(const TEngineRequest& Request,
                                const std::string& ProgramFolder) const = 0;
  // Whether a run that ended by itself, with no signal, did what was asked.
  virtual bool Succeeded(const TProcessResult& Ended) const = 0;
  // The first language of Request whose data the work folder lacks.
  virtual std::optional<std::string> MissingLanguage(const TEngineRequest& Request) const = 0;
  // Copies the program and its language data from EngineFolder into Work.
  virtual void Provision(const std::string& EngineFolder, const TPrivateFolder& Work) const = 0;
  // Where the user puts language data for the next start.
  virtual std::string LanguageFolder(const std::string& EngineFolder) const = 0;
};

// The engine this build runs.
const IOcrEngine& InstalledEngine();

inline const std::string& DefaultLanguage(const IOcrEngine& Engine) {
  return Engine.Languages().front().Code;
}

} // namespace vellora
