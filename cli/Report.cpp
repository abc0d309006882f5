#include "cli/Report.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace vellora::cli {

int Failed(const std::string& File, const std::string& Reason) {
  std::cerr << "vellora-cli: " << File << ": " << Reason << "\n";
  return ExitFailed;
}

// "Is a directory" speaks of the system, not of what the user gave.
int Failed(const EFileError& Error) {
  bool Folder = Error.Reason() == std::strerror(EISDIR);
  return Failed(Error.Path(), Folder ? "is a folder" : Error.Reason());
}

std::string WhyNotLoaded(const TImageIO& IO, int Page) {
  if (!IO.Aborting && IO.Bitmap() && IO.Bitmap()->HasPixels()) return {};
  if (!IO.FailureReason().empty()) return IO.FailureReason();
  return Page > 1 ? "there is no page " + std::to_string(Page) : "it holds no image";
}

} // namespace vellora::cli
