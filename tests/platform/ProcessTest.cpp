// The POSIX process runner and the private-file helpers, with real children.

#include "platform/Process.h"

#include "platform/Files.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace vellora {
namespace {

class ProcessTest : public testing::Test {
protected:
  void SetUp() override {
    std::string Pattern = (std::filesystem::temp_directory_path() / "vellora-proc-XXXXXX").string();
    ASSERT_NE(mkdtemp(Pattern.data()), nullptr);
    Dir = Pattern;
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  std::string Script(const std::string& Name, const std::string& Body) {
    const std::string Path = Dir + "/" + Name;
    std::ofstream(Path) << "#!/bin/sh\n" << Body;
    chmod(Path.c_str(), 0700);
    return Path;
  }
  std::string Read(const std::string& Name) {
    std::ifstream In(Dir + "/" + Name);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }

  std::string Dir;
  TPosixProcessRunner Runner;
};

TEST_F(ProcessTest, RunsInTheChildsFolderWithItsArgumentsAndEnvironment) {
  const std::string Program = Script("child", "pwd > where\nprintf '%s|' \"$@\" > args\n"
                                              "printf '%s' \"$ONLY\" > env\n");
  const std::string Before = CurrentFolder();
  int Idles = 0;
  const TProcessResult Result =
      Runner.Run({Program, {"input.bmp", "two words", "-l", "deu"}, Dir, {"ONLY=this"}}, 10000,
                 [&] { ++Idles; });
  EXPECT_EQ(Result.Outcome, TProcessOutcome::Ended);
  EXPECT_EQ(Read("where"), std::filesystem::canonical(Dir).string() + "\n");
  EXPECT_EQ(Read("args"), "input.bmp|two words|-l|deu|");
  EXPECT_EQ(Read("env"), "this");
  EXPECT_EQ(CurrentFolder(), Before);
}

TEST_F(ProcessTest, StartFailuresReportTheReason) {
  struct TCase {
    std::string Program;
    int Error;
  };
  const std::string NotProgram = Dir + "/data";
  std::ofstream(NotProgram) << "data";
  const TCase Cases[] = {{Dir + "/missing", ENOENT}, {NotProgram, EACCES}};
  for (const TCase& Case : Cases) {
    const TProcessResult Result = Runner.Run({Case.Program, {}, Dir, {}}, 1000, {});
    EXPECT_EQ(Result.Outcome, TProcessOutcome::NotStarted) << Case.Program;
    EXPECT_EQ(Result.Error, Case.Error) << Case.Program;
  }
  const TProcessResult NoFolder =
      Runner.Run({Script("ok", "true\n"), {}, Dir + "/nowhere", {}}, 1000, {});
  EXPECT_EQ(NoFolder.Outcome, TProcessOutcome::NotStarted);
}

// Running, as opposed to gone or a zombie waiting for its parent.
bool IsRunning(pid_t Pid) {
  std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string Line;
  if (!std::getline(Stat, Line)) return false;
  const size_t Name = Line.rfind(')');
  return Name == std::string::npos || Line.compare(Name, 3, ") Z") != 0;
}

TEST_F(ProcessTest, ATimedOutChildIsTerminatedWithWhatItStartedAndReaped) {
  // Both the child and the one it starts ignore the polite request.
  const TProcessSpec Spec{"/bin/sh",
                          {"-c", "trap '' TERM; sleep 60 & echo $! > started; echo $$ > pid; wait"},
                          Dir,
                          {}};
  EXPECT_EQ(Runner.Run(Spec, 300, {}).Outcome, TProcessOutcome::TimedOut);

  const pid_t Child = std::stoi(Read("pid")), Started = std::stoi(Read("started"));
  EXPECT_NE(kill(Child, 0), 0) << "the child is still there";
  EXPECT_EQ(errno, ESRCH);
  int Status;
  EXPECT_EQ(waitpid(Child, &Status, WNOHANG), -1) << "the child was not reaped";
  // A killed process dies as soon as it is scheduled; give it that moment.
  for (int Wait = 0; Wait < 100 && IsRunning(Started); ++Wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(IsRunning(Started)) << "what the child started goes on";
}

TEST_F(ProcessTest, EnvironmentWithReplacesAnExistingEntry) {
  const auto Environment = EnvironmentWith({"A=1", "AB=2", "A=3"}, "A", "9");
  EXPECT_EQ(Environment, (std::vector<std::string>{"AB=2", "A=9"}));
}

TEST_F(ProcessTest, CopiesNeverWriteThroughALink) {
  const std::string Source = Script("engine", "true\n");
  std::ofstream(Dir + "/victim") << "precious";
  std::filesystem::create_symlink(Dir + "/victim", Dir + "/copy");
  EXPECT_FALSE(CopyFileReplacing(Source, Dir + "/copy"));
  EXPECT_EQ(Read("victim"), "precious");
  EXPECT_THROW(WriteWholeFile(Dir + "/copy", "x", TLinkRule::NoFollow), std::exception);
  EXPECT_EQ(Read("victim"), "precious");

  ASSERT_TRUE(CopyFileReplacing(Source, Dir + "/fresh"));
  EXPECT_EQ(Read("fresh"), "#!/bin/sh\ntrue\n");
  struct stat Info;
  ASSERT_EQ(stat((Dir + "/fresh").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0700u);
}

TEST_F(ProcessTest, PrivateFolders) {
  const std::string Open = Dir + "/open", Mine = Dir + "/mine", Link = Dir + "/link";
  ASSERT_TRUE(MakePrivateFolder(Mine));
  EXPECT_FALSE(MakePrivateFolder(Mine));
  EXPECT_TRUE(IsPrivateFolder(Mine));
  ASSERT_TRUE(MakePrivateFolder(Open));
  chmod(Open.c_str(), 0777);
  EXPECT_FALSE(IsPrivateFolder(Open));
  std::filesystem::create_directory_symlink(Mine, Link);
  EXPECT_FALSE(IsPrivateFolder(Link));
}

TEST_F(ProcessTest, ReadWholeFileRefusesWhatExceedsTheLimit) {
  std::ofstream(Dir + "/text") << "0123456789";
  EXPECT_EQ(ReadWholeFile(Dir + "/text", 10), "0123456789");
  EXPECT_EQ(ReadWholeFile(Dir + "/text", 9), std::nullopt);
  EXPECT_EQ(ReadWholeFile(Dir + "/none", 10), std::nullopt);
  EXPECT_EQ(ReadWholeFile(Dir, 10), std::nullopt);
}

TEST(ProgramFolderTest, IsTheFolderOfThisProgram) {
  EXPECT_TRUE(std::filesystem::exists(ProgramFolder() + "/test_platform_process"));
  EXPECT_EQ(FolderOf("/a/b/c"), "/a/b");
  EXPECT_EQ(FolderOf("/c"), "/");
  EXPECT_EQ(FolderOf("c"), ".");
}

} // namespace
} // namespace vellora
