// vellora-cli ocr: the engine's text on standard output, the workstation's
// messages on standard error with exit status 1.

#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace vellora {
namespace {

struct TCliResult {
  int Status;
  std::string Out, Err;
};

TCliResult RunCli(const TTempDir& Dir, const std::string& Arguments) {
  const std::string Command = std::string("TEMP='") + Dir.Path() + "' '" + VELLORA_CLI + "' ocr " +
                              Arguments + " >'" + (Dir / "out") + "' 2>'" + (Dir / "err") + "'";
  const int Status = std::system(Command.c_str());
  return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, ReadText(Dir / "out"),
          ReadText(Dir / "err")};
}

TEST(CliOcrTest, PrintsThePagesTextOrTheMessage) {
  if (!Exists(std::string(VELLORA_START_IMAGE))) GTEST_SKIP() << "no start image";
  TTempDir Dir;
  const TCliResult Read = RunCli(Dir, std::string(VELLORA_START_IMAGE) + " --page 3 -l eng");
  EXPECT_EQ(Read.Status, 0) << Read.Err;
  EXPECT_NE(Read.Out.find("Thank you for trying Vellora."), std::string::npos) << Read.Out;

  const TCliResult NoLanguage = RunCli(Dir, std::string(VELLORA_START_IMAGE) + " -l xyz");
  EXPECT_EQ(NoLanguage.Status, 1);
  EXPECT_TRUE(NoLanguage.Out.empty());
  EXPECT_NE(NoLanguage.Err.find("OCR Process Error - Language might not be installed"),
            std::string::npos);
}

} // namespace
} // namespace vellora
