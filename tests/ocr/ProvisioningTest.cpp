// The work folder under a shared temporary folder where someone else got
// there first: one fallback of this user's, not a new one at every start.

#include "ocr/Provisioning.h"

#include "platform/Files.h"
#include "tests/ocr/OcrTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellora {
namespace {

class ProvisioningTest : public testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(Engine + "/tessdata");
    WriteText(Engine + "/tesseract", "#!/bin/sh\n", true);
    WriteText(Engine + "/tessdata/eng.traineddata", "eng");
  }

  // A folder of that name that is not this user's alone: open to all.
  void Spoil(const std::string& Name) {
    ASSERT_EQ(mkdir((Shared / Name).c_str(), 0700), 0);
    chmod((Shared / Name).c_str(), 0777);
  }
  std::vector<std::string> SharedEntries() const {
    std::vector<std::string> Names = FolderEntries(Shared.Path());
    std::sort(Names.begin(), Names.end());
    return Names;
  }
  std::string UserFallback() const { return "Orvik-" + std::to_string(geteuid()); }

  TTempDir Program, Shared;
  const std::string Engine = Program / "ocr";
};

TEST_F(ProvisioningTest, StartsWithAForeignOrvikShareOneFallback) {
  Spoil("Orvik");
  const std::string First = ProvisionWorkFolder(InstalledEngine(), Engine, Shared.Path());
  const std::string Second = ProvisionWorkFolder(InstalledEngine(), Engine, Shared.Path());
  EXPECT_EQ(First, Shared / (UserFallback() + "/OCR"));
  EXPECT_EQ(Second, First);
  EXPECT_TRUE(OpenWorkFolder(First).Valid());
  EXPECT_TRUE(Exists(First + "/tesseract"));
  EXPECT_TRUE(Exists(First + "/tessdata/eng.traineddata"));
  EXPECT_EQ(SharedEntries(), (std::vector<std::string>{"Orvik", UserFallback()}));
}

// When someone holds this user's fallback name too, the process works in a
// folder of its own and takes it away when it ends.
TEST_F(ProvisioningTest, AFallbackOfThisProcessAloneGoesWhenItEnds) {
  Spoil("Orvik");
  Spoil(UserFallback());
  std::fflush(nullptr);
  int Report[2];
  ASSERT_EQ(pipe(Report), 0);
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    const std::string WorkFolder = ProvisionWorkFolder(InstalledEngine(), Engine, Shared.Path());
    const bool Usable = OpenWorkFolder(WorkFolder).Valid() && Exists(WorkFolder + "/tesseract") &&
                        WorkFolder.rfind(Shared / "Orvik-", 0) == 0 &&
                        FolderOf(FolderOf(WorkFolder)) == Shared.Path();
    const char Answer = Usable ? 'y' : 'n';
    (void)!write(Report[1], &Answer, 1);
    std::exit(0);
  }
  close(Report[1]);
  char Answer = 0;
  EXPECT_EQ(read(Report[0], &Answer, 1), 1);
  close(Report[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  EXPECT_EQ(Answer, 'y') << "no usable private work folder";
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  EXPECT_EQ(SharedEntries(), (std::vector<std::string>{"Orvik", UserFallback()}));
}

} // namespace
} // namespace vellora
