// The batch command as a module: the engine's road and the PDF library load
// only when a batch runs.

#include "cli/Commands.h"

extern "C" __attribute__((visibility("default"))) int VelloraCliCommand(int Count,
                                                                        const char* const* Args) {
  return vellora::cli::RunModuleCommand(vellora::BatchCommand, Count, Args);
}
