#include "platform/Files.h"
#include "scan/dsm/SelectDialog.h"

#include <dlfcn.h>

namespace vellora::dsm {

namespace {

constexpr const char* ModuleName = "libvellora-twaindsm-select.so";
constexpr const char* ExportName = "VelloraSelectDataSource";

// The module beside this library, never one found by a search path. It stays
// loaded: the widget libraries it pulls in do not survive being unloaded.
TVelloraSelectDataSource FindDialog() {
  static TVelloraSelectDataSource Found = [] {
    Dl_info Self{};
    if (!dladdr(reinterpret_cast<void*>(&RunSelectDialog), &Self) || !Self.dli_fname)
      return TVelloraSelectDataSource(nullptr);
    std::string Path = FolderOf(Self.dli_fname) + "/" + ModuleName;
    void* Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Module) return TVelloraSelectDataSource(nullptr);
    return reinterpret_cast<TVelloraSelectDataSource>(dlsym(Module, ExportName));
  }();
  return Found;
}

} // namespace

TSelectResult RunSelectDialog(const std::vector<std::string>& Names, int Current, int& Index) {
  TVelloraSelectDataSource Dialog = FindDialog();
  if (!Dialog) return TSelectResult::NoWindow;
  std::vector<const char*> Texts;
  for (const std::string& Name : Names) Texts.push_back(Name.c_str());
  int Chosen = Dialog(Texts.data(), int(Texts.size()), Current);
  if (Chosen == -2) return TSelectResult::NoWindow;
  if (Chosen < 0 || Chosen >= int(Names.size())) return TSelectResult::Cancelled;
  Index = Chosen;
  return TSelectResult::Chosen;
}

} // namespace vellora::dsm
