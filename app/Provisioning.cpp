#include "app/Provisioning.h"

#include "platform/Files.h"

namespace vellora {

std::string EngineFolderOf(const std::string& ProgramFolder) {
  return ProgramFolder + "/ocr";
}

std::string WorkFolderIn(const std::string& Temp) {
  return Temp + "/Orvik/OCR";
}

bool WorkFolderIsPrivate(const std::string& WorkFolder) {
  return IsPrivateFolder(FolderOf(WorkFolder)) && IsPrivateFolder(WorkFolder);
}

void ProvisionWorkFolder(const std::string& EngineFolder, const std::string& Temp) {
  const std::string WorkFolder = WorkFolderIn(Temp);
  MakePrivateFolder(Temp + "/Orvik");
  MakePrivateFolder(WorkFolder);
  MakePrivateFolder(WorkFolder + "/tessdata");
  if (!WorkFolderIsPrivate(WorkFolder)) return;

  CopyFileReplacing(EngineFolder + "/tesseract", WorkFolder + "/tesseract");
  const std::string Data = EngineFolder + "/tessdata/";
  for (const std::string& Name : FolderEntries(Data))
    if (Name[0] != '.') CopyFileReplacing(Data + Name, WorkFolder + "/tessdata/" + Name);
}

} // namespace vellora
