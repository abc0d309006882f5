// vellora-cli scan through the source manager library beside it, with SANE's
// test backend as the scanner.

#include "tests/scan/dsm/SaneTestBackend.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;

struct TRun {
  int Status = -1;
  std::string Out;
};

struct TCliOptions {
  std::string Environment; // assignments put before the command
  bool WithErrors = false; // standard error into Out as well
};

// Runs vellora-cli with Arguments (already quoted where needed). SANE's test
// backend leaks a few strings of its own and is unloaded by sane_exit, so no
// suppression can name them: leaks are not counted in these runs (the source
// manager's own tests count them with the backend kept loaded).
TRun Cli(const std::string& Arguments, const TCliOptions& Options = {}) {
  std::string Command = Options.Environment + " LSAN_OPTIONS=detect_leaks=0 '" + VELLORA_CLI +
                        "' " + Arguments + (Options.WithErrors ? " 2>&1" : " 2>/dev/null");
  TRun Run;
  FILE* Pipe = popen(Command.c_str(), "r");
  if (!Pipe) return Run;
  char Buffer[4096];
  for (size_t Read; (Read = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;)
    Run.Out.append(Buffer, Read);
  int Raw = pclose(Pipe);
  Run.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  return Run;
}

class CliScanTest : public testing::Test {
protected:
  static void SetUpTestSuite() { dsm::InstallSaneTestBackend(); }
  void SetUp() override {
    Folder = fs::temp_directory_path() / ("vellora-scan-cli-" + std::to_string(getpid()));
    fs::create_directories(Folder);
  }
  void TearDown() override { fs::remove_all(Folder); }
  std::string Out(const std::string& Name) const { return (Folder / Name).string(); }
  fs::path Folder;
};

// The mistake is named first, on a line of its own, then the usage text.
TEST_F(CliScanTest, WrongCommandLinesAreUsageErrorsThatNameTheMistake) {
  const struct {
    const char* Arguments;
    const char* Reason;
  } Cases[] = {
      {"scan", "scan needs OUT.tif"},
      {"scan page.png", "OUT.tif must name a TIFF file, not page.png"},
      {"scan page.tif --dpi 250", "--dpi must be 200 or 300"},
      {"scan page.tif --dpi", "--dpi needs a value"},
      {"scan page.tif --source x", "--source must be a number from 0 to 255"},
      {"scan page.tif --source 256", "--source must be at most 255"},
      {"scan --list page.tif", "--list cannot go with page.tif"},
      {"scan page.tif --unknown", "unknown option --unknown"},
      {"scan a.tif b.tif", "unexpected argument b.tif"},
  };
  for (const auto& Case : Cases) {
    const TRun Run = Cli(Case.Arguments, {"", true});
    EXPECT_EQ(Run.Status, 2) << Case.Arguments;
    EXPECT_EQ(Run.Out.rfind(std::string("vellora-cli: ") + Case.Reason + "\nusage: ", 0), 0u)
        << Run.Out;
  }
}

TEST_F(CliScanTest, ListsTheScannersByIndex) {
  TRun Run = Cli("scan --list");
  EXPECT_EQ(Run.Status, 0);
  EXPECT_EQ(Run.Out.rfind("0\t", 0), 0u) << Run.Out;
  EXPECT_NE(Run.Out.find("\n1\t"), std::string::npos) << Run.Out;
}

TEST_F(CliScanTest, ScansOneBilevelGroup4PageAtTheChosenResolution) {
  for (const char* Dpi : {"200", "300"}) {
    const std::string Page = Out(std::string("page") + Dpi + ".tif");
    ASSERT_EQ(Cli("scan '" + Page + "' --dpi " + Dpi + " --source 1").Status, 0) << Dpi;
    TRun Info = Cli("info '" + Page + "'");
    EXPECT_NE(Info.Out.find(std::string("dpi: ") + Dpi + "x" + Dpi), std::string::npos) << Info.Out;
    EXPECT_NE(Info.Out.find("bits-per-sample: 1\n"), std::string::npos) << Info.Out;
    EXPECT_NE(Info.Out.find("compression: 4\n"), std::string::npos) << Info.Out;
    EXPECT_NE(Info.Out.find("pages: 1\n"), std::string::npos) << Info.Out;
  }
}

TEST_F(CliScanTest, AScannerThatIsNotThereFailsWithoutAFile) {
  const std::string Page = Out("none.tif");
  EXPECT_EQ(Cli("scan '" + Page + "' --source 7").Status, 1);
  EXPECT_FALSE(fs::exists(Page));
}

TEST_F(CliScanTest, APageThatCannotBeWrittenFailsWithTheReason) {
  const std::string Page = Out("missing-folder/page.tif");
  const TRun Run = Cli("scan '" + Page + "'", {"", true});
  EXPECT_EQ(Run.Status, 1);
  EXPECT_EQ(Run.Out, "vellora-cli: " + Page + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(Page));
}

TEST_F(CliScanTest, WithoutAnyScannerBothCommandsSaySo) {
  const std::string Sane = Out("no-backend");
  fs::create_directories(Sane);
  // An empty backend list: SANE finds no device at all.
  ASSERT_TRUE(std::ofstream(Sane + "/dll.conf"));
  const std::string Page = Out("none.tif");
  const struct {
    std::string Arguments;
    int Status;
  } Cases[] = {{"scan --list", 0}, {"scan '" + Page + "'", 1}};
  for (const auto& Case : Cases) {
    const TRun Run = Cli(Case.Arguments, {"SANE_CONFIG_DIR='" + Sane + "'", true});
    EXPECT_EQ(Run.Status, Case.Status) << Case.Arguments;
    EXPECT_NE(Run.Out.find("no scanner was found"), std::string::npos) << Run.Out;
  }
  EXPECT_FALSE(fs::exists(Page));
}

} // namespace
} // namespace vellora
