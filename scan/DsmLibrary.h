#pragma once
// Finding and loading the source manager library and its entry point.

#include "scan/Twain.h"

#include <string>
#include <vector>

namespace vellora {

class TDsmLibrary {
public:
  static constexpr const char* FileName = "libvellora-twaindsm.so";

  // The system library folders, then the folder of the running executable.
  // Never the current or the temporary folder: others can write there.
  static std::vector<std::string> SearchFolders();

  explicit TDsmLibrary(std::vector<std::string> Folders = SearchFolders());
  ~TDsmLibrary();
  TDsmLibrary(const TDsmLibrary&) = delete;
  TDsmLibrary& operator=(const TDsmLibrary&) = delete;

  // Loads from the first folder holding the file; false when none holds it, it
  // does not load or it exports no DSM_Entry (nothing stays loaded then).
  bool Load();
  // True when nothing is loaded afterwards.
  bool Unload();
  bool Loaded() const { return FHandle != nullptr; }
  DSMENTRYPROC Entry() const { return FEntry; }
  const std::string& Path() const { return FPath; }

private:
  std::string FirstFolderHoldingLibrary() const;

  std::vector<std::string> FFolders;
  void* FHandle = nullptr;
  DSMENTRYPROC FEntry = nullptr;
  std::string FPath;
};

} // namespace vellora
