// vellora-cli ocr: the engine's text on standard output, the workstation's
// messages on standard error with exit status 1.

#include "tests/ocr/OcrTestSupport.h"
#include "tests/ocr/PdfTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vellora {
namespace {

struct TCliResult {
  int Status;
  std::string Out, Err;
};

TCliResult RunCli(const TTempDir& Dir, const std::string& Arguments,
                  const std::string& Program = VELLORA_CLI) {
  const std::string Command = std::string("TEMP='") + Dir.Path() + "' '" + Program + "' ocr " +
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

TEST(CliOcrTest, WrongCommandLinesAreUsageErrors) {
  TTempDir Dir;
  for (const char* Arguments :
       {"doc.tif --all-pages --page 2", "doc.tif --page 2 --all-pages", "doc.tif --jobs 2",
        "doc.tif --pdf out.pdf", "doc.tif --hocr out.hocr", "doc.tif --all-pages --jobs 0",
        "doc.tif --all-pages --jobs x", "doc.tif --all-pages --pdf", "--all-pages",
        "doc.tif --all-pages --dpi 300", "doc.tif --all-pages --pdf out.pdf --dpi 9",
        "doc.tif --all-pages --pdf out.pdf --dpi x", "doc.tif --force-ocr"}) {
    const TCliResult Run = RunCli(Dir, Arguments);
    EXPECT_EQ(Run.Status, 2) << Arguments;
    EXPECT_NE(Run.Err.find("--all-pages [--jobs N]"), std::string::npos) << Arguments;
  }
}

// The program copied beside a stand-in engine folder: page N of the test
// TIFF is 160 + 8(N - 1) pixels wide, and page 3 makes the engine fail.
class CliAllPagesTest : public testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(Dir / "bin/ocr/tessdata");
    // The program is its file and the modules beside it.
    std::filesystem::copy_file(VELLORA_CLI, Program);
    for (const char* Module :
         {"vellora-cli-ocr.so", "vellora-pdf.so", "vellora-pdf-read.so", "vellora-render"})
      std::filesystem::copy_file(std::filesystem::path(VELLORA_CLI).parent_path() / Module,
                                 Dir / (std::string("bin/") + Module));
    WriteText(Dir / "bin/ocr/tessdata/eng.traineddata", "eng");
    UseEngine(R"~(#!/bin/sh
page=$(( ($(od -An -tu4 -j18 -N4 input.bmp) - 160) / 8 + 1 ))
[ $page = 3 ] && exit 3
printf 'text of page %d\n' $page > output.txt
printf '<html><head></head><body><div class="ocr_page" id="page_1">%d</div></body></html>' $page > output.hocr
)~");
  }

  void UseEngine(const std::string& Script) { WriteText(Dir / "bin/ocr/tesseract", Script, true); }

  std::string Doc(int Pages) {
    const std::string File = Dir / ("doc" + std::to_string(Pages) + ".tif");
    WritePagesTiff(File, Pages);
    return File;
  }

  TTempDir Dir;
  const std::string Program = Dir / "bin/vellora-cli";
};

TEST_F(CliAllPagesTest, AMissingCommandModuleIsNamedWithTheReason) {
  std::filesystem::remove(Dir / "bin/vellora-cli-ocr.so");
  const TCliResult Run = RunCli(Dir, Doc(1), Program);
  EXPECT_EQ(Run.Status, 1);
  EXPECT_EQ(Run.Err.rfind("vellora-cli: " + (Dir / "bin/vellora-cli-ocr.so") + ": ", 0), 0u)
      << Run.Err;
  EXPECT_TRUE(Run.Out.empty());
}

// The test TIFF gives no resolution: its pages are placed at --dpi's, and
// that is said once.
TEST_F(CliAllPagesTest, PrintsEveryPageAndWritesThePdfAndHocr) {
  const std::string File = Doc(2);
  const TCliResult Run = RunCli(Dir,
                                File + " --all-pages --pdf " + (Dir / "out.pdf") + " --dpi 150" +
                                    " --hocr " + (Dir / "out.hocr"),
                                Program);
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(Run.Out, "text of page 1\n\ftext of page 2\n");
  EXPECT_EQ(Run.Err, "page 1 of 2\npage 2 of 2\nvellora-cli: " + File +
                         ": pages 1-2 have no resolution: placed at 150 dpi\n");
  EXPECT_EQ(ReadText(Dir / "out.hocr"),
            "<html><head></head><body><div class=\"ocr_page\" id=\"page_1\">1</div>"
            "<div class=\"ocr_page\" id=\"page_2\">2</div></body></html>");
  EXPECT_NE(ReadText(Dir / "out.pdf").find("%PDF-"), std::string::npos);
}

// Standard error on a terminal (script(1) gives it one) shows the pages as they end.
TEST_F(CliAllPagesTest, ShowsProgressOnlyOnATerminal) {
  const std::string File = Doc(2);
  const std::string Command = "TEMP='" + Dir.Path() + "' '" + Program + "' ocr '" + File +
                              "' --all-pages > '" + (Dir / "text") + "'";
  ASSERT_EQ(
      std::system(
          ("script -qec \"" + Command + "\" '" + (Dir / "terminal") + "' >/dev/null").c_str()),
      0);
  const std::string Terminal = ReadText(Dir / "terminal");
  EXPECT_NE(Terminal.find("\rPage 1 of 2\rPage 2 of 2"), std::string::npos) << Terminal;
  EXPECT_EQ(ReadText(Dir / "text"), "text of page 1\n\ftext of page 2\n");
}

TEST_F(CliAllPagesTest, NamesTheFailedPagesAndLeavesThemOut) {
  const std::string File = Doc(5);
  const TCliResult Run =
      RunCli(Dir, File + " --all-pages --jobs 2 --pdf " + (Dir / "out.pdf"), Program);
  EXPECT_EQ(Run.Status, 1);
  EXPECT_EQ(Run.Out, "text of page 1\n\ftext of page 2\n\f\ftext of page 4\n\ftext of page 5\n");
  EXPECT_EQ(Run.Err, "page 1 of 5\npage 2 of 5\npage 3 of 5\npage 4 of 5\npage 5 of 5\n"
                     "vellora-cli: " +
                         File + ": page 3: the OCR engine failed (exit status 3)\n" +
                         "vellora-cli: " + File +
                         ": pages 1-5 have no resolution: placed at 300 dpi\n" +
                         "vellora-cli: " + (Dir / "out.pdf") + ": written without page 3\n");
  // The pages that were read, in order: each is its image's 160 + 8 (N - 1)
  // pixels wide at 300 dpi, whatever the engine's page.
  const std::string Info = Dir / "info";
  ASSERT_EQ(
      std::system(("pdfinfo -f 1 -l 10 '" + (Dir / "out.pdf") + "' > '" + Info + "'").c_str()), 0);
  std::string Widths;
  std::istringstream Lines(ReadText(Info));
  for (std::string Line; std::getline(Lines, Line);)
    if (const size_t Size = Line.find(" size: "); Line.rfind("Page ", 0) == 0 && Size != Line.npos)
      Widths += std::to_string(std::stoi(Line.substr(Size + 7))) + " ";
  EXPECT_EQ(Widths, "38 40 44 46 ");
}

// A PDF of a page of text, 160 by 120 pixels at 300 dpi, and the test TIFF's
// pages 2 and 3 as scans (img2pdf's pages, one image each); the engine finds
// one word on each page but page 3.
class CliPdfDocumentTest : public CliAllPagesTest {
protected:
  void SetUp() override {
    CliAllPagesTest::SetUp();
    if (std::system("img2pdf --version >/dev/null 2>&1 && gs -v >/dev/null 2>&1 && "
                    "pdftotext -v >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no img2pdf, ghostscript or pdftotext";
    WriteText(Dir / "text.ps", "%!PS\n<< /PageSize [38.4 28.8] >> setpagedevice\n"
                               "/Helvetica findfont 9 scalefont setfont 2 10 moveto (Kept) show "
                               "showpage\n");
    const std::string Make = "cd '" + Dir.Path() + "' && ps2pdf text.ps text.pdf && img2pdf '" +
                             Doc(3) + "' -o scan.pdf 2>/dev/null && qpdf --empty --pages " +
                             "text.pdf scan.pdf 2-3 -- mixed.pdf";
    ASSERT_EQ(std::system(Make.c_str()), 0);
    UseEngine(R"~(#!/bin/sh
page=$(( ($(od -An -tu4 -j18 -N4 input.bmp) - 160) / 8 + 1 ))
[ $page = 3 ] && exit 3
printf 'text of page %d\n' $page > output.txt
printf "<html><body><span class='ocrx_word' title='bbox 16 24 112 72'>word%d</span></body></html>" $page > output.hocr
)~");
  }

  struct TWord {
    std::string Text;
    double Left, Top, Right, Bottom;
  };
  // The words pdftotext -bbox finds on page Page of the PDF File.
  std::vector<TWord> Words(const std::string& File, int Page) {
    const std::string Html = Dir / "words.html";
    const std::string Command = "pdftotext -bbox -f " + std::to_string(Page) + " -l " +
                                std::to_string(Page) + " '" + File + "' '" + Html + "'";
    EXPECT_EQ(std::system(Command.c_str()), 0);
    const std::string Text = ReadText(Html);
    static const std::regex Word("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
                                 "yMax=\"([0-9.]+)\">([^<]+)</word>");
    std::vector<TWord> Found;
    for (std::sregex_iterator At(Text.begin(), Text.end(), Word), End; At != End; ++At)
      Found.push_back({(*At)[5], std::stod((*At)[1]), std::stod((*At)[2]), std::stod((*At)[3]),
                       std::stod((*At)[4])});
    return Found;
  }

  const std::string Mixed = Dir / "mixed.pdf";
  const std::string Out = Dir / "out.pdf";
};

TEST_F(CliPdfDocumentTest, TheTextPageIsLeftAsItIsAndTheScanGetsItsWordsInPlace) {
  const TCliResult Run =
      RunCli(Dir, Mixed + " --all-pages --pdf " + Out + " --hocr " + (Dir / "out.hocr"), Program);
  EXPECT_EQ(Run.Status, 1);
  EXPECT_EQ(Run.Out, "Kept\n\f\ftext of page 2\n\f");
  EXPECT_EQ(Run.Err, "page 1 of 3\npage 2 of 3\npage 3 of 3\nvellora-cli: " + Mixed +
                         ": page 3: the OCR engine failed (exit status 3)\nvellora-cli: " + Mixed +
                         ": 1 page already had text\nvellora-cli: " + Out +
                         ": written without the text of page 3\nvellora-cli: " +
                         (Dir / "out.hocr") + ": written without page 3\n");
  // The hOCR holds the one page the engine read.
  EXPECT_EQ(
      ReadText(Dir / "out.hocr"),
      "<html><body><span class='ocrx_word' title='bbox 16 24 112 72'>word2</span></body></html>");
  const std::string Original = ReadText(Mixed), Searchable = ReadText(Out);
  ASSERT_EQ(PdfPageBoxes(Searchable), PdfPageBoxes(Original));
  EXPECT_EQ(PageDictionary(Searchable, 0), PageDictionary(Original, 0));
  EXPECT_EQ(PageDictionary(Searchable, 2), PageDictionary(Original, 2));
  // The engine's box, in the pixels of the 168-pixel-wide scan, on the page.
  const double Scale = PdfPageBoxes(Original)[1].Width / 168;
  const std::vector<TWord> Scan = Words(Out, 2);
  ASSERT_EQ(Scan.size(), 1u);
  EXPECT_EQ(Scan[0].Text, "word2");
  EXPECT_NEAR(Scan[0].Left, 16 * Scale, 0.5);
  EXPECT_NEAR(Scan[0].Top, 24 * Scale, 1.0);
  EXPECT_NEAR(Scan[0].Right, 112 * Scale, 0.5);
  EXPECT_NEAR(Scan[0].Bottom, 72 * Scale, 1.0);
}

// The text page's own words take its place among the engine's, no engine
// having read it, with no output but the text asked for.
TEST_F(CliPdfDocumentTest, TheTextAloneHasTheTextPagesOwnWordsInTheirPlace) {
  const TCliResult Run = RunCli(Dir, Mixed + " --all-pages --jobs 3", Program);
  EXPECT_EQ(Run.Status, 1);
  EXPECT_EQ(Run.Out, "Kept\n\f\ftext of page 2\n\f");
  EXPECT_EQ(Run.Err, "page 1 of 3\npage 2 of 3\npage 3 of 3\nvellora-cli: " + Mixed +
                         ": page 3: the OCR engine failed (exit status 3)\nvellora-cli: " + Mixed +
                         ": 1 page already had text\n");
}

TEST_F(CliPdfDocumentTest, ForcedTheTextPageIsReadTooItsTextKept) {
  const TCliResult Run = RunCli(Dir, Mixed + " --all-pages --force-ocr --pdf " + Out, Program);
  EXPECT_EQ(Run.Out, "text of page 1\n\ftext of page 2\n\f");
  EXPECT_EQ(Run.Err.find("already had text"), std::string::npos) << Run.Err;
  std::vector<std::string> Found;
  for (const TWord& Word : Words(Out, 1)) Found.push_back(Word.Text);
  std::sort(Found.begin(), Found.end());
  EXPECT_EQ(Found, (std::vector<std::string>{"Kept", "word1"}));
}

// Standard error that is not a terminal (a log, a pipe) gets a line as each
// page ends; standard output keeps the text alone.
TEST_F(CliAllPagesTest, ReportsEachPageOnALineWhenNotATerminal) {
  const std::string File = Doc(3);
  const TCliResult Run = RunCli(Dir, File + " --all-pages --jobs 1", Program);
  EXPECT_EQ(Run.Status, 1) << Run.Err;
  EXPECT_EQ(Run.Out, "text of page 1\n\ftext of page 2\n\f");
  EXPECT_EQ(Run.Err.rfind("page 1 of 3\npage 2 of 3\npage 3 of 3\nvellora-cli: ", 0), 0u)
      << Run.Err;
}

// A joined file that cannot be saved fails the command before the first
// engine starts, and the trial leaves no file behind.
TEST_F(CliAllPagesTest, AnOutputThatCannotBeSavedFailsBeforeTheEngineRuns) {
  UseEngine("#!/bin/sh\n: > '" + (Dir / "engine-ran") + "'\nprintf 'text\\n' > output.txt\n");
  const std::string File = Doc(2);
  const std::string Folder = Dir / "saved";
  std::filesystem::create_directories(Folder + "/taken.pdf");
  const struct {
    std::string Arguments, Named, Reason;
  } Cases[] = {
      {File + " --all-pages --pdf " + Folder + "/missing/out.pdf", Folder + "/missing/out.pdf",
       "No such file or directory"},
      {File + " --all-pages --hocr " + Folder + "/missing/out.hocr", Folder + "/missing/out.hocr",
       "No such file or directory"},
      {File + " --all-pages --hocr " + Folder + "/out.hocr --pdf " + Folder + "/taken.pdf",
       Folder + "/taken.pdf", "is a folder"},
      {Dir / "missing.tif" + " --all-pages --pdf " + Folder + "/out.pdf", Dir / "missing.tif",
       "No such file or directory"},
  };
  for (const auto& Case : Cases) {
    const TCliResult Run = RunCli(Dir, Case.Arguments, Program);
    EXPECT_EQ(Run.Status, 1) << Case.Arguments;
    EXPECT_EQ(Run.Err, "vellora-cli: " + Case.Named + ": " + Case.Reason + "\n");
    EXPECT_EQ(Run.Out, "");
    EXPECT_FALSE(Exists(Dir / "engine-ran")) << Case.Arguments;
    std::vector<std::string> Left;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
      Left.push_back(Entry.path().filename().string());
    EXPECT_EQ(Left, std::vector<std::string>{"taken.pdf"}) << Case.Arguments;
  }
}

// The text that cannot be written fails the command with the reason; the
// joined file after it is still saved.
TEST_F(CliAllPagesTest, TextIntoAFullDiskFailsWithTheReason) {
  const std::string File = Doc(2);
  const struct {
    std::string Arguments;
    std::string Saved;
  } Cases[] = {{File + " --page 2", ""},
               {File + " --all-pages --hocr " + (Dir / "out.hocr"), Dir / "out.hocr"}};
  for (const auto& Case : Cases) {
    const std::string Command = "TEMP='" + Dir.Path() + "' '" + Program + "' ocr " +
                                Case.Arguments + " >/dev/full 2>'" + (Dir / "err") + "'";
    const int Status = std::system(Command.c_str());
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 1) << Case.Arguments;
    const std::string Err = ReadText(Dir / "err");
    const std::string Reason = "vellora-cli: cannot write the output: No space left on device\n";
    EXPECT_TRUE(Err.size() >= Reason.size() && Err.substr(Err.size() - Reason.size()) == Reason)
        << Err;
    EXPECT_TRUE(Case.Saved.empty() || Exists(Case.Saved)) << Case.Arguments;
  }
}

// The engine makes its output before it reads anything: an engine that then
// fails or crashes has read nothing, and the command says why with status 1.
TEST_F(CliAllPagesTest, APageWhoseEngineEndedAbnormallyFails) {
  const std::string File = Doc(1);
  const struct {
    const char* End;
    const char* Reason;
  } Cases[] = {{"exit 3", "the OCR engine failed (exit status 3)"},
               {"kill -SEGV $$", "the OCR engine was ended by signal SIGSEGV"}};
  for (const auto& Case : Cases) {
    UseEngine(std::string("#!/bin/sh\nprintf 'half a page\\n' > output.txt\n") + Case.End + "\n");
    const TCliResult Run = RunCli(Dir, File, Program);
    EXPECT_EQ(Run.Status, 1) << Case.End;
    EXPECT_EQ(Run.Out, "") << Case.End;
    EXPECT_EQ(Run.Err.rfind("vellora-cli: " + File + ": ", 0), 0u) << Run.Err;
    EXPECT_NE(Run.Err.find(Case.Reason), std::string::npos) << Run.Err;
  }
}

// An engine that makes its output first, as the real one does, says where
// it runs and who it is, then goes on for longer than any test waits.
std::string SlowEngine(const TTempDir& Dir) {
  // Written aside and renamed: the test reads the file as soon as it is there.
  const auto Publish = [](const std::string& Command, const std::string& File) {
    return Command + " > '" + File + ".part' && mv '" + File + ".part' '" + File + "'\n";
  };
  return "#!/bin/sh\nprintf 'half a page\\n' > output.txt\n" + Publish("pwd", Dir / "run-folder") +
         Publish("echo $$", Dir / "engine-pid") + "exec sleep 120\n";
}

// Until Path holds a line; gives up after a while so that a broken program
// fails the test instead of hanging it.
std::string WaitForLine(const std::string& Path) {
  for (int Tries = 0; Tries < 3000 && !Exists(Path); ++Tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string Line = Exists(Path) ? ReadText(Path) : std::string();
  if (!Line.empty() && Line.back() == '\n') Line.pop_back();
  return Line;
}

// Ctrl+C (SIGINT) or SIGTERM while the engine reads: the engine is stopped
// and its run folder removed before the command ends with the signal's
// status, single page or whole document alike.
TEST_F(CliAllPagesTest, AnInterruptStopsTheEngineAndRemovesItsFolder) {
  UseEngine(SlowEngine(Dir));
  const std::string File = Doc(2);
  const struct {
    int Signal;
    bool AllPages;
  } Cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGTERM, true}, {SIGINT, true}};
  for (const auto& Case : Cases) {
    const std::string Shown = std::to_string(Case.Signal) + (Case.AllPages ? " all pages" : "");
    const pid_t Cli = fork();
    ASSERT_GE(Cli, 0);
    if (Cli == 0) {
      setenv("TEMP", Dir.Path().c_str(), 1);
      dup2(open((Dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
      dup2(open((Dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
      if (Case.AllPages)
        execl(Program.c_str(), Program.c_str(), "ocr", File.c_str(), "--all-pages", "--jobs", "1",
              static_cast<char*>(nullptr));
      else
        execl(Program.c_str(), Program.c_str(), "ocr", File.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string Pid = WaitForLine(Dir / "engine-pid");
    const std::string RunFolder = WaitForLine(Dir / "run-folder");
    kill(Cli, Case.Signal);
    int Status = 0;
    ASSERT_EQ(waitpid(Cli, &Status, 0), Cli);
    ASSERT_FALSE(Pid.empty()) << Shown << ": the engine never started";
    const pid_t Engine = std::stoi(Pid);
    const bool EngineGone = kill(Engine, 0) != 0 && errno == ESRCH;
    if (!EngineGone) kill(-Engine, SIGKILL);
    EXPECT_TRUE(EngineGone) << Shown;
    EXPECT_FALSE(Exists(RunFolder)) << Shown << ": " << RunFolder;
    ASSERT_TRUE(WIFEXITED(Status)) << Shown << ": ended by signal " << WTERMSIG(Status);
    EXPECT_EQ(WEXITSTATUS(Status), 128 + Case.Signal) << Shown;
    EXPECT_EQ(ReadText(Dir / "out"), "") << Shown;
    EXPECT_NE(ReadText(Dir / "err").find("vellora-cli: " + File + ": interrupted\n"),
              std::string::npos)
        << Shown << ": " << ReadText(Dir / "err");
    std::filesystem::remove(Dir / "engine-pid");
    std::filesystem::remove(Dir / "run-folder");
  }
}

} // namespace
} // namespace vellora
