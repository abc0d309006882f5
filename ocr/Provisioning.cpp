#include "ocr/Provisioning.h"

#include "platform/Files.h"

namespace vellora {

namespace {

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
  return OpenOwnFolder(WorkFolder);
}

std::string ProvisionWorkFolder(const std::string& EngineFolder, const std::string& Temp) {
  const std::string WorkFolder = OwnFolderInTemp(Temp, "OCR");
  if (WorkFolder.empty()) return WorkFolderIn(Temp);
  MakePrivateFolder(WorkFolder + "/tessdata");
  CopyEngine(EngineFolder, OpenWorkFolder(WorkFolder));
  return WorkFolder;
}

} // namespace vellora
