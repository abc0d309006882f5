/*
 * Builds one message from the failed step, the quoted path and the reason. The errno constructor
 * only turns its number into text and delegates, so both forms read alike: Cannot open file
 * "a.tif". Permission denied.
 */
#include "platform/FileError.h"

#include <cstring>

namespace vellora {

namespace {

const char* StepText(TFileStep Step) {
  switch (Step) {
  case TFileStep::Write:
    return "Cannot write file";
  case TFileStep::Replace:
    return "Cannot replace file";
  case TFileStep::Open:
    break;
  }
  return "Cannot open file";
}

} // namespace

EFileError::EFileError(const std::string& Path, int ErrorNumber, TFileStep Step)
    : EFileError(Path, std::string(std::strerror(ErrorNumber)), Step) {}

EFileError::EFileError(const std::string& Path, const std::string& Reason, TFileStep Step)
    : std::runtime_error(std::string(StepText(Step)) + " \"" + Path + "\". " + Reason), FPath(Path),
      FReason(Reason), FStep(Step) {}

} // namespace vellora
