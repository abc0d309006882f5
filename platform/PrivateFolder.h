#pragma once
// A folder of this user's alone, held open by descriptor. Every name in it is
// resolved from that descriptor, never through a symbolic link and never
// blocking on a FIFO, so that another local user who shares the temporary
// folder can neither read what is written there, plant what is read back,
// nor hang the program.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vellora {

class TPrivateFolder {
public:
  // Opens Path when it is a real folder (not a link) owned by this user that
  // no one else may write to; otherwise Valid() is false and Error() says why
  // (EPERM for a folder that is not private).
  explicit TPrivateFolder(const std::string& Path);
  ~TPrivateFolder();
  TPrivateFolder(TPrivateFolder&& Other) noexcept;
  TPrivateFolder& operator=(TPrivateFolder&& Other) noexcept;
  TPrivateFolder(const TPrivateFolder&) = delete;
  TPrivateFolder& operator=(const TPrivateFolder&) = delete;

  bool Valid() const { return FFd >= 0; }
  int Error() const { return FError; }
  const std::string& Path() const { return FPath; }

  // The entry Name of this folder, under the same checks as the constructor.
  TPrivateFolder Subfolder(const std::string& Name) const;
  // A new sub-folder (mode 0700) named Prefix and characters no one can
  // guess; invalid with the reason when it cannot be made.
  TPrivateFolder MakeUniqueSubfolder(const std::string& Prefix) const;
  // Removes the sub-folder Name with everything in it; false when something stays.
  bool RemoveSubfolder(const std::string& Name) const;
  // Removes the entry Name that is not a folder; false when it stays.
  bool RemoveFile(const std::string& Name) const;

  // Creates Name afresh with Bytes; raises EFileError.
  void WriteFile(const std::string& Name, std::string_view Bytes, mode_t Mode) const;
  // A regular file's whole content, or nothing when it is missing, not a
  // regular file, unreadable, or larger than Limit bytes.
  std::optional<std::string> ReadFile(const std::string& Name, int64_t Limit) const;
  // Puts a copy of the regular file Source in place of Name in one step, so
  // that a program running from the old copy goes on undisturbed; the copy
  // keeps the owner's permission bits of Source only. False on any failure.
  bool CopyIn(const std::string& Source, const std::string& Name) const;

private:
  TPrivateFolder(int Fd, int Error, std::string Path);
  static TPrivateFolder Checked(int Fd, std::string Path);

  int FFd = -1;
  int FError = 0;
  std::string FPath;
};

// Path opened and checked: it and the folder holding it are this user's alone.
TPrivateFolder OpenOwnFolder(const std::string& Path);

// Temp/Orvik/Name, made (0700) when missing. When Temp/Orvik or Name in it
// belongs to someone else or others may write to it, Temp/Orvik-<uid>/Name
// takes its place, checked the same way, so that whoever made the shared one
// first can neither read what is kept there nor stop the program; when that
// one is not this user's alone either, a new private folder in Temp, removed
// when the process ends. Empty when none can be had.
std::string OwnFolderInTemp(const std::string& Temp, const std::string& Name);

} // namespace vellora
