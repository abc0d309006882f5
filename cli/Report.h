#pragma once
// How vellora-cli speaks: what a command prints goes to standard output
// through Print, every write checked; why something failed goes to standard
// error as its own name, the file, the reason, on one line.

#include "imageio/ImageIO.h"
#include "platform/FileError.h"

#include <string>
#include <string_view>

namespace vellora::cli {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Prints "vellora-cli: File: Reason" and gives the failure's exit status.
int Failed(const std::string& File, const std::string& Reason);
// The file layer's refusal, for the file it names.
int Failed(const EFileError& Error);
// Prints "vellora-cli: Reason" and then Usage on standard error; gives ExitUsage.
int UsageError(const std::string& Reason, std::string_view Usage);
// Why IO holds no page after loading page Page (counted from 1); empty when it holds one.
std::string WhyNotLoaded(const TImageIO& IO, int Page);

// Makes a reader that went away a write error like any other instead of the
// end of the program, so that work after the text (a joined PDF) still gets
// done and the failure is still said.
void KeepRunningWhenTheReaderLeaves();
// Writes Text to standard output; a failure is kept for CloseOutput.
void Print(std::string_view Text);
// Flushes and closes standard output. Status when everything printed reached
// it; otherwise prints "vellora-cli: cannot write the output: REASON" and
// gives ExitFailed in place of ExitOk.
int CloseOutput(int Status);

} // namespace vellora::cli
