#pragma once
// The engine's work folder under the temporary folder, refreshed from the
// engine folder beside the program at every start.

#include "ocr/OcrEngine.h"
#include "platform/PrivateFolder.h"

#include <string>

namespace vellora {

std::string EngineFolderOf(const std::string& ProgramFolder);
std::string WorkFolderIn(const std::string& Temp);

// Makes temp/Orvik and temp/Orvik/OCR (mode 0700) and has Engine copy itself
// and its language data from EngineFolder into it; returns the work folder. When temp/Orvik or its
// OCR folder belongs to someone else or others may write to it, temp/Orvik-<uid>/OCR takes its
// place, checked the same way, so that whoever made it first can neither
// read the pages nor stop OCR; when that one is not this user's alone either,
// a new private folder in temp, removed when the process ends. Copy failures
// are ignored: a missing engine shows at the first run.
std::string ProvisionWorkFolder(const IOcrEngine& Engine, const std::string& EngineFolder,
                                const std::string& Temp);

// The work folder, opened and checked once: it and the folder holding it are
// this user's alone. Invalid, with the reason, otherwise.
TPrivateFolder OpenWorkFolder(const std::string& WorkFolder);

} // namespace vellora
