#pragma once
// Files and folders as the shell and the OCR run use them. The temporary
// folder is shared by every user, so what is made there is private and what
// is written there never follows a planted symbolic link.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellora {

// Folder of the running executable (/proc/self/exe), without a trailing '/'.
std::string ProgramFolder();
std::string CurrentFolder();
std::string FolderOf(const std::string& Path);

// mkdir with mode 0700; false when it fails (most often because it exists).
bool MakePrivateFolder(const std::string& Path);
// A real folder (not a link) owned by this user that no one else may write to.
bool IsPrivateFolder(const std::string& Path);
// The folder's file system refuses to run programs (mounted noexec).
bool IsNoExecFolder(const std::string& Path);

// Copies From over To (never through a link at To); the copy keeps the
// owner's permission bits of From only. False on any failure.
bool CopyFileReplacing(const std::string& From, const std::string& To);
// Names of the folder's entries, "." and ".." left out; empty when unreadable.
std::vector<std::string> FolderEntries(const std::string& Path);
bool RemoveFile(const std::string& Path);
// Path itself (not a link) is a regular file of this user's: one that no one
// else planted in a folder they share with us.
bool IsOwnRegularFile(const std::string& Path);

// The whole file, or nothing when it cannot be opened, read, or exceeds Limit bytes.
std::optional<std::string> ReadWholeFile(const std::string& Path, int64_t Limit);

// NoFollow for files the program names itself in folders others may share.
enum class TLinkRule { Follow, NoFollow };

// A new version of a file, written under a private name in the same folder
// and renamed over the file by Commit, so that a save that fails half-way
// leaves the old file as it was. Not committed, the new version is removed.
// Follow replaces the file a symbolic link points to and keeps the link;
// NoFollow refuses a link at Path, as opening it with O_NOFOLLOW would (a link
// planted later is itself replaced by the rename, never written through).
class TReplacingFile {
public:
  // Raises EFileError (TFileStep::Open) when the new version cannot be created
  // or Path names a folder, a device or a pipe.
  TReplacingFile(const std::string& Path, TLinkRule Links);
  ~TReplacingFile();
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  // Open until Commit.
  int Fd() const { return FFd; }
  // Puts the written bytes in place of the old file, on disk first when there
  // is an old file to lose; raises
  // EFileError naming the step that failed (the old file then stays).
  void Commit();

private:
  std::string FPath;
  std::string FTarget;
  std::string FTemporary;
  int FFd = -1;
  bool FFlushBeforeRename = false;
};

// Whether Entry, a name in Target's folder, is one a TReplacingFile of
// Target writes under: what a process killed in the middle of a save leaves.
// False for a Target whose name is too long to be kept whole in them, which
// other targets share.
bool IsReplacementName(const std::string& Target, const std::string& Entry);

// Creates or replaces Path with Bytes through a TReplacingFile; raises EFileError.
void WriteWholeFile(const std::string& Path, const std::string& Bytes, TLinkRule Links);

} // namespace vellora
