#include "cli/Commands.h"
#include "cli/Report.h"
#include "imageio/Startup.h"

namespace vellora::cli {

// A module carries its own copy of the image layer and of the output's state,
// so it registers its formats and checks and closes its own output.
int RunModuleCommand(int (*Command)(const std::vector<std::string>&), int Count,
                     const char* const* Args) {
  StartImageIO();
  return CloseOutput(Command({Args, Args + Count}));
}

} // namespace vellora::cli
