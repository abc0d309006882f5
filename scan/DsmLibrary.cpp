/*
 * Finds the source manager library by trying an ordered list of folders and loads it by its full
 * path. FHandle decides whether anything counts as loaded, and a library without the entry point
 * is released at once.
 */
#include "scan/DsmLibrary.h"

#include "platform/Files.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <utility>

namespace vellora {

std::vector<std::string> TDsmLibrary::SearchFolders() {
  std::vector<std::string> Folders{"/usr/local/lib"};
  for (const char* Root : {"/usr/lib", "/lib"}) {
#ifdef VELLORA_LIBRARY_ARCHITECTURE
    Folders.push_back(std::string(Root) + "/" + VELLORA_LIBRARY_ARCHITECTURE);
#endif
    Folders.push_back(Root);
  }
  Folders.push_back(ProgramFolder());
  return Folders;
}

TDsmLibrary::TDsmLibrary(std::vector<std::string> Folders) : FFolders(std::move(Folders)) {}

TDsmLibrary::~TDsmLibrary() {
  Unload();
}

std::string TDsmLibrary::FirstFolderHoldingLibrary() const {
  for (const std::string& Folder : FFolders) {
    struct stat Status;
    // Only absolute folders count, so an empty or relative one cannot tie the search to the
    // current folder.
    if (!Folder.empty() && Folder[0] == '/' &&
        stat((Folder + "/" + FileName).c_str(), &Status) == 0 && S_ISREG(Status.st_mode))
      return Folder;
  }
  return {};
}

bool TDsmLibrary::Load() {
  if (Loaded()) return true;
  std::string Folder = FirstFolderHoldingLibrary();
  if (Folder.empty()) return false;
  std::string Path = Folder + "/" + FileName;
  // RTLD_NOW resolves symbols here, so a missing one fails the load and not a later call.
  FHandle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!FHandle) return false;
  FEntry = reinterpret_cast<DSMENTRYPROC>(dlsym(FHandle, DsmEntryName));
  if (!FEntry) {
    Unload();
    return false;
  }
  FPath = std::move(Path);
  return true;
}

bool TDsmLibrary::Unload() {
  if (!Loaded()) return true;
  // When dlclose fails the fields stay set, so Loaded() remains true.
  if (dlclose(FHandle) != 0) return false;
  FHandle = nullptr;
  FEntry = nullptr;
  FPath.clear();
  return true;
}

} // namespace vellora
