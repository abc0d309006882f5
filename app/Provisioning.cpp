/*
 * Prepares the folder the OCR engine runs in. The private folders are made first, then opened and
 * checked through one folder object, and only an object that passed has the engine copied through
 * it. If the usual path fails, a fresh mkdtemp folder takes over, and the returned path names the
 * folder in use.
 */
#include "app/Provisioning.h"

#include "platform/Files.h"

#include <cstdlib>

namespace vellora {

namespace {

// A work folder of our own when the usual one is not: OCR inside a folder
// that mkdtemp made, so that the same checks hold for both.
std::string MakeFallbackWorkFolder(const std::string& Temp) {
  std::string Root = Temp + "/Orvik-XXXXXX";
  // mkdtemp overwrites the X's in place, so Root holds the real name afterwards.
  if (!mkdtemp(Root.data())) return {};
  const std::string WorkFolder = Root + "/OCR";
  MakePrivateFolder(WorkFolder);
  return WorkFolder;
}

// "/tmp/Orvik/OCR" gives "OCR"; without a slash, npos + 1 wraps to 0 and the whole string is
// returned.
std::string NameIn(const std::string& Path) {
  return Path.substr(Path.rfind('/') + 1);
}

void CopyEngine(const std::string& EngineFolder, const TPrivateFolder& Work) {
  Work.CopyIn(EngineFolder + "/tesseract", "tesseract");
  const TPrivateFolder Data = Work.Subfolder("tessdata");
  const std::string Source = EngineFolder + "/tessdata/";
  for (const std::string& Name : FolderEntries(Source))
    if (Name[0] != '.') Data.CopyIn(Source + Name, Name);
}

} // namespace

std::string EngineFolderOf(const std::string& ProgramFolder) {
  return ProgramFolder + "/ocr";
}

std::string WorkFolderIn(const std::string& Temp) {
  return Temp + "/Orvik/OCR";
}

TPrivateFolder OpenWorkFolder(const std::string& WorkFolder) {
  return TPrivateFolder(FolderOf(WorkFolder)).Subfolder(NameIn(WorkFolder));
}

std::string ProvisionWorkFolder(const std::string& EngineFolder, const std::string& Temp) {
  std::string WorkFolder = WorkFolderIn(Temp);
  MakePrivateFolder(Temp + "/Orvik");
  MakePrivateFolder(WorkFolder);
  TPrivateFolder Work = OpenWorkFolder(WorkFolder);
  if (!Work.Valid()) {
    const std::string Fallback = MakeFallbackWorkFolder(Temp);
    // Nothing has been copied here, so callers still have to check what OpenWorkFolder returns.
    if (Fallback.empty()) return WorkFolder;
    WorkFolder = Fallback;
    Work = OpenWorkFolder(WorkFolder);
  }
  MakePrivateFolder(WorkFolder + "/tessdata");
  CopyEngine(EngineFolder, Work);
  return WorkFolder;
}

} // namespace vellora
