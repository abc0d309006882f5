#pragma once
// The default data source survives between runs in the user's configuration
// folder (XDG_CONFIG_HOME, else ~/.config), never in the temporary folder.

#include <string>

namespace vellora::dsm {

// Empty when neither XDG_CONFIG_HOME nor HOME names an absolute folder.
std::string DefaultSourceFile();
// The device name kept there; empty when there is none.
std::string LoadDefaultSource();
// False when the name cannot be kept.
bool SaveDefaultSource(const std::string& DeviceName);

} // namespace vellora::dsm
