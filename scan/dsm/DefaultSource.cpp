/*
 * Keeps one device name as a "default=" line in a small text file under the user's configuration
 * folder. Saving and loading both take the path from DefaultSourceFile; when it is empty, loading
 * gives an empty name and saving gives false.
 */
#include "scan/dsm/DefaultSource.h"

#include "platform/FileError.h"
#include "platform/Files.h"
#include "platform/PrivateFolder.h"

#include <cstdlib>

namespace vellora::dsm {

namespace {

constexpr int64_t MaxFileBytes = 4096;
constexpr const char* Key = "default=";

std::string AbsoluteEnvironment(const char* Name) {
  const char* Value = std::getenv(Name);
  // A relative value counts as unset, so the path never depends on the working directory.
  return Value && Value[0] == '/' ? std::string(Value) : std::string();
}

std::string ConfigFolder() {
  std::string Xdg = AbsoluteEnvironment("XDG_CONFIG_HOME");
  if (!Xdg.empty()) return Xdg;
  std::string Home = AbsoluteEnvironment("HOME");
  return Home.empty() ? Home : Home + "/.config";
}

} // namespace

std::string DefaultSourceFile() {
  std::string Folder = ConfigFolder();
  return Folder.empty() ? Folder : Folder + "/vellora/twaindsm.conf";
}

// Read from its folder only when that folder is this user's alone, never
// through a link and never waiting on a FIFO planted at the name.
std::string LoadDefaultSource() {
  std::string File = DefaultSourceFile();
  if (File.empty()) return {};
  std::optional<std::string> Text =
      TPrivateFolder(FolderOf(File)).ReadFile(File.substr(File.rfind('/') + 1), MaxFileBytes);
  if (!Text || Text->rfind(Key, 0) != 0) return {};
  std::string Name = Text->substr(std::string(Key).size());
  // Without a newline, find gives npos and substr keeps the whole rest.
  return Name.substr(0, Name.find('\n'));
}

bool SaveDefaultSource(const std::string& DeviceName) {
  std::string File = DefaultSourceFile();
  // The explicit length 2 keeps the null character in the search set. A newline in the name would
  // cut it short on loading.
  if (File.empty() || DeviceName.find_first_of(std::string("\n\0", 2)) != std::string::npos)
    return false;
  MakePrivateFolder(FolderOf(FolderOf(File)));
  MakePrivateFolder(FolderOf(File));
  try {
    WriteWholeFile(File, Key + DeviceName + "\n", TLinkRule::Follow);
    return true;
  } catch (const EFileError&) {
    return false;
  }
}

} // namespace vellora::dsm
