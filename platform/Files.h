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

// The whole file, or nothing when it cannot be opened, read, or exceeds Limit bytes.
std::optional<std::string> ReadWholeFile(const std::string& Path, int64_t Limit);
enum class TLinkRule { Follow, NoFollow };
// Creates or replaces Path with Bytes; raises EFileError. NoFollow for files
// the program names itself in folders others may share.
void WriteWholeFile(const std::string& Path, const std::string& Bytes, TLinkRule Links);

} // namespace vellora
