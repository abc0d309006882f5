// The scan command as a module: the scanner client and its event loop load
// only when a scanner is used.

#include "cli/Commands.h"

extern "C" __attribute__((visibility("default"))) int VelloraCliCommand(int Count,
                                                                        const char* const* Args) {
  return vellora::cli::RunModuleCommand(vellora::ScanCommand, Count, Args);
}
