/*
 * Builds the paths of the engine and work folders, and has the engine fill the work folder once
 * one is found.
 */
#include "ocr/Provisioning.h"

#include "platform/Files.h"

namespace vellora {

std::string EngineFolderOf(const std::string& ProgramFolder) {
  return ProgramFolder + "/ocr";
}

std::string WorkFolderIn(const std::string& Temp) {
  return Temp + "/Orvik/OCR";
}

TPrivateFolder OpenWorkFolder(const std::string& WorkFolder) {
  return OpenOwnFolder(WorkFolder);
}

std::string ProvisionWorkFolder(const IOcrEngine& Engine, const std::string& EngineFolder,
                                const std::string& Temp) {
  const std::string WorkFolder = OwnFolderInTemp(Temp, "OCR");
  // With no folder found nothing is copied, yet a path is still returned.
  if (WorkFolder.empty()) return WorkFolderIn(Temp);
  Engine.Provision(EngineFolder, OpenWorkFolder(WorkFolder));
  return WorkFolder;
}

} // namespace vellora
