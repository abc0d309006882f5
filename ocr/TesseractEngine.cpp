/*
 * Turns a page request into one run of the tesseract program and judges it by the exit status.
 * Provision must come first: it fills the work folder's tessdata, where MissingLanguage looks for
 * each language and where PageSpec points the run. The class holds no state of its own, so what a
 * run depends on comes from the request, the folders and the environment.
 */
#include "ocr/TesseractEngine.h"

#include "platform/Files.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace vellora {

namespace {

constexpr const char* ProgramName = "tesseract";
constexpr const char* DataFolderName = "tessdata";
constexpr const char* OutputBase = "output";

// One word serves twice, as the output file's extension and inside the engine variable that asks
// for it: Text gives output.txt and tessedit_create_txt.
std::string KindOf(TOcrOutput Output) {
  switch (Output) {
  case TOcrOutput::Hocr:
    return "hocr";
  case TOcrOutput::Text:
    break;
  }
  return "txt";
}

std::string DataFolder(const std::string& Folder) {
  return Folder + "/" + DataFolderName;
}

} // namespace

const std::vector<TOcrLanguage>& TTesseractEngine::Languages() const {
  // Fixed here, not read from disk; MissingLanguage checks whether a code's data file is there.
  static const std::vector<TOcrLanguage> Installed{{"eng", "English"}, {"fra", "French"},
                                                   {"ita", "Italian"}, {"nld", "Dutch"},
                                                   {"spa", "Spanish"}, {"deu", "German"}};
  return Installed;
}

bool TTesseractEngine::CanMake(TOcrOutput) const {
  return true;
}

std::string TTesseractEngine::OutputName(TOcrOutput Output) const {
  return std::string(OutputBase) + "." + KindOf(Output);
}

TProcessSpec TTesseractEngine::PageSpec(const TEngineRequest& Request,
                                        const std::string& ProgramFolder) const {
  TProcessSpec Spec;
  Spec.Program = ProgramFolder + "/" + ProgramName;
  Spec.Arguments = {EngineInputName, OutputBase, "-l", Request.Language};
  // Set as variables: the engine's named configuration files are not part of
  // the copy in the work folder.
  for (TOcrOutput Output : Request.Outputs)
    Spec.Arguments.insert(Spec.Arguments.end(), {"-c", "tessedit_create_" + KindOf(Output) + "=1"});
  // Zero or less passes no resolution and leaves it to the engine.
  if (Request.Dpi > 0)
    Spec.Arguments.insert(Spec.Arguments.end(), {"--dpi", std::to_string(Request.Dpi)});
  // The output base is a relative name, so the results land in the run folder.
  Spec.CurrentFolder = Request.RunFolder;
  // Its last line says why a run failed; and pages read at once would mix
  // their lines on the user's terminal.
  Spec.CaptureErrors = true;
  Spec.Environment =
      EnvironmentWith(CurrentEnvironment(), "TESSDATA_PREFIX", DataFolder(Request.WorkFolder));
  // The engine's own threads make a page several times slower on a small machine.
  if (!std::getenv("OMP_THREAD_LIMIT"))
    Spec.Environment = EnvironmentWith(std::move(Spec.Environment), "OMP_THREAD_LIMIT", "1");
  return Spec;
}

bool TTesseractEngine::Succeeded(const TProcessResult& Ended) const {
  return Ended.ExitStatus == 0;
}

std::optional<std::string> TTesseractEngine::MissingLanguage(const TEngineRequest& Request) const {
  const std::string& Languages = Request.Language;
  // "eng+fra" gives "eng" from 0 and "fra" from 4, then Start is 8 and the loop ends. The <= lets
  // "eng+" or an empty request reach an empty last name, which is returned as missing.
  for (size_t Start = 0, End; Start <= Languages.size(); Start = End + 1) {
    End = std::min(Languages.find('+', Start), Languages.size());
    const std::string Language = Languages.substr(Start, End - Start);
    const std::string Data = DataFolder(Request.WorkFolder) + "/" + Language + ".traineddata";
    if (Language.empty() || access(Data.c_str(), R_OK) != 0) return Language;
  }
  return std::nullopt;
}

void TTesseractEngine::Provision(const std::string& EngineFolder,
                                 const TPrivateFolder& Work) const {
  // Made first, as the data files are copied into it below.
  MakePrivateFolder(DataFolder(Work.Path()));
  Work.CopyIn(EngineFolder + "/" + ProgramName, ProgramName);
  const TPrivateFolder Data = Work.Subfolder(DataFolderName);
  const std::string Source = DataFolder(EngineFolder) + "/";
  for (const std::string& Name : FolderEntries(Source))
    if (Name[0] != '.') Data.CopyIn(Source + Name, Name);
}

std::string TTesseractEngine::LanguageFolder(const std::string& EngineFolder) const {
  return DataFolder(EngineFolder);
}

} // namespace vellora
