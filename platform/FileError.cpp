#include "platform/FileError.h"

#include <cstring>

namespace vellora {

EFileError::EFileError(const std::string& Path, int ErrorNumber)
    : EFileError(Path, std::string(std::strerror(ErrorNumber))) {}

EFileError::EFileError(const std::string& Path, const std::string& Reason)
    : std::runtime_error("Cannot open file \"" + Path + "\". " + Reason), FPath(Path),
      FReason(Reason) {}

} // namespace vellora
