/*
 * Runs the built command-line program as a separate process and judges it from outside, by its
 * exit status and by the exact text on standard output and standard error. The tests put their
 * arguments through the fixture's Run, which quotes them for the shell, sends both streams to
 * files in a folder of the test's own and reads them back. The closed-pipe test forks the program
 * itself, because it needs a pipe without a reader. The page count test also calls the image layer
 * in its own process, to hold the program's answers against it. Statuses mean the same throughout:
 * 0 for success, 1 for a failure with a file or the output, 2 for a wrong command line. Tests that
 * need sample suites or outside tools skip or shrink when these are absent.
 */
#include "imageio/ImageIO.h"
#include "imageio/Startup.h"
#include "ocr/DocumentOcr.h"
#include "platform/FileError.h"
#include "tests/imageio/pdf/HandMadePdf.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Status is -1 when the command did not exit normally, a value no test expects, so such an end
// fails the status check.
struct TRun {
  int Status = -1;
  std::string Out, Err;
};

// Reads in binary so that bytes arrive unchanged. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string Slurp(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Wraps Text in single quotes, within which the shell leaves every character alone except the
// quote itself. A quote inside closes the quoting, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string Quoted(const std::string& Text) {
  std::string Out = "'";
  for (char C : Text) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

// The reason after "vellora-cli: Path: " on the one line of Err, or "" when Err is not that line.
std::string ReasonFor(const std::string& Err, const std::string& Path) {
  // With Path a.bmp, the error "vellora-cli: a.bmp: is a folder" and its newline give "is a
  // folder". The prefix ends in a space and Err must end in a newline, so an Err that passes the
  // check is longer than the prefix and the length taken below cannot wrap.
  const std::string Prefix = "vellora-cli: " + Path + ": ";
  if (Err.compare(0, Prefix.size(), Prefix) != 0 || Err.empty() || Err.back() != '\n') return {};
  std::string Reason = Err.substr(Prefix.size(), Err.size() - Prefix.size() - 1);
  // A newline left inside means that more than one line was printed, which counts as no reason at
  // all.
  return Reason.find('\n') == std::string::npos ? Reason : std::string();
}

// The facade's last resort when a codec stops without saying why.
bool IsFallback(const std::string& Reason) {
  // The length is compared first: for a Reason shorter than the ending the subtraction would wrap,
  // and compare throws when its start lies beyond the string.
  for (const char* Ending : {"could not be read", "could not be written"})
    if (Reason.size() >= std::strlen(Ending) &&
        Reason.compare(Reason.size() - std::strlen(Ending), std::string::npos, Ending) == 0)
      return true;
  return false;
}

// Gives each test an empty folder and removes it with all its contents afterwards, so no test sees
// another's files. Files a test creates belong under PathOf, where TearDown clears them.
class CliTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process number keeps test programs that run at the same time out of each other's
    // folders.
    Folder = fs::temp_directory_path() / ("vellora-cli-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
  }
  void TearDown() override { fs::remove_all(Folder); }

  // Standard output goes to OutTo when given.
  TRun Run(const std::vector<std::string>& Args, const std::string& OutTo = "") {
    // Environment is not quoted as a whole, since the shell must read it as assignments; the
    // arguments after it are quoted one by one, so spaces and odd characters in paths reach the
    // program intact.
    std::string Command = Environment + Quoted(VELLORA_CLI);
    for (const auto& Arg : Args) Command += " " + Quoted(Arg);
    fs::path Out = Folder / "stdout", Err = Folder / "stderr";
    // OutTo may name a device such as /dev/full. The file read back as Out is then not written by
    // this run, so callers that pass OutTo look at Status and Err only.
    Command += " >" + Quoted(OutTo.empty() ? Out.string() : OutTo) + " 2>" + Quoted(Err.string());
    TRun Result;
    int Raw = std::system(Command.c_str());
    // system returns a wait status, not the exit code, so the code has to be taken out of it, and
    // only after a normal exit.
    Result.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
    Result.Out = Slurp(Out);
    Result.Err = Slurp(Err);
    return Result;
  }

  // Returns an empty string when the sample file or folder is not there; callers test for that and
  // skip the part that needs it.
  std::string Suite(const std::string& Name) {
    std::string Path = std::string(VELLORA_TESTDATA_DIR) + "/" + Name;
    return fs::exists(Path) ? Path : std::string();
  }
  std::string PathOf(const std::string& Name) const { return (Folder / Name).string(); }

  fs::path Folder;
  // Holds for every Run that follows in the same test. It has to end in a space, or the last
  // assignment would run into the program's name, and values that may hold spaces go through
  // Quoted.
  std::string Environment; // assignments put before the command
};

TEST_F(CliTest, WrongCommandLinesExitWithTwoAndHelpWithZero) {
  struct {
    std::vector<std::string> Args;
    int Status;
  } Cases[] = {
      {{}, 2},
      {{"rotate", "a.bmp"}, 2},
      {{"info"}, 2},
      {{"convert", "a.bmp"}, 2},
      {{"convert", "a.bmp", "b.bmp", "--bits", "3"}, 2},
      {{"convert", "a.bmp", "b.bmp", "--page", "0"}, 2},
      {{"convert", "a.bmp", "b.bmp", "--samples"}, 2},
      {{"convert", "a.bmp", "b.bmp", "--compression", "2"}, 2},
      {{"info", "a.bmp", "--bits", "1"}, 2},
      {{"--help"}, 0},
  };
  // The files named need not exist: a wrong command line has to be noticed before any file is
  // opened, since a missing file would end with 1 instead of 2.
  for (const auto& Case : Cases) {
    TRun Result = Run(Case.Args);
    std::string Shown = Case.Args.empty() ? "(none)" : Case.Args[0];
    EXPECT_EQ(Result.Status, Case.Status) << Shown << " " << Result.Err;
    // The two streams are searched together because the usage may be on either: after a mistake it
    // belongs on standard error, while for --help this test leaves the stream open.
    EXPECT_NE((Result.Out + Result.Err).find("usage:"), std::string::npos) << Shown;
  }
}

// Each mistake is named on the first line of standard error, the usage follows.
TEST_F(CliTest, UsageErrorsNameTheMistakeBeforeTheUsage) {
  // Neighbouring cases pin which limit is named. A page of 0 or "two" breaks the lower rule while
  // 70000 breaks the upper one, and a --jobs value too large for a 32-bit integer must still be
  // reported as above 1024, not as no number. Compression 10 is beyond the general range, whereas
  // 2 is within it but not for a BMP output. In "--hocr --pdf a.pdf" the next option must not be
  // taken as the file name.
  const struct {
    std::vector<std::string> Args;
    std::string Reason;
  } Cases[] = {
      {{}, "no command given"},
      {{"rotate", "a.bmp"}, "unknown command rotate"},
      {{"info"}, "info needs FILE"},
      {{"info", "a.bmp", "b.bmp"}, "unexpected argument b.bmp"},
      {{"info", "a.bmp", "--x"}, "unknown option --x"},
      {{"info", "a.bmp", "--bits", "1"}, "unknown option --bits"},
      {{"info", "a.bmp", "--page"}, "--page needs a value"},
      {{"info", "a.bmp", "--page", "0"}, "--page must be a number from 1"},
      {{"info", "a.bmp", "--page", "two"}, "--page must be a number from 1"},
      {{"convert", "a.bmp"}, "convert needs IN and OUT"},
      {{"convert", "a.bmp", "b.bmp", "--bits", "3"}, "--bits must be 1, 4, 8 or 16"},
      {{"convert", "a.bmp", "b.bmp", "--samples", "2"}, "--samples must be 1, 3 or 4"},
      {{"convert", "a.bmp", "b.bmp", "--compression", "10"}, "--compression must be at most 9"},
      {{"convert", "a.bmp", "b.bmp", "--compression", "2"}, "BMP compression is 0 or 1"},
      {{"convert", "a.bmp", "b.bmp", "--quality", "0"}, "--quality must be a number from 1 to 100"},
      {{"formats", "a.bmp"}, "unexpected argument a.bmp"},
      {{"ocr"}, "ocr needs FILE"},
      {{"ocr", "a.tif", "b.tif"}, "unexpected argument b.tif"},
      {{"ocr", "a.tif", "--x"}, "unknown option --x"},
      {{"ocr", "a.tif", "--page"}, "--page needs a value"},
      {{"ocr", "a.tif", "--page", "0"}, "--page must be a number from 1"},
      {{"ocr", "a.tif", "--page", "70000"}, "--page must be at most 65535"},
      {{"ocr", "a.tif", "--all-pages", "--page", "2"}, "--page cannot go with --all-pages"},
      {{"ocr", "a.tif", "--all-pages", "--jobs", "0"}, "--jobs must be 1 or more"},
      {{"ocr", "a.tif", "--all-pages", "--jobs", "x"}, "--jobs must be 1 or more"},
      {{"ocr", "a.tif", "--all-pages", "--jobs", "99999999999"}, "--jobs must be at most 1024"},
      {{"ocr", "a.tif", "--jobs", "2"}, "--jobs needs --all-pages"},
      {{"ocr", "a.tif", "--pdf", "a.pdf"}, "--pdf needs --all-pages"},
      {{"ocr", "a.tif", "--hocr", "a.hocr"}, "--hocr needs --all-pages"},
      {{"ocr", "a.tif", "--all-pages", "--pdf"}, "--pdf needs a file name"},
      {{"ocr", "a.tif", "--all-pages", "--hocr", "--pdf", "a.pdf"}, "--hocr needs a file name"},
      {{"ocr", "a.tif", "-l", "../eng"}, "-l needs a language code of letters, digits, _ and +"},
  };
  for (const auto& Case : Cases) {
    const TRun Result = Run(Case.Args);
    std::string Shown;
    for (const auto& Arg : Case.Args) Shown += Arg + " ";
    EXPECT_EQ(Result.Status, 2) << Shown;
    // rfind with position 0 can match only at the very start, so this demands that Err begins with
    // the reason and that the usage starts on the next line.
    EXPECT_EQ(Result.Err.rfind("vellora-cli: " + Case.Reason + "\nusage: ", 0), 0u) << Shown << "\n"
                                                                                    << Result.Err;
    // A script that captures standard output must not find the usage text there in place of a
    // result.
    EXPECT_EQ(Result.Out, "") << Shown;
  }
}

TEST_F(CliTest, VersionPrintsTheProjectVersion) {
  // The second command line shows that --version wins over a complete info command, and that a.bmp
  // is then not needed.
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"--version"}, {"info", "a.bmp", "--version"}}) {
    const TRun Result = Run(Args);
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_EQ(Result.Out, "vellora-cli " VELLORA_VERSION "\n");
    EXPECT_EQ(Result.Err, "");
  }
}

// Compared with the whole of standard error, so a second message or a missing newline fails the
// test too.
constexpr const char* FullDisk = "vellora-cli: cannot write the output: No space left on device\n";

// What a command prints reaches standard output or the command fails: a
// script must not take an empty result from a full disk for the answer.
TEST_F(CliTest, OutputIntoAFullDiskFailsWithTheReason) {
  std::vector<std::vector<std::string>> Commands = {{"formats"}, {"--help"}, {"--version"}};
  // info needs a readable image to have something to print; without the suite the other commands
  // are still checked.
  if (std::string Bmp = Suite("bmpsuite/g/rgb24.bmp"); !Bmp.empty())
    Commands.push_back({"info", Bmp});
  for (const auto& Args : Commands) {
    const TRun Result = Run(Args, "/dev/full");
    EXPECT_EQ(Result.Status, 1) << Args[0];
    EXPECT_EQ(Result.Err, FullDisk) << Args[0];
  }
}

// The scanner list goes the same way, with SANE's test backend as the scanners.
TEST_F(CliTest, AScannerListIntoAFullDiskFailsWithTheReason) {
  // The configuration folder names only the test backend, so scanners attached to the machine play
  // no part, and the empty home keeps the user's own settings out. Leak detection is off because a
  // leak report from a sanitizer build would alter the exit status and standard error.
  const std::string Sane = PathOf("sane"), Home = PathOf("home");
  fs::create_directories(Sane);
  fs::create_directories(Home);
  std::ofstream(Sane + "/dll.conf") << "test\n";
  Environment = "SANE_CONFIG_DIR=" + Quoted(Sane) + " XDG_CONFIG_HOME=" + Quoted(Home) +
                " LSAN_OPTIONS=detect_leaks=0 ";
  // This run into a file shows first that there is something to list: an empty list would write
  // nothing, and the full disk would go unnoticed.
  if (Run({"scan", "--list"}).Out.empty()) GTEST_SKIP() << "no scanner from SANE's test backend";
  const TRun Result = Run({"scan", "--list"}, "/dev/full");
  EXPECT_EQ(Result.Status, 1);
  EXPECT_EQ(Result.Err, FullDisk);
}

// A reader that went away is a failure with its reason, whether the caller
// left SIGPIPE as it is or ignores it.
TEST_F(CliTest, OutputIntoAClosedPipeFailsWithTheReason) {
  // Under SIG_DFL a write to a pipe without a reader kills the process unless the program deals
  // with the signal; under SIG_IGN the write just fails with EPIPE. Both have to end in the same
  // message and status.
  for (const auto Disposition : {SIG_DFL, SIG_IGN}) {
    int Pipe[2], Errors[2];
    ASSERT_EQ(pipe(Pipe), 0);
    ASSERT_EQ(pipe(Errors), 0);
    // The read end is closed before the fork, so neither process holds a reader and the child's
    // first write to the pipe is certain to fail.
    close(Pipe[0]);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      // Both the default and the ignored disposition survive exec, so the program starts with
      // exactly this one.
      signal(SIGPIPE, Disposition);
      dup2(Pipe[1], STDOUT_FILENO);
      dup2(Errors[1], STDERR_FILENO);
      execl(VELLORA_CLI, VELLORA_CLI, "formats", static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit leaves without running the exit handlers or flushing
      // the buffers copied from the test process.
      _exit(127);
    }
    close(Pipe[1]);
    // The parent has to give up its own write end, or the read loop below would never see the end
    // of the stream.
    close(Errors[1]);
    std::string Err;
    char Buffer[512];
    // Everything is read before waitpid, so a child with much to say cannot block on a full pipe
    // while the parent waits for it.
    for (ssize_t Got; (Got = read(Errors[0], Buffer, sizeof Buffer)) > 0;) Err.append(Buffer, Got);
    close(Errors[0]);
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    const bool Ignored = Disposition == SIG_IGN;
    // This is where a child killed by SIGPIPE would show: it ends by a signal, and has no exit
    // status to read.
    ASSERT_TRUE(WIFEXITED(Status))
        << "ended by signal " << WTERMSIG(Status) << ", ignored " << Ignored;
    EXPECT_EQ(WEXITSTATUS(Status), 1) << Ignored;
    EXPECT_EQ(Err, "vellora-cli: cannot write the output: Broken pipe\n") << Ignored;
  }
}

// The loader's own account: every object it loads is named in a "file=" line.
TEST_F(CliTest, CommandsOfTheImageLayerLoadNothingOfTheEngineThePdfLibraryOrTheScanner) {
  // Whether the file reads or not, the program is loaded alike.
  const std::string Tiff = PathOf("page.tif");
  // Makes the GNU loader write its account to standard error, where Run picks it up as Err.
  Environment = "LD_DEBUG=files ";
  for (const std::vector<std::string>& Args : {std::vector<std::string>{"formats"},
                                               {"info", VELLORA_CLI},
                                               {"convert", VELLORA_CLI, Tiff}}) {
    const TRun Result = Run(Args);
    // Guards the checks below: with no account from the loader nothing would be found in it, and
    // they would pass without having tested anything.
    EXPECT_NE(Result.Err.find("file=libc.so"), std::string::npos) << Args[0] << ": no account";
    for (const char* Library : {"libQt", "libqpdf", "libsane", "vellora-cli-"})
      EXPECT_EQ(Result.Err.find(std::string("file=") + Library), std::string::npos)
          << Args[0] << " loads " << Library;
  }
}

TEST_F(CliTest, InfoPrintsOneKeyPerLine) {
  std::string Bmp = Suite("bmpsuite/g/rgb24.bmp");
  if (Bmp.empty()) GTEST_SKIP() << "bmpsuite missing";
  TRun Result = Run({"info", Bmp});
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  // The whole output is compared, so the keys, their order and their number are fixed here. The 24
  // bits of a pixel appear as 8 bits for each of 3 samples.
  EXPECT_EQ(Result.Out, "format: 5\n"
                        "format-name: Windows Bitmap\n"
                        "width: 127\n"
                        "height: 64\n"
                        "bits-per-sample: 8\n"
                        "samples-per-pixel: 3\n"
                        "dpi: 72x72\n"
                        "pages: 1\n");
}

TEST_F(CliTest, InfoNamesAFormatTheFormatTableLeavesOut) {
  std::string Avi = PathOf("clip.avi");
  // One generated frame of 32 by 24 pixels is enough, and these are the sizes info must report
  // below.
  std::string Make = "ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=5 -frames:v 1 '" +
                     Avi + "' 2>/dev/null";
  if (std::system(Make.c_str()) != 0) GTEST_SKIP() << "ffmpeg makes the video";
  TRun Result = Run({"info", Avi});
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  EXPECT_NE(Result.Out.find("format: 15\nformat-name: AVI Video\nwidth: 32\nheight: 24\n"),
            std::string::npos)
      << Result.Out;
}

TEST_F(CliTest, InfoOfATiffCountsPagesAndNamesCompression) {
  std::string Tiff = Suite("libtiff/test_two_ifds.tif");
  if (Tiff.empty()) GTEST_SKIP() << "libtiff suite missing";
  TRun Result = Run({"info", Tiff, "--page", "2"});
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  EXPECT_NE(Result.Out.find("format: 1\n"), std::string::npos) << Result.Out;
  EXPECT_NE(Result.Out.find("pages: 2\n"), std::string::npos) << Result.Out;
  EXPECT_NE(Result.Out.find("compression: 0\n"), std::string::npos) << Result.Out;
  EXPECT_NE(Result.Out.find("photometric: 1\n"), std::string::npos) << Result.Out;

  // One page past the end must fail rather than fall back to the last page.
  TRun Beyond = Run({"info", Tiff, "--page", "3"});
  EXPECT_EQ(Beyond.Status, 1);
  EXPECT_NE(Beyond.Err.find(Tiff), std::string::npos) << Beyond.Err;
}

TEST_F(CliTest, FailuresExitWithOneAndNameTheFileAndTheReason) {
  std::string Text = PathOf("notes.txt");
  std::ofstream(Text) << "not an image\n";
  std::string Missing = PathOf("missing.bmp");
  // This local name hides the fixture's Folder, though PathOf still uses the member. The folder
  // carries a .bmp ending so that its extension alone would not get it turned away.
  std::string Folder = PathOf("pages.bmp");
  fs::create_directories(Folder);
  std::string Bmp = Suite("bmpsuite/g/pal1.bmp");
  // info looks at the content, so the text file is one that no reader recognises, while convert
  // and ocr name its extension. For convert, the file named is the input, not the output.
  struct {
    std::vector<std::string> Args;
    std::string Named, Reason;
  } Cases[] = {
      {{"info", Missing}, Missing, "No such file or directory"},
      {{"info", Folder}, Folder, "is a folder"},
      {{"info", Text}, Text, "no reader recognises this file"},
      {{"convert", Missing, PathOf("out.bmp")}, Missing, "No such file or directory"},
      {{"convert", Folder, PathOf("out.bmp")}, Folder, "is a folder"},
      {{"convert", Text, PathOf("out.bmp")}, Text, "no reader for .txt files"},
      {{"ocr", Missing}, Missing, "No such file or directory"},
      {{"ocr", Text}, Text, "no reader for .txt files"},
  };
  for (const auto& Case : Cases) {
    TRun Result = Run(Case.Args);
    EXPECT_EQ(Result.Status, 1) << Case.Args[0] << " " << Case.Args[1];
    EXPECT_EQ(ReasonFor(Result.Err, Case.Named), Case.Reason) << Result.Err;
  }
  // The last case needs a readable input, so that the failure comes from the output, which is then
  // the file named. It is left out quietly without the suite, as the cases above have been checked
  // by then.
  if (Bmp.empty()) return;
  std::string NoWriter = PathOf("out.wmf");
  TRun Result = Run({"convert", Bmp, NoWriter});
  EXPECT_EQ(Result.Status, 1);
  EXPECT_EQ(ReasonFor(Result.Err, NoWriter), "no writer for .wmf files") << Result.Err;
}

// Files the suites ship broken (PngSuite names them with a leading "x"), the
// suites of hostile and odd files, and files whose codec is not in this
// build: whatever fails says something specific about the file.
TEST_F(CliTest, EveryFileThatFailsToLoadSaysWhy) {
  // The prefix picks files by the start of their name; an empty one takes them all.
  const struct {
    const char* Folder;
    const char* Prefix;
  } Suites[] = {{"bmpsuite/b", ""}, {"bmpsuite/q", ""}, {"pngsuite/png", "x"}, {"libtiff", ""},
                {"ico", ""},        {"pcx", ""},        {"pillow", ""}};
  int Failures = 0;
  for (const auto& [Name, Prefix] : Suites) {
    std::string Folder = Suite(Name);
    if (Folder.empty()) continue;
    for (const auto& Entry : fs::directory_iterator(Folder)) {
      std::string Extension = Entry.path().extension().string();
      if (!Entry.is_regular_file() || Extension == ".md" || Extension == ".txt") continue;
      if (Entry.path().filename().string().rfind(Prefix, 0) != 0) continue;
      std::string File = Entry.path().string();
      TRun Result = Run({"convert", File, PathOf("out.bmp")});
      // Files that load are no concern of this test; only failures are counted and examined.
      if (Result.Status == 0) continue;
      ++Failures;
      // A crash gives another status, so a broken file may be refused but must not bring the
      // program down.
      EXPECT_EQ(Result.Status, 1) << File;
      std::string Reason = ReasonFor(Result.Err, File);
      EXPECT_FALSE(Reason.empty()) << Result.Err;
      EXPECT_FALSE(IsFallback(Reason)) << Result.Err;
    }
  }
  if (Failures == 0) GTEST_SKIP() << "no test suites here";
}

TEST_F(CliTest, InfoListsAPdfsPagesAndConvertTakesAnyOfThem) {
  vellora::pdftest::THandMadePdf Pdf;
  // The image has one grey byte for each of its 16 x 12 pixels. Drawn over a page of 8 x 6 points
  // it comes to 16 / (8 / 72) = 144 dpi, the resolution expected below.
  const int Image = Pdf.AddStream("/Type /XObject /Subtype /Image /Width 16 /Height 12 "
                                  "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                  std::string(16 * 12, '\x60'));
  const std::string Document = PathOf("mixed.pdf"), Page = PathOf("page2.tif");
  std::ofstream(Document, std::ios::binary) << vellora::pdftest::DocumentOf(
      Pdf,
      {{"BT /F1 12 Tf 72 700 Td (Hello) Tj ET"},
       {vellora::pdftest::DrawImage(8, 6), "/Im0 " + std::to_string(Image) + " 0 R", "[0 0 8 6]"}});
  // --page chooses the page that the general keys describe; the page-1 and page-2 lines list the
  // whole document regardless.
  TRun Info = Run({"info", Document, "--page", "2"});
  ASSERT_EQ(Info.Status, 0) << Info.Err;
  for (const char* Line : {"format: 18\n", "width: 16\n", "dpi: 144x144\n", "pages: 2\n",
                           "page-1: 612x792 pt, text\n", "page-2: 8x6 pt, no text\n"})
    EXPECT_NE(Info.Out.find(Line), std::string::npos) << Line << Info.Out;
  TRun Convert = Run({"convert", Document, Page, "--page", "2"});
  ASSERT_EQ(Convert.Status, 0) << Convert.Err;
  // The converted page keeps the image's own 16 x 12 pixels, not a rendering at some other
  // resolution.
  TRun Converted = Run({"info", Page});
  EXPECT_NE(Converted.Out.find("width: 16\nheight: 12\n"), std::string::npos) << Converted.Out;
}

// A rendered page is described at the depth the renderer found it needs,
// not as the colour a page's size alone would give.
TEST_F(CliTest, InfoOfARenderedPdfPageTellsTheDepthItRendersAt) {
  struct TCase {
    const char* Content;
    const char* Depth;
  };
  // The first rectangle is filled in PDF's default black and needs one bit, text needs grey, and
  // the red fill needs three samples.
  const TCase Cases[] = {
      {"0 0 36 72 re f", "bits-per-sample: 1\nsamples-per-pixel: 1\n"},
      {"BT /F1 12 Tf 72 700 Td (Hello) Tj ET", "bits-per-sample: 8\nsamples-per-pixel: 1\n"},
      {"1 0 0 rg 0 0 36 72 re f", "bits-per-sample: 8\nsamples-per-pixel: 3\n"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Content);
    vellora::pdftest::THandMadePdf Pdf;
    const std::string Document = PathOf("drawn.pdf");
    std::ofstream(Document, std::ios::binary)
        << vellora::pdftest::DocumentOf(Pdf, {{Case.Content}});
    const TRun Info = Run({"info", Document});
    ASSERT_EQ(Info.Status, 0) << Info.Err;
    // The page is 612 x 792 points, so at 300 dpi it is 612 * 300 / 72 = 2550 pixels wide and 792
    // * 300 / 72 = 3300 high.
    EXPECT_NE(
        Info.Out.find(std::string("width: 2550\nheight: 3300\n") + Case.Depth + "dpi: 300x300\n"),
        std::string::npos)
        << Info.Out;
  }
}

TEST_F(CliTest, FormatsListsEveryFormatOnceWithWhatThisBuildDoes) {
  TRun Result = Run({"formats"});
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  EXPECT_NE(Result.Out.find("1\tTIFF Bitmap\t.tif .tiff .fax .g3n .g3f\tread, write\n"),
            std::string::npos)
      << Result.Out;
  EXPECT_NE(Result.Out.find("5\tWindows Bitmap\t.bmp .dib .rle\tread, write\n"), std::string::npos)
      << Result.Out;
  EXPECT_NE(Result.Out.find("18\tAdobe PDF\t.pdf\t"), std::string::npos) << Result.Out;
  for (const char* Row :
       {"9\tWindows Metafile\t.wmf\tread\n", "10\tEnhanced Windows Metafile\t.emf\tread\n",
        "15\tAVI Video\t.avi\tread\n"})
    EXPECT_NE(Result.Out.find(Row), std::string::npos) << Row << Result.Out;
  std::istringstream Lines(Result.Out);
  std::vector<std::string> Codes;
  for (std::string Line; std::getline(Lines, Line);) {
    // Three tabs make four columns: code, name, extensions and what this build can do. Scripts may
    // split on them, so no field may hold a tab.
    EXPECT_EQ(std::count(Line.begin(), Line.end(), '\t'), 3) << Line;
    Codes.push_back(Line.substr(0, Line.find('\t')));
  }
  EXPECT_EQ(Codes.size(), 18u) << Result.Out;
  // A set drops repeated codes, so equal sizes mean that each code is listed once.
  EXPECT_EQ(std::set<std::string>(Codes.begin(), Codes.end()).size(), Codes.size());
}

// What the window makes of File, through the image layer's calls it makes:
// its page count and whether its first page shows.
struct TWindowView {
  int Pages = 0;
  bool Shown = false;
};

// The page count is stored before the first page is loaded, so a page that fails to load leaves
// Pages set and Shown false, while a failure to count leaves both at their defaults. Only
// EFileError is taken as a file that does not open; any other exception fails the test.
TWindowView AsTheWindowOpens(const std::string& File) {
  TWindowView View;
  try {
    vellora::TImageIO Reader;
    View.Pages = Reader.ReadDocumentParams(File, 1);
    Reader.LoadDocumentPage(File, 1);
    // A load can also stop without throwing, so both the Aborting flag and the presence of pixels
    // are asked.
    View.Shown = !Reader.Aborting && Reader.Bitmap()->HasPixels();
  } catch (const vellora::EFileError&) {
  }
  return View;
}

// Tells whether the codec found from the content is marked as described by its header, which lets
// info succeed on a file whose page does not show. A format without a codec row gives false.
bool DescribedByHeader(const std::string& File) {
  vellora::TImageIO IO;
  const vellora::TCodecInfo* Row = vellora::FindCodec(IO.DetectFileFormat(File, false));
  return Row && Row->DescribedByHeader;
}

// One notion of a document's pages: for every file of the public suites, the
// window, OCR All Pages and info give the same page count, and a file the
// window cannot show is one info cannot describe either.
TEST_F(CliTest, TheWindowOcrAllPagesAndInfoCountEveryFilesPagesAlike) {
  vellora::StartImageIO();
  const fs::path Suites = VELLORA_TESTDATA_DIR;
  if (!fs::is_directory(Suites)) GTEST_SKIP() << Suites;
  int Files = 0, SeveralPages = 0;
  for (const auto& Entry : fs::recursive_directory_iterator(Suites)) {
    const std::string Extension = Entry.path().extension().string();
    if (!Entry.is_regular_file() || Extension == ".md" || Extension == ".txt" || Extension.empty())
      continue;
    const std::string File = Entry.path().string();
    ++Files;
    const TWindowView Window = AsTheWindowOpens(File);
    const vellora::TDocumentPages Ocr = vellora::CountDocumentPages(File);
    EXPECT_EQ(Ocr.Count, Window.Pages) << File << ": " << Ocr.Error;
    const TRun Info = Run({"info", File});
    // The leading newline ties the match to the start of a line, so page-1 lines or other keys
    // cannot be mistaken for it. The searched text is 8 characters long, hence the At + 8 below,
    // and stoi stops at the end of the line.
    const size_t At = Info.Out.find("\npages: ");
    if (Info.Status == 0) {
      ASSERT_NE(At, std::string::npos) << Info.Out;
      EXPECT_EQ(std::stoi(Info.Out.substr(At + 8)), Window.Pages) << File;
      EXPECT_TRUE(Window.Shown || DescribedByHeader(File)) << File;
    } else {
      // The opposite direction: when info fails, the window must not both show a page and count at
      // least one.
      EXPECT_FALSE(Window.Shown && Window.Pages > 0) << File << ": shown, but info fails";
    }
    if (Window.Pages > 1) ++SeveralPages;
  }
  // An empty suite folder would pass the loop without a single check; these two counts rule that
  // out, and also a run that met only single-page files.
  EXPECT_GT(Files, 0);
  EXPECT_GT(SeveralPages, 0) << "the suites hold documents of several pages";
}

// Files that open but hold no page a reader can decode: every command fails,
// and ocr does not even prepare the engine.
TEST_F(CliTest, AFileWithoutAReadablePageFailsEveryCommand) {
  // The length is given beside the literal because the bytes contain zeros, at which a string
  // built from the pointer alone would end. The TIFF contents below do the same.
  const std::string BmpOfWidthZero =
      std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0"
                  "\x28\0\0\0\0\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0"
                  "\x10\0\0\0\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0",
                  54) +
      std::string(16, '\0');
  const struct {
    const char* Name;
    std::string Bytes;
  } Files[] = {
      {"first-ifd-at-zero.tif", std::string("II*\0\0\0\0\0", 8)},
      {"first-ifd-past-end.tif", std::string("II*\0\xa0\x86\x01\0", 8)},
      {"width-zero.bmp", BmpOfWidthZero},
  };
  const std::string Temp = PathOf("temp");
  fs::create_directories(Temp);
  const std::string OldTemp = std::getenv("TEMP") ? std::getenv("TEMP") : "";
  // Run's children inherit this, so whatever ocr prepares would land in a folder that starts empty
  // and can be inspected after the loop. The checks in between are EXPECTs, which carry on after a
  // failure, so the old value is put back at the end.
  setenv("TEMP", Temp.c_str(), 1);
  for (const auto& File : Files) {
    const std::string Path = PathOf(File.Name);
    std::ofstream(Path, std::ios::binary) << File.Bytes;
    const std::vector<std::string> Commands[] = {
        {"info", Path}, {"convert", Path, PathOf("out.bmp")}, {"ocr", Path}};
    for (const auto& Command : Commands) {
      TRun Result = Run(Command);
      EXPECT_EQ(Result.Status, 1) << Command[0] << " " << File.Name << ": " << Result.Err;
      std::string Reason = ReasonFor(Result.Err, Path);
      EXPECT_FALSE(Reason.empty()) << Command[0] << ": " << Result.Err;
      EXPECT_FALSE(IsFallback(Reason)) << Command[0] << ": " << Result.Err;
      EXPECT_TRUE(Result.Out.empty()) << Command[0] << " " << File.Name;
    }
  }
  EXPECT_FALSE(fs::exists(Temp + "/Orvik")) << "ocr prepared the engine for a file it cannot read";
  if (OldTemp.empty())
    unsetenv("TEMP");
  else
    setenv("TEMP", OldTemp.c_str(), 1);
}

TEST_F(CliTest, ConvertWritesTheRequestedDepth) {
  std::string Bmp = Suite("bmpsuite/g/rgb24.bmp");
  if (Bmp.empty()) GTEST_SKIP() << "bmpsuite missing";
  struct {
    std::vector<std::string> Options;
    std::string Bits, Samples;
  } Cases[] = {
      {{}, "8", "3"},
      {{"--bits", "1", "--samples", "1"}, "1", "1"},
      {{"--bits", "8", "--samples", "1", "--compression", "1"}, "8", "1"},
  };
  // Every case writes the same output file, so convert has to replace an existing one.
  for (const auto& Case : Cases) {
    std::string Out = PathOf("converted.bmp");
    std::vector<std::string> Args = {"convert", Bmp, Out};
    Args.insert(Args.end(), Case.Options.begin(), Case.Options.end());
    TRun Converted = Run(Args);
    ASSERT_EQ(Converted.Status, 0) << Converted.Err;
    TRun Info = Run({"info", Out});
    ASSERT_EQ(Info.Status, 0) << Info.Err;
    EXPECT_NE(Info.Out.find("width: 127\nheight: 64\n"), std::string::npos) << Info.Out;
    EXPECT_NE(Info.Out.find("bits-per-sample: " + Case.Bits + "\n"), std::string::npos) << Info.Out;
    EXPECT_NE(Info.Out.find("samples-per-pixel: " + Case.Samples + "\n"), std::string::npos)
        << Info.Out;
  }
}

TEST_F(CliTest, ConvertWritesJpegTiffPagesAtTheGivenQuality) {
  std::string Bmp = Suite("bmpsuite/g/rgb24.bmp");
  if (Bmp.empty()) GTEST_SKIP() << "bmpsuite missing";
  std::uintmax_t Sizes[2] = {};
  const char* Qualities[2] = {"20", "95"};
  for (int I = 0; I < 2; ++I) {
    std::string Out = PathOf(std::string("jpeg") + Qualities[I] + ".tif");
    // Input and compression are the same in both rounds; only the quality differs, so a difference
    // in size comes from it.
    TRun Converted = Run({"convert", Bmp, Out, "--compression", "7", "--quality", Qualities[I]});
    ASSERT_EQ(Converted.Status, 0) << Converted.Err;
    TRun Info = Run({"info", Out});
    EXPECT_NE(Info.Out.find("compression: 7\nphotometric: 6\n"), std::string::npos) << Info.Out;
    Sizes[I] = fs::file_size(Out);
  }
  // The size is the evidence that the quality reached the encoder: the lines checked in info's
  // output are alike for both files.
  EXPECT_LT(Sizes[0], Sizes[1]);
}

TEST_F(CliTest, ConvertFallsBackToTheContentWhenTheExtensionLies) {
  std::string Bmp = Suite("bmpsuite/g/pal1.bmp");
  if (Bmp.empty()) GTEST_SKIP() << "bmpsuite missing";
  std::string Lying = PathOf("really-a-bitmap.tif");
  // The file has bitmap content under a .tif name, so the reader chosen by extension must fail and
  // the content decide.
  fs::copy_file(Bmp, Lying);
  std::string Out = PathOf("page.tif");
  TRun Result = Run({"convert", Lying, Out, "--compression", "4"});
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  TRun Info = Run({"info", Out});
  ASSERT_EQ(Info.Status, 0) << Info.Err;
  EXPECT_NE(Info.Out.find("format: 1\n"), std::string::npos) << Info.Out;
  EXPECT_NE(Info.Out.find("compression: 4\n"), std::string::npos) << Info.Out;

  std::string Back = PathOf("back.bmp");
  TRun Page = Run({"convert", Out, Back, "--page", "1"});
  EXPECT_EQ(Page.Status, 0) << Page.Err;
  // The converted file holds one page, so page 2 must fail, and the message must name the file
  // being read rather than the output.
  TRun Beyond = Run({"convert", Out, Back, "--page", "2"});
  EXPECT_EQ(Beyond.Status, 1);
  EXPECT_NE(Beyond.Err.find(Out), std::string::npos) << Beyond.Err;
}

} // namespace
