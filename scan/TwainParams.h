#pragma once
// Source names for display, read through a source-manager connection of its
// own so that a label can be filled without the scanning manager.

#include "scan/DsmLibrary.h"

#include <memory>
#include <string>
#include <vector>

namespace vellora {

class THiddenWindow;

class TTwainParams {
public:
  explicit TTwainParams(std::vector<std::string> LibraryFolders = TDsmLibrary::SearchFolders());
  ~TTwainParams();

  // The product names of the listed sources whose name is not empty, read once
  // and kept; empty when no source manager can be opened.
  const std::vector<std::string>& SourceNames();
  // An empty text for an index outside the list.
  std::string SourceName(int Index);

private:
  void ReadSourceNames();

  TDsmLibrary FLibrary;
  std::unique_ptr<THiddenWindow> FProxyWindow;
  std::vector<std::string> FNames;
  bool FNamesRead = false;
};

} // namespace vellora
