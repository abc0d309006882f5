#pragma once
// What the shell knows for the whole process: the current document and page,
// the OCR language and the folders the engine runs in.

#include <map>
#include <string>

namespace vellora {

struct TShellState {
  std::string OcrLanguage;
  // temp + "/Orvik/OCR", or a private folder of the program's own when that
  // one is not this user's alone; no trailing separator.
  std::string WorkFolder;
  std::string EngineFolder; // program folder + "/ocr", where provisioning copies from
  std::string DocumentFile;
  int CurrentPage = 0;
  int PageCount = 0;
  // The pages of the document the user turned: page -> degrees anticlockwise (90, 180, 270).
  std::map<int, int> PageAngles;
  // Where names without a folder ("Document.rtf") are written. Tracked here
  // instead of changing the process's folder: an OCR run makes it the work
  // folder, a file chosen in a dialog makes it that file's folder.
  std::string CurrentFolder;
};

} // namespace vellora
