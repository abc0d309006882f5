#pragma once
// How vellora-cli tells why something failed: its own name, the file, the
// reason, on one line of standard error.

#include "imageio/ImageIO.h"
#include "platform/FileError.h"

#include <string>

namespace vellora::cli {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Prints "vellora-cli: File: Reason" and gives the failure's exit status.
int Failed(const std::string& File, const std::string& Reason);
// The file layer's refusal, for the file it names.
int Failed(const EFileError& Error);
// Why IO holds no page after loading page Page (counted from 1); empty when it holds one.
std::string WhyNotLoaded(const TImageIO& IO, int Page);

} // namespace vellora::cli
