// The POSIX process runner and the private-file helpers, with real children.

#include "platform/Process.h"

#include "platform/Files.h"
#include "platform/PrivateFolder.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace vellora {
namespace {

// Starts real shell scripts and system programs in a temporary folder and checks how they end,
// what they leave behind and what the runner reports. Children usually tell about themselves
// through small files such as pid, started or args, which the test reads back. The later tests
// turn to the file helpers beside the runner: copies, private folders and size-limited reads, with
// links and FIFOs planted where a plain file is expected. Where a child has to be gone, the tests
// ask the system for its process id instead of relying on the reported outcome.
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
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before it can be started.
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
  // The shell's printf repeats its format for each argument, so the bars show where one ends: "two
  // words" must arrive as one argument, not two.
  const std::string Program = Script("child", "pwd > where\nprintf '%s|' \"$@\" > args\n"
                                              "printf '%s' \"$ONLY\" > env\n");
  const std::string Before = CurrentFolder();
  int Idles = 0;
  const TProcessResult Result =
      Runner.Run({Program, {"input.bmp", "two words", "-l", "deu"}, Dir, {"ONLY=this"}}, 10000,
                 [&] { ++Idles; });
  EXPECT_EQ(Result.Outcome, TProcessOutcome::Ended);
  // The temporary folder may be reached through a link; canonical gives the real path, which is
  // what pwd prints without a PWD in its environment.
  EXPECT_EQ(Read("where"), std::filesystem::canonical(Dir).string() + "\n");
  EXPECT_EQ(Read("args"), "input.bmp|two words|-l|deu|");
  EXPECT_EQ(Read("env"), "this");
  // The child's folder must not become the folder of this process, which all its threads share.
  EXPECT_EQ(CurrentFolder(), Before);
}

TEST_F(ProcessTest, StartFailuresReportTheReason) {
  struct TCase {
    std::string Program;
    int Error;
  };
  const std::string NotProgram = Dir + "/data";
  std::ofstream(NotProgram) << "data";
  // The data file exists but has no execute permission, which is refused even to root, hence
  // EACCES rather than ENOENT.
  const TCase Cases[] = {{Dir + "/missing", ENOENT}, {NotProgram, EACCES}};
  for (const TCase& Case : Cases) {
    const TProcessResult Result = Runner.Run({Case.Program, {}, Dir, {}}, 1000, {});
    EXPECT_EQ(Result.Outcome, TProcessOutcome::NotStarted) << Case.Program;
    EXPECT_EQ(Result.Error, Case.Error) << Case.Program;
  }
  // The script itself could run, so only the missing working folder can stop the start.
  const TProcessResult NoFolder =
      Runner.Run({Script("ok", "true\n"), {}, Dir + "/nowhere", {}}, 1000, {});
  EXPECT_EQ(NoFolder.Outcome, TProcessOutcome::NotStarted);
}

// Running, as opposed to gone or a zombie waiting for its parent.
bool IsRunning(pid_t Pid) {
  std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string Line;
  if (!std::getline(Stat, Line)) return false;
  // The line reads like "17 (sleep) S 1 ...". The name in brackets may itself hold a bracket, so
  // the last one is sought; the state letter follows it after a space. A line without a bracket
  // counts as running.
  const size_t Name = Line.rfind(')');
  return Name == std::string::npos || Line.compare(Name, 3, ") Z") != 0;
}

TEST_F(ProcessTest, ATimedOutChildIsTerminatedWithWhatItStartedAndReaped) {
  // Both the child and the one it starts ignore the polite request.
  const TProcessSpec Spec{"/bin/sh",
                          {"-c", "trap '' TERM; sleep 60 & echo $! > started; echo $$ > pid; wait"},
                          Dir,
                          {}};
  // An ignored signal stays ignored in the programs a shell starts, so SIGTERM ends neither
  // process and the runner has to use a signal that cannot be ignored.
  EXPECT_EQ(Runner.Run(Spec, 300, {}).Outcome, TProcessOutcome::TimedOut);

  const pid_t Child = std::stoi(Read("pid")), Started = std::stoi(Read("started"));
  // Signal 0 sends nothing and only asks whether the process exists. A zombie still exists, so
  // ESRCH proves that the child was reaped too.
  EXPECT_NE(kill(Child, 0), 0) << "the child is still there";
  EXPECT_EQ(errno, ESRCH);
  int Status;
  // With no such child left to wait for, waitpid gives -1; 0 would mean it still runs, and its own
  // id that it was a zombie until now.
  EXPECT_EQ(waitpid(Child, &Status, WNOHANG), -1) << "the child was not reaped";
  // A killed process dies as soon as it is scheduled; give it that moment.
  for (int Wait = 0; Wait < 100 && IsRunning(Started); ++Wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The sleep is no child of this process, so waitpid cannot tell about it. The loop above polls
  // for up to 2 seconds (100 times 20 ms), and a zombie counts as ended.
  EXPECT_FALSE(IsRunning(Started)) << "what the child started goes on";
}

TEST_F(ProcessTest, AStoppedChildIsTerminatedWithWhatItStartedAndReaped) {
  // The script writes pid last, so once that file has content, started has been written as well.
  const TProcessSpec Spec{
      "/bin/sh", {"-c", "sleep 60 & echo $! > started; echo $$ > pid; wait"}, Dir, {}};
  std::atomic<bool> Stop{false};
  // Stops the run only after the child has reported itself; the limit of 60 seconds is far off, so
  // the outcome can only come from Stop.
  std::thread Stopper([&] {
    while (Read("pid").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Stop = true;
  });
  const TProcessResult Result = Runner.RunUntil(Spec, 60000, Stop);
  Stopper.join();
  EXPECT_EQ(Result.Outcome, TProcessOutcome::Stopped);
  const pid_t Child = std::stoi(Read("pid")), Started = std::stoi(Read("started"));
  int Status;
  EXPECT_EQ(waitpid(Child, &Status, WNOHANG), -1) << "the child was not reaped";
  for (int Wait = 0; Wait < 100 && IsRunning(Started); ++Wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(IsRunning(Started)) << "what the child started goes on";

  // Stop is still set, so the second run must return without starting anything. The old pid file
  // has to go first, or it would look like the work of a new child.
  std::filesystem::remove(Dir + "/pid");
  EXPECT_EQ(Runner.RunUntil(Spec, 60000, Stop).Outcome, TProcessOutcome::Stopped);
  EXPECT_FALSE(std::filesystem::exists(Dir + "/pid")) << "a stopped run started its child";
}

TEST_F(ProcessTest, TheExitStatusOfAChildThatEndsComesBack) {
  const std::atomic<bool> Stop{false};
  // Exit status and signal exclude each other: a child that exits has signal 0, one that a signal
  // ended has status -1.
  const struct {
    std::string Command;
    int Status, Signal;
  } Cases[] = {{"exit 0", 0, 0},
               {"exit 7", 7, 0},
               {"kill -KILL $$", -1, SIGKILL},
               {"kill -SEGV $$", -1, SIGSEGV}};
  for (const auto& Case : Cases) {
    const TProcessResult Result =
        Runner.RunUntil({"/bin/sh", {"-c", Case.Command}, Dir, {}}, 10000, Stop);
    EXPECT_EQ(Result.Outcome, TProcessOutcome::Ended) << Case.Command;
    EXPECT_EQ(Result.ExitStatus, Case.Status) << Case.Command;
    EXPECT_EQ(Result.Signal, Case.Signal) << Case.Command;
  }
}

// Far more than a pipe holds comes first: a child that talks a lot must not
// block on its standard error and be taken for one that hangs.
TEST_F(ProcessTest, TheLastLineOfACapturedStandardErrorComesBack) {
  const std::atomic<bool> Stop{false};
  // The first command writes 30000 lines of 14 bytes, 420000 in all, before its last words. The
  // others show that empty and blank lines are passed over, that a last line needs no line end,
  // and that a child killed by a signal still has its line reported.
  const struct {
    std::string Command;
    std::string Line;
  } Cases[] = {
      {"yes 'a chatty line' | head -n 30000 >&2; echo 'last words' >&2; exit 1", "last words"},
      {"printf 'first\\nsecond\\n\\n  \\n' >&2", "second"},
      {"printf 'no newline' >&2; kill -ABRT $$", "no newline"},
      {"exit 0", ""},
  };
  for (const auto& Case : Cases) {
    TProcessSpec Spec{"/bin/sh", {"-c", Case.Command}, Dir, {}};
    Spec.CaptureErrors = true;
    const TProcessResult Result = Runner.RunUntil(Spec, 10000, Stop);
    EXPECT_EQ(Result.Outcome, TProcessOutcome::Ended) << Case.Command;
    EXPECT_EQ(Result.ErrorLine, Case.Line) << Case.Command;
  }
  // A line of 5000 bytes comes back cut to 400. All its letters are the same, so this does not
  // tell which part is kept.
  const TProcessResult Long = Runner.Run(
      {"/bin/sh", {"-c", "head -c 5000 /dev/zero | tr '\\0' 'y' >&2"}, Dir, {}, true}, 10000, {});
  EXPECT_EQ(Long.ErrorLine, std::string(400, 'y'));
  // Without CaptureErrors the line stays empty even though the child wrote one.
  const TProcessResult Uncaptured =
      Runner.Run({"/bin/sh", {"-c", "echo said >&2"}, Dir, {}}, 10000, {});
  EXPECT_TRUE(Uncaptured.ErrorLine.empty());
}

TEST_F(ProcessTest, AChildTalkedWithReadsAndWritesTheDescriptorsItWasHanded) {
  std::ofstream(Dir + "/in") << "hello";
  // Close-on-exec keeps these descriptors out of the child by themselves; it gets them only as the
  // standard input and output named in its spec.
  const int In = open((Dir + "/in").c_str(), O_RDONLY | O_CLOEXEC);
  int Out[2];
  ASSERT_EQ(pipe2(Out, O_CLOEXEC), 0);
  TProcessSpec Spec{"/usr/bin/tr", {"a-z", "A-Z"}, Dir, {}};
  Spec.StandardInput = In;
  Spec.StandardOutput = Out[1];
  TChildProcess Child(Spec);
  // Only after the child has started, which holds its own copy by then. If this end stayed open,
  // the read below would wait forever for a child that ended without writing.
  close(Out[1]);
  close(In);
  ASSERT_EQ(Child.StartError(), 0);
  // Filled with zeros, so the 5 bytes read form a terminated string for the comparison.
  char Said[16] = {};
  EXPECT_EQ(read(Out[0], Said, sizeof Said), 5);
  close(Out[0]);
  EXPECT_STREQ(Said, "HELLO");
  // Wait takes a point in time, whereas Run takes a number of milliseconds.
  const TProcessResult Ended =
      Child.Wait(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  EXPECT_EQ(Ended.Outcome, TProcessOutcome::Ended);
  EXPECT_EQ(Ended.ExitStatus, 0);
}

TEST_F(ProcessTest, AChildTalkedWithIsEndedAndReapedAtItsDeadlineOrWithItsObject) {
  // The first round ends the child through a deadline that passes, the second through the
  // destructor alone, without any Wait.
  for (const bool Waited : {true, false}) {
    pid_t Pid;
    {
      // exec puts sleep in the place of the shell under the same process id, so the id written to
      // the file is that of the sleeping program.
      TChildProcess Child({"/bin/sh", {"-c", "echo $$ > pid; exec sleep 60"}, Dir, {}});
      while (Read("pid").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Pid = std::stoi(Read("pid"));
      if (Waited) {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        EXPECT_EQ(Child.Wait(Deadline).Outcome, TProcessOutcome::TimedOut);
      }
    }
    EXPECT_NE(kill(Pid, 0), 0) << Waited;
    EXPECT_EQ(waitpid(Pid, nullptr, WNOHANG), -1) << Waited;
    // Otherwise the next round would read this round's id at once instead of waiting for its own
    // child.
    std::filesystem::remove(Dir + "/pid");
  }
}

TEST_F(ProcessTest, EnvironmentWithReplacesAnExistingEntry) {
  // Both entries named A go and the new one comes last; AB stays, because the whole name up to the
  // equals sign counts, not its beginning.
  const auto Environment = EnvironmentWith({"A=1", "AB=2", "A=3"}, "A", "9");
  EXPECT_EQ(Environment, (std::vector<std::string>{"AB=2", "A=9"}));
}

TEST_F(ProcessTest, CopiesNeverWriteThroughALink) {
  const std::string Source = Script("engine", "true\n");
  std::ofstream(Dir + "/victim") << "precious";
  std::filesystem::create_symlink(Dir + "/victim", Dir + "/copy");
  // The name is taken by a link, so the copy is refused, and the link's target must keep its text.
  EXPECT_FALSE(CopyFileReplacing(Source, Dir + "/copy"));
  EXPECT_EQ(Read("victim"), "precious");
  EXPECT_THROW(WriteWholeFile(Dir + "/copy", "x", TLinkRule::NoFollow), std::exception);
  EXPECT_EQ(Read("victim"), "precious");

  ASSERT_TRUE(CopyFileReplacing(Source, Dir + "/fresh"));
  EXPECT_EQ(Read("fresh"), "#!/bin/sh\ntrue\n");
  struct stat Info;
  ASSERT_EQ(stat((Dir + "/fresh").c_str(), &Info), 0);
  // The copy has the same permission as the script, so it can be run.
  EXPECT_EQ(Info.st_mode & 0777, 0700u);
}

TEST_F(ProcessTest, PrivateFolders) {
  const std::string Open = Dir + "/open", Mine = Dir + "/mine", Link = Dir + "/link";
  ASSERT_TRUE(MakePrivateFolder(Mine));
  // A folder that is already there is reported as a failure, so true means that this call made it.
  EXPECT_FALSE(MakePrivateFolder(Mine));
  EXPECT_TRUE(IsPrivateFolder(Mine));
  ASSERT_TRUE(MakePrivateFolder(Open));
  chmod(Open.c_str(), 0777);
  EXPECT_FALSE(IsPrivateFolder(Open));
  // The link leads to a folder that passes the check, so it is the link itself that is refused.
  std::filesystem::create_directory_symlink(Mine, Link);
  EXPECT_FALSE(IsPrivateFolder(Link));
}

void OpenFolder(const std::string& Path, mode_t Mode) {
  MakePrivateFolder(Path);
  // Set afterwards, because chmod gives exactly this mode, while the mode asked for when a folder
  // is made is reduced by the umask.
  chmod(Path.c_str(), Mode);
}

TEST_F(ProcessTest, APrivateFolderIsThisUsersAloneAndNoLink) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string& Path)> Make;
    bool Valid;
  };
  const std::string Elsewhere = Dir + "/elsewhere";
  ASSERT_TRUE(MakePrivateFolder(Elsewhere));
  // Each case spoils one thing. Write permission for the group is enough to refuse a folder, even
  // when others have no access.
  const TCase Cases[] = {
      {"mine", [](const std::string& P) { MakePrivateFolder(P); }, true},
      {"open to all", [](const std::string& P) { OpenFolder(P, 0777); }, false},
      {"group may write", [](const std::string& P) { OpenFolder(P, 0770); }, false},
      {"a link to mine",
       [&](const std::string& P) { std::filesystem::create_directory_symlink(Elsewhere, P); },
       false},
      {"a file", [](const std::string& P) { std::ofstream(P) << "x"; }, false},
      {"missing", [](const std::string&) {}, false},
  };
  for (const TCase& Case : Cases) {
    const std::string Path = Dir + "/" + Case.Name;
    Case.Make(Path);
    EXPECT_EQ(TPrivateFolder(Path).Valid(), Case.Valid) << Case.Name;
  }
  // These two look at what the loop above left in Dir: a name never made gives ENOENT, a folder
  // with too wide a mode gives EPERM.
  EXPECT_EQ(TPrivateFolder(Dir + "/missing").Error(), ENOENT);
  EXPECT_EQ(TPrivateFolder(Dir + "/open to all").Error(), EPERM);
  // Only root may give a folder to another user, so this part is left out for everyone else. The
  // folder's mode stays private; its owner alone makes it invalid.
  if (geteuid() == 0) {
    const std::string Theirs = Dir + "/theirs";
    MakePrivateFolder(Theirs);
    ASSERT_EQ(chown(Theirs.c_str(), 4321, 4321), 0);
    EXPECT_FALSE(TPrivateFolder(Theirs).Valid());
  }
}

// Names planted in the folder: a link is neither written through nor read
// through, and a FIFO neither blocks the reader nor passes for a file.
TEST_F(ProcessTest, APrivateFolderNeverFollowsALinkNorWaitsOnAFifo) {
  const TPrivateFolder Folder(Dir);
  ASSERT_TRUE(Folder.Valid());
  std::ofstream(Dir + "/victim") << "precious";
  std::filesystem::create_symlink(Dir + "/victim", Dir + "/link");
  ASSERT_EQ(mkfifo((Dir + "/fifo").c_str(), 0600), 0);

  EXPECT_EQ(Folder.ReadFile("link", 100), std::nullopt);
  EXPECT_EQ(Folder.ReadFile("fifo", 100), std::nullopt);
  EXPECT_EQ(Folder.ReadFile("victim", 100), "precious");
  // The text has 8 bytes: over the limit nothing comes back, rather than the first 7.
  EXPECT_EQ(Folder.ReadFile("victim", 7), std::nullopt);

  // Writing puts a new regular file in the place of the link and of the FIFO. The link's target
  // keeps its text, and no reader is needed at the FIFO for the write to finish.
  Folder.WriteFile("link", "new", 0600);
  Folder.WriteFile("fifo", "new", 0600);
  EXPECT_EQ(Read("victim"), "precious");
  EXPECT_EQ(Folder.ReadFile("link", 100), "new");
  EXPECT_EQ(Folder.ReadFile("fifo", 100), "new");
  struct stat Info;
  // lstat, to see the name itself: stat would follow a link that was still there and find a
  // regular file all the same.
  ASSERT_EQ(lstat((Dir + "/link").c_str(), &Info), 0);
  EXPECT_TRUE(S_ISREG(Info.st_mode));
  EXPECT_EQ(Info.st_mode & 0777, 0600u);

  // The source is missing at first and then a FIFO, which would block a plain open for reading.
  // Neither may leave a file under the new name.
  EXPECT_FALSE(Folder.CopyIn(Dir + "/fifo-source", "copy"));
  ASSERT_EQ(mkfifo((Dir + "/fifo-source").c_str(), 0600), 0);
  EXPECT_FALSE(Folder.CopyIn(Dir + "/fifo-source", "copy"));
  EXPECT_FALSE(std::filesystem::exists(Dir + "/copy"));
}

TEST_F(ProcessTest, APrivateSubfolderIsUniqueAndGoesWithItsContent) {
  const TPrivateFolder Folder(Dir);
  const TPrivateFolder First = Folder.MakeUniqueSubfolder("run-");
  const TPrivateFolder Second = Folder.MakeUniqueSubfolder("run-");
  ASSERT_TRUE(First.Valid());
  ASSERT_TRUE(Second.Valid());
  EXPECT_NE(First.Path(), Second.Path());
  EXPECT_EQ(FolderOf(First.Path()), Dir);
  struct stat Info;
  ASSERT_EQ(stat(First.Path().c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0700u);

  First.WriteFile("output.txt", "text", 0600);
  ASSERT_TRUE(MakePrivateFolder(First.Path() + "/deeper"));
  std::ofstream(First.Path() + "/deeper/more") << "more";
  // This link leads back up to the folder that holds both runs. A removal that followed it would
  // delete the second one as well, which the last check would notice.
  std::filesystem::create_symlink(Dir, First.Path() + "/up");
  // RemoveSubfolder takes a name within the folder, so the path loses Dir and the slash after it.
  const std::string Name = First.Path().substr(Dir.size() + 1);
  EXPECT_TRUE(Folder.RemoveSubfolder(Name));
  EXPECT_FALSE(std::filesystem::exists(First.Path()));
  EXPECT_TRUE(std::filesystem::exists(Second.Path())) << "the link was followed";
}

TEST_F(ProcessTest, CopyInReplacesAProgramThatIsRunning) {
  const TPrivateFolder Folder(Dir);
  const std::string New = Script("new", "true\n");
  // A compiled program: only those are refused writing while they run.
  ASSERT_TRUE(Folder.CopyIn("/bin/sleep", "engine"));
  TPosixProcessRunner Runner;
  // The program would sleep for 5 seconds but is ended after 300 ms; the copy comes after about
  // 100 ms, while it still runs.
  std::thread Running([&] { Runner.Run({Dir + "/engine", {"5"}, Dir, {}}, 300, {}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Writing into a running program's file fails (ETXTBSY); a new file put in its place does not.
  EXPECT_TRUE(Folder.CopyIn(New, "engine"));
  Running.join();
  // The name now leads to the new script, and it can be executed like the program before it.
  EXPECT_EQ(Read("engine"), "#!/bin/sh\ntrue\n");
  EXPECT_EQ(access((Dir + "/engine").c_str(), X_OK), 0);
}

// Two programs provisioning one work folder at once: one copies the engine
// in while the other starts it. (The copier is a process of its own: within
// one process a start on another thread inherits the copy's descriptor.)
TEST_F(ProcessTest, AProgramCopiedInCanBeStartedTheMomentItHasItsName) {
  const TPrivateFolder Folder(Dir);
  // Copied once before the fork, so that the name exists from the first start on.
  ASSERT_TRUE(Folder.CopyIn("/bin/true", "engine"));
  const pid_t Copier = fork();
  ASSERT_GE(Copier, 0);
  if (Copier == 0) {
    for (int I = 0; I < 300; ++I) Folder.CopyIn("/bin/true", "engine");
    // Leaves at once, without the test's clean-up: otherwise the copier would run TearDown and
    // delete the folder that its parent still uses.
    _exit(0);
  }
  TPosixProcessRunner Runner;
  int Busy = 0, Runs = 0, Status = 0;
  // waitpid gives 0 as long as the copier runs; the call that ends the loop also reaps it.
  while (waitpid(Copier, &Status, WNOHANG) == 0) {
    const TProcessResult Result = Runner.Run({Dir + "/engine", {}, Dir, {}}, 5000, {});
    // Counts only starts refused because the file was open for writing; a start that fails for
    // another reason is not counted.
    Busy += Result.Outcome == TProcessOutcome::NotStarted && Result.Error == ETXTBSY;
    ++Runs;
  }
  EXPECT_EQ(Busy, 0) << "of " << Runs << " starts";
}

TEST_F(ProcessTest, ReadWholeFileRefusesWhatExceedsTheLimit) {
  std::ofstream(Dir + "/text") << "0123456789";
  // A file of exactly the limit is read whole; with one byte less allowed, nothing comes back
  // instead of a shortened text. A missing file and a folder give the same empty result.
  EXPECT_EQ(ReadWholeFile(Dir + "/text", 10), "0123456789");
  EXPECT_EQ(ReadWholeFile(Dir + "/text", 9), std::nullopt);
  EXPECT_EQ(ReadWholeFile(Dir + "/none", 10), std::nullopt);
  EXPECT_EQ(ReadWholeFile(Dir, 10), std::nullopt);
}

TEST(ProgramFolderTest, IsTheFolderOfThisProgram) {
  // Holds only while the program built from these tests carries this name.
  EXPECT_TRUE(std::filesystem::exists(ProgramFolder() + "/test_platform_process"));
  EXPECT_EQ(FolderOf("/a/b/c"), "/a/b");
  // The root keeps its slash instead of becoming an empty string, and a name without a slash lies
  // in the current folder.
  EXPECT_EQ(FolderOf("/c"), "/");
  EXPECT_EQ(FolderOf("c"), ".");
}

} // namespace
} // namespace vellora
