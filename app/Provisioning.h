#pragma once
// The engine's work folder under the temporary folder, refreshed from the
// engine folder beside the program at every start.

#include <string>

namespace vellora {

std::string EngineFolderOf(const std::string& ProgramFolder);
std::string WorkFolderIn(const std::string& Temp);

// Makes temp/Orvik, temp/Orvik/OCR and its "tessdata" (mode 0700) and copies
// the engine and every "tessdata" entry whose name does not begin with "."
// into it. Failures are ignored: a missing engine shows at the first run.
// Nothing is copied into folders another user could change.
void ProvisionWorkFolder(const std::string& EngineFolder, const std::string& Temp);

// Temp/Orvik and the work folder are this user's alone.
bool WorkFolderIsPrivate(const std::string& WorkFolder);

} // namespace vellora
