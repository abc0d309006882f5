#include "platform/Module.h"

#include "platform/FileError.h"
#include "platform/Files.h"

#include <dlfcn.h>

namespace vellora {

namespace {

// The loader names the file itself ("PATH: reason"); the error names it once.
std::string LoaderReason(const std::string& Path) {
  const char* Said = dlerror();
  std::string Reason = Said ? Said : "the module could not be loaded";
  if (Reason.rfind(Path + ": ", 0) == 0) Reason.erase(0, Path.size() + 2);
  return Reason;
}

} // namespace

void* ModuleFunction(const std::string& Name, const std::string& Symbol) {
  const std::string Path = ProgramFolder() + "/" + Name;
  // Never closed: what the module set up (exit handlers, threads) may outlive the call.
  void* Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle) throw EFileError(Path, LoaderReason(Path));
  void* Function = dlsym(Handle, Symbol.c_str());
  if (!Function) throw EFileError(Path, LoaderReason(Path));
  return Function;
}

} // namespace vellora
