#include "app/Provisioning.h"

#include "platform/Files.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace vellora {

namespace {

// Folders made for this process alone, removed when it ends.
class TFoldersOfThisProcess {
public:
  ~TFoldersOfThisProcess() {
    for (const std::string& Root : FRoots) Remove(Root);
  }
  void Add(const std::string& Root) {
    const std::lock_guard Hold(FLock);
    FRoots.push_back(Root);
  }

private:
  // Through the checked folder, so that nothing another user put in its
  // place is removed.
  static void Remove(const std::string& Root) {
    const TPrivateFolder Folder(Root);
    if (!Folder.Valid()) return;
    for (const std::string& Name : FolderEntries(Root)) Folder.RemoveSubfolder(Name);
    rmdir(Root.c_str());
  }

  std::mutex FLock;
  std::vector<std::string> FRoots;
};

void RemoveAtExit(const std::string& Root) {
  static TFoldersOfThisProcess Folders;
  Folders.Add(Root);
}

// Made and checked as the usual one; empty when that fails.
std::string WorkFolderUnder(const std::string& Root) {
  const std::string WorkFolder = Root + "/OCR";
  MakePrivateFolder(WorkFolder);
  return OpenWorkFolder(WorkFolder).Valid() ? WorkFolder : std::string();
}

// A work folder of our own when the usual one is not: this user's fallback,
// the same at every start so that starts do not pile up copies of the
// engine; when someone else holds that name too, a folder that mkdtemp
// makes, used by this process alone and removed when it ends.
std::string MakeFallbackWorkFolder(const std::string& Temp) {
  const std::string UserRoot = Temp + "/Orvik-" + std::to_string(geteuid());
  MakePrivateFolder(UserRoot);
  if (std::string WorkFolder = WorkFolderUnder(UserRoot); !WorkFolder.empty()) return WorkFolder;
  std::string Root = Temp + "/Orvik-XXXXXX";
  if (!mkdtemp(Root.data())) return {};
  RemoveAtExit(Root);
  return WorkFolderUnder(Root);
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
