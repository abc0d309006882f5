#pragma once
// The commands that live in modules of their own, and the one function each
// module exports: vellora-cli loads the module on the command's first use.

#include <string>
#include <vector>

namespace vellora {

int OcrCommand(const std::vector<std::string>& Args);   // OcrCommand.cpp
int BatchCommand(const std::vector<std::string>& Args); // BatchCommand.cpp
int ScanCommand(const std::vector<std::string>& Args);  // ScanCommand.cpp

namespace cli {

// What a command module exports under ModuleEntryName: runs the command on
// Args (the words after the command's name) with the module's own image
// layer, and closes standard output, as main does for the other commands.
using TModuleEntry = int (*)(int Count, const char* const* Args);
inline constexpr const char* ModuleEntryName = "VelloraCliCommand";

// The module's side: starts its image layer and runs Command.
int RunModuleCommand(int (*Command)(const std::vector<std::string>&), int Count,
                     const char* const* Args);

} // namespace cli
} // namespace vellora
