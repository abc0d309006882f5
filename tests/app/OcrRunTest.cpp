// Start OCR through the window with a scripted engine: what the engine is
// given, what the pane shows while it runs, and every way a run can fail.

#include "ocr/OcrRun.h"

#include "app/MainWindow.h"
#include "ocr/Provisioning.h"
#include "platform/Files.h"
#include "tests/app/WindowTestFixture.h"
#include "tests/ocr/OcrTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellora {
namespace {

// Drives a real MainWindow whose process runner is a fake: Runner.Child is called in place of the
// engine with the spec it would have been started with, and what it returns is taken as the
// engine's end. Messages and Runner.Requests gather what happened, so a test that loops over cases
// clears the ones it checks.
class OcrRunTest : public TWindowTest {
protected:
  void SetUp() override {
    // The program folder has to be filled before the window is built, since the window is given
    // its path and has its work folder ready as soon as the constructor returns.
    WriteProgramFolder();
    Window = std::make_unique<MainWindow>(TUi{Messages, Dialogs, Desktop}, Runner, Program.Path());
    Work = Window->State.WorkFolder;
  }

  // The engine writes Text as its output, in the folder it runs in.
  void EngineWrites(const std::string& Text) {
    // Text is captured by value because the lambda is called later, after this function has
    // returned.
    Runner.Child = [Text](const TProcessSpec& Spec) {
      WriteText(Spec.CurrentFolder + "/output.txt", Text);
      return TProcessResult{TProcessOutcome::Ended, 0};
    };
  }
  // What the work folder holds, by name.
  std::vector<std::string> WorkEntries() {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Work))
      Names.push_back(Entry.path().filename().string());
    // Sorted so that tests can compare with a fixed list; directory order is unspecified.
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  std::string Pane() { return Window->textPane->toPlainText().toStdString(); }
  std::vector<std::string> MessageTexts() {
    std::vector<std::string> Texts;
    for (const TShownMessage& M : Messages.Shown) Texts.push_back(M.Text);
    return Texts;
  }

  std::unique_ptr<MainWindow> Window;
  std::string Work;
};

TEST_F(OcrRunTest, StartsTheEngineInAPrivateRunFolderWithTheChosenLanguage) {
  // A limit already set in the environment would win over the run's own value of 1, so it has to
  // be out of the way here.
  TEnvScope Threads("OMP_THREAD_LIMIT", nullptr);
  Window->languageBox->setCurrentIndex(5);
  std::string Bmp;
  struct stat RunFolder {};
  Runner.Child = [&](const TProcessSpec& Spec) {
    // The page and the folder's mode have to be taken while the engine runs: the run folder is
    // gone once the click returns.
    Bmp = ReadText(Spec.CurrentFolder + "/input.bmp");
    // lstat does not follow links, so S_ISDIR below also proves that the run folder is a real
    // directory.
    lstat(Spec.CurrentFolder.c_str(), &RunFolder);
    return TProcessResult{TProcessOutcome::Ended, 0};
  };
  Window->startOcrButton->click();

  ASSERT_EQ(Runner.Requests.size(), 1u);
  const TProcessSpec& Spec = Runner.Requests[0];
  EXPECT_EQ(Spec.Program, Work + "/tesseract");
  // Input and output are bare names, so they resolve against the engine's current folder, which is
  // the private run folder.
  EXPECT_EQ(Spec.Arguments,
            (std::vector<std::string>{"input.bmp", "output", "-l", "deu", "-c",
                                      "tessedit_create_txt=1", "-c", "tessedit_create_hocr=1"}));
  // The run folder lies directly inside the work folder, and its mode 0700 leaves group and others
  // no access.
  EXPECT_EQ(FolderOf(Spec.CurrentFolder), Work);
  EXPECT_TRUE(S_ISDIR(RunFolder.st_mode));
  EXPECT_EQ(RunFolder.st_mode & 0777, 0700u);
  // In milliseconds: this is the 100 s named by the time-out message in a later test.
  EXPECT_EQ(Runner.Timeouts[0], 100000);
  const auto Has = [&](const std::string& Entry) {
    return std::find(Spec.Environment.begin(), Spec.Environment.end(), Entry) !=
           Spec.Environment.end();
  };
  EXPECT_TRUE(Has("TESSDATA_PREFIX=" + Work + "/tessdata"));
  EXPECT_TRUE(Has("OMP_THREAD_LIMIT=1"));
  // The page on screen, as a 1-bit BMP: "BM", 1 bit per pixel at offset 28.
  ASSERT_GT(Bmp.size(), 62u);
  EXPECT_EQ(Bmp.substr(0, 2), "BM");
  EXPECT_EQ(Bmp[28], 1);
  // The shell's current folder becomes the work folder itself, not the run folder, which no longer
  // exists.
  EXPECT_EQ(Window->State.CurrentFolder, Work);
}

// What an OS/2 or run-length BMP opened earlier leaves in the shown
// component's record must not reach the engine, which reads only the
// 40-byte header, uncompressed.
TEST_F(OcrRunTest, TheInputIsAPlainOneBitBmpWhateverWasOpenedBefore) {
  TIOParams& Shown = Window->pageIO.Params;
  // The file type, version, compression and sample settings must all be ignored for a one-bit
  // page; the two resolutions are the values that must come through.
  Shown.FileType = ftBmp;
  Shown.BmpVersion = 2;
  Shown.BmpCompression = 1;
  Shown.BitsPerSample = 8;
  Shown.SamplesPerPixel = 3;
  Shown.SetDpiX(200);
  Shown.SetDpiY(300);
  std::string Bmp;
  Runner.Child = [&](const TProcessSpec& Spec) {
    Bmp = ReadText(Spec.CurrentFolder + "/input.bmp");
    return TProcessResult{TProcessOutcome::Ended, 0};
  };
  Window->startOcrButton->click();

  // 62 bytes are the 14-byte file header, the 40-byte info header and two 4-byte palette entries,
  // so the offsets read below exist and pixels follow.
  ASSERT_GT(Bmp.size(), 62u);
  // BMP numbers are little-endian. The cast to uint8_t comes first because a plain char may be
  // signed, and a byte such as 0x88 would otherwise widen with its high bits set.
  const auto U32 = [&](size_t At) {
    return uint32_t(uint8_t(Bmp[At])) | uint32_t(uint8_t(Bmp[At + 1])) << 8 |
           uint32_t(uint8_t(Bmp[At + 2])) << 16 | uint32_t(uint8_t(Bmp[At + 3])) << 24;
  };
  EXPECT_EQ(U32(14), 40u) << "header size";
  EXPECT_EQ(U32(18), 160u) << "width";
  EXPECT_EQ(Bmp[28], 1) << "bits per pixel";
  EXPECT_EQ(U32(30), 0u) << "compression";
  // 200 / 0.0254 = 7874.02, stored as 7874; 300 / 0.0254 = 11811.02, stored as 11811. Different
  // values across and down would show up a swap.
  EXPECT_EQ(U32(38), 7874u) << "200 dpi in pixels per metre";
  EXPECT_EQ(U32(42), 11811u) << "300 dpi in pixels per metre";
}

// The engine reads the page as the user turned it: sides and resolutions swapped.
TEST_F(OcrRunTest, ATurnedPageReachesTheEngineTurned) {
  TIOParams& Shown = Window->pageIO.Params;
  Shown.SetDpiX(200);
  Shown.SetDpiY(300);
  const int Width = Window->pageView->Bitmap()->Width();
  const int Height = Window->pageView->Bitmap()->Height();
  // On a square page the swapped sides could not be told from the unswapped ones.
  ASSERT_NE(Width, Height);
  std::string Bmp;
  Runner.Child = [&](const TProcessSpec& Spec) {
    Bmp = ReadText(Spec.CurrentFolder + "/input.bmp");
    return TProcessResult{TProcessOutcome::Ended, 0};
  };
  // A quarter turn either way swaps the sides, so both actions share the same expectations.
  for (QAction* Turn : {Window->rotateRightAction, Window->rotateLeftAction}) {
    SCOPED_TRACE(Turn->objectName().toStdString());
    Turn->trigger();
    Window->startOcrButton->click();
    ASSERT_GT(Bmp.size(), 62u);
    const auto U32 = [&](size_t At) {
      return uint32_t(uint8_t(Bmp[At])) | uint32_t(uint8_t(Bmp[At + 1])) << 8 |
             uint32_t(uint8_t(Bmp[At + 2])) << 16 | uint32_t(uint8_t(Bmp[At + 3])) << 24;
    };
    EXPECT_EQ(U32(18), uint32_t(Height)) << "width";
    EXPECT_EQ(U32(22), uint32_t(Width)) << "height";
    EXPECT_EQ(U32(38), 11811u) << "300 dpi across";
    EXPECT_EQ(U32(42), 7874u) << "200 dpi down";
    // Together with the turn above these make four quarter turns, which bring the page back
    // upright before the other action is tried.
    Turn->trigger();
    Turn->trigger();
    Turn->trigger();
  }
}

TEST_F(OcrRunTest, TheUsersThreadLimitIsKept) {
  TEnvScope Threads("OMP_THREAD_LIMIT", "2");
  Window->startOcrButton->click();
  const auto& Environment = Runner.Requests.at(0).Environment;
  // Counting shows more than a search would: the user's entry occurs once and no second entry with
  // the default stands beside it.
  EXPECT_EQ(std::count(Environment.begin(), Environment.end(), "OMP_THREAD_LIMIT=2"), 1);
  EXPECT_EQ(std::count(Environment.begin(), Environment.end(), "OMP_THREAD_LIMIT=1"), 0);
}

TEST_F(OcrRunTest, WhileTheEngineRunsThePaneShowsOnlyTheLanguage) {
  Window->textPane->setPlainText("earlier text");
  std::string PaneDuringRun;
  bool BusyDuringRun = false;
  Runner.Child = [&](const TProcessSpec& Spec) {
    // The fake engine is called inside trigger(), before it returns, so this sees the window in
    // the middle of a run.
    PaneDuringRun = Pane();
    BusyDuringRun = !Window->busyLabel->isHidden();
    WriteText(Spec.CurrentFolder + "/output.txt", "new text\n");
    return TProcessResult{TProcessOutcome::Ended, 0};
  };
  Window->startOcrAction->trigger();
  EXPECT_EQ(PaneDuringRun, "Processing, language = eng");
  EXPECT_TRUE(BusyDuringRun);
  EXPECT_TRUE(Window->busyLabel->isHidden());
  // The earlier text comes back after the progress line, and the new text follows it directly,
  // with no separator added.
  EXPECT_EQ(Pane(), "earlier textnew text\n");
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(OcrRunTest, TwoRunsAppendWithNothingBetween) {
  EngineWrites("first result");
  Window->startOcrButton->click();
  // Replaces the first script; the text already in the pane has to come from the first run.
  EngineWrites("second result\n");
  Window->startOcrButton->click();
  EXPECT_EQ(Pane(), "first resultsecond result\n");
}

TEST_F(OcrRunTest, ClearTextThenRunHoldsOnlyTheNewResult) {
  Window->textPane->setPlainText("old");
  Window->clearTextButton->click();
  EngineWrites("new");
  Window->startOcrButton->click();
  EXPECT_EQ(Pane(), "new");
}

TEST_F(OcrRunTest, AStaleOutputIsNeverShown) {
  // The file lies in the work folder, while the run looks for output in its own new folder below
  // it, so this text cannot be taken for a result.
  WriteText(Work + "/output.txt", "stale text from an earlier run");
  Window->textPane->setPlainText("before");
  Window->startOcrButton->click();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{NoOutputText});
  EXPECT_EQ(Messages.Shown[0].Caption, "Vellora");
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::None);
  EXPECT_EQ(Pane(), "before");
  EXPECT_TRUE(Window->busyLabel->isHidden());
}

TEST_F(OcrRunTest, AnEngineThatCannotStartGivesBothMessages) {
  Window->textPane->setPlainText("before");
  Runner.Child = [](const TProcessSpec&) {
    // The second field carries the errno of the failed start.
    return TProcessResult{TProcessOutcome::NotStarted, ENOENT};
  };
  Window->startOcrButton->click();
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{OcrErrorText, NoOutputText}));
  EXPECT_EQ(Messages.Shown[0].Caption, "Error");
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Warning);
  EXPECT_EQ(Pane(), "before");
  EXPECT_EQ(Runner.Requests.size(), 1u); // ENOENT is no reason to try the program folder
}

// The engine creates its output before it recognises anything: what a
// crashed, killed, failing or timed-out engine leaves is never its text.
TEST_F(OcrRunTest, AnEngineThatDidNotEndWellFailsTheRunWithItsReason) {
  struct TCase {
    const char* Name;
    int Language; // index in the language list; only English is installed
    // In order: outcome, start error, exit status, signal, and what the engine wrote as its error.
    // An engine ended by a signal has exit status -1 and the signal number; one that failed by
    // itself has its status and signal 0.
    TProcessResult Ended;
    std::string Message;
  };
  // The last part of a message appears only if the engine left an error text, as the two signal
  // cases show. Language 2 is not installed, and its failure gives the plain no-output message
  // instead of exit status 1.
  const TCase Cases[] = {
      {"crash",
       0,
       {TProcessOutcome::Ended, 0, -1, SIGSEGV, "Error in pixReadBmp"},
       "OCR Process Error - the OCR engine was ended by signal SIGSEGV (Segmentation fault): "
       "Error in pixReadBmp"},
      {"out of memory",
       0,
       {TProcessOutcome::Ended, 0, -1, SIGKILL},
       "OCR Process Error - the OCR engine was ended by signal SIGKILL (Killed)"},
      {"failing status",
       0,
       {TProcessOutcome::Ended, 0, 3, 0, "Error during processing."},
       "OCR Process Error - the OCR engine failed (exit status 3): Error during processing."},
      {"time-out",
       0,
       {TProcessOutcome::TimedOut, 0, -1},
       "OCR Process Error - the OCR engine timed out after 100 s"},
      {"missing language",
       2,
       {TProcessOutcome::Ended, 0, 1, 0, "Failed loading language 'ita'"},
       NoOutputText},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Messages.Shown.clear();
    // Set in each case, so that the choice made by one case does not carry over to the next.
    Window->languageBox->setCurrentIndex(Case.Language);
    Window->textPane->setPlainText("before");
    Runner.Child = [&](const TProcessSpec& Spec) {
      // Output is there in every case, so a run that looked only for the file would append this
      // half page.
      WriteText(Spec.CurrentFolder + "/output.txt", "half a page");
      return Case.Ended;
    };
    Window->startOcrButton->click();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{Case.Message});
    EXPECT_EQ(Pane(), "before");
    EXPECT_TRUE(Window->busyLabel->isHidden());
    // The run folder is removed after a failed run too, leaving just what provisioning put there.
    EXPECT_EQ(WorkEntries(), (std::vector<std::string>{"tessdata", "tesseract"}));
  }
}

// vellora-cli takes a false result for its exit status 1.
TEST_F(OcrRunTest, ARunWithoutAWindowReportsTheFailureInItsResult) {
  TPlainPane Plain;
  Plain.Text = "before";
  Runner.Child = [](const TProcessSpec& Spec) {
    WriteText(Spec.CurrentFolder + "/output.txt", "");
    return TProcessResult{TProcessOutcome::Ended, 0, -1, SIGABRT};
  };
  // Takes the window's page but a pane of its own, so the result can be checked without the window
  // showing anything.
  TOcrRun Run(Window->pageIO, InstalledEngine(), Runner, Messages, Plain, "vellora-cli");
  EXPECT_FALSE(Run.Run(OcrRunRequestOf(Window->State)).TextAppended);
  EXPECT_EQ(Plain.Text, "before");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"OCR Process Error - the OCR engine was ended "
                                                     "by signal SIGABRT (Aborted)"});
}

TEST_F(OcrRunTest, AWorkFolderOthersCanWriteIsRefusedBeforeThePageIsWritten) {
  // Opened up after provisioning, so it is the check made at the start of the run that has to
  // notice it. No request reaches the runner and no run folder is left.
  chmod(Work.c_str(), 0777);
  Window->startOcrButton->click();
  EXPECT_TRUE(Runner.Requests.empty());
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{OcrErrorText, NoOutputText}));
  EXPECT_EQ(WorkEntries(), (std::vector<std::string>{"tessdata", "tesseract"}));
}

// Each run has a folder of its own, gone when the run ends: a run started
// while another waits for its engine reads only its own engine's text.
TEST_F(OcrRunTest, RunsAtTheSameTimeNeverReadEachOthersFiles) {
  // The second run has its own page, runner, messages and pane; the work folder, taken from the
  // same window state, is all that the two share.
  TImageIO OtherIO;
  OtherIO.Bitmap()->Allocate(40, 30, pf1bw);
  OtherIO.Bitmap()->Fill(1.0);
  TFakeProcessRunner OtherRunner;
  TFakeMessageBoxes OtherMessages;
  TPlainPane OtherPane;
  TOcrRun Other(OtherIO, InstalledEngine(), OtherRunner, OtherMessages, OtherPane, "vellora-cli");
  OtherRunner.Child = [](const TProcessSpec& Spec) {
    WriteText(Spec.CurrentFolder + "/output.txt", "other");
    return TProcessResult{TProcessOutcome::Ended, 0};
  };
  bool OtherRead = false;
  Runner.Child = [&](const TProcessSpec& Spec) {
    // The other run goes from start to end while the first is still waiting for its engine and has
    // no output yet. Shared file names in one folder would mix the two texts or remove the first
    // run's files.
    OtherRead = Other.Run(OcrRunRequestOf(Window->State)).TextAppended;
    WriteText(Spec.CurrentFolder + "/output.txt", "mine");
    return TProcessResult{TProcessOutcome::Ended, 0};
  };
  Window->startOcrButton->click();

  EXPECT_TRUE(OtherRead);
  EXPECT_EQ(OtherPane.Text, "other");
  EXPECT_EQ(Pane(), "mine");
  ASSERT_EQ(OtherRunner.Requests.size(), 1u);
  EXPECT_NE(OtherRunner.Requests[0].CurrentFolder, Runner.Requests.at(0).CurrentFolder);
  EXPECT_EQ(WorkEntries(), (std::vector<std::string>{"tessdata", "tesseract"}));
}

// Whoever made temp/Orvik first, or left it open to all, can neither read the
// page, plant the text, hang the window nor stop OCR: the program works in a
// private folder of its own instead.
TEST_F(OcrRunTest, AWorkFolderOthersControlIsReplacedByAPrivateOne) {
  constexpr uid_t Stranger = 4321;
  struct TCase {
    const char* Name;
    // Giving a folder to another user takes root, so these cases are passed over for an ordinary
    // user.
    bool NeedsRoot;
    std::function<void(const std::string& Orvik)> Plant;
  };
  // Both folders start out private and owned by the tester, so each case that uses this spoils one
  // property and shows that it alone is enough for refusal.
  const auto MakeBoth = [](const std::string& Orvik) {
    mkdir(Orvik.c_str(), 0700);
    mkdir((Orvik + "/OCR").c_str(), 0700);
  };
  const TCase Cases[] = {
      {"Orvik of another user", true,
       [&](const std::string& Orvik) {
         MakeBoth(Orvik);
         ASSERT_EQ(chown(Orvik.c_str(), Stranger, Stranger), 0);
       }},
      {"Orvik open to all", false,
       [&](const std::string& Orvik) {
         MakeBoth(Orvik);
         // A separate chmod is needed because the mode given to mkdir is cut down by the umask.
         chmod(Orvik.c_str(), 0777);
       }},
      {"OCR of another user", true,
       [&](const std::string& Orvik) {
         MakeBoth(Orvik);
         ASSERT_EQ(chown((Orvik + "/OCR").c_str(), Stranger, Stranger), 0);
       }},
      {"OCR open to all, a FIFO as its output", false,
       [&](const std::string& Orvik) {
         MakeBoth(Orvik);
         chmod((Orvik + "/OCR").c_str(), 0777);
         // Opening a FIFO for reading blocks until a writer comes, so a program that looked for
         // its output here could wait forever.
         ASSERT_EQ(mkfifo((Orvik + "/OCR/output.txt").c_str(), 0666), 0);
       }},
      {"OCR a link to a folder of another's choosing", false,
       [&](const std::string& Orvik) {
         mkdir(Orvik.c_str(), 0700);
         // The link's target is the test's own folder, so it is the link itself that has to be
         // refused, not the owner or mode of what it leads to.
         std::filesystem::create_directory_symlink(Temp.Path(), Orvik + "/OCR");
       }},
  };
  EngineWrites("page text");
  for (const TCase& Case : Cases) {
    if (Case.NeedsRoot && geteuid() != 0) continue;
    TTempDir Shared;
    // The window chooses its work folder while it is being built, so both the variable and the
    // planted folders must be in place before that.
    TEnvScope Variable("TEMP", Shared.Path().c_str());
    const std::string Hostile = Shared / "Orvik/OCR";
    Case.Plant(Shared / "Orvik");
    Messages.Shown.clear();
    MainWindow Provisioned(TUi{Messages, Dialogs, Desktop}, Runner, Program.Path());

    EXPECT_NE(Provisioned.State.WorkFolder, Hostile) << Case.Name;
    // The replacement has to pass the opening check itself, not merely have a different path.
    EXPECT_TRUE(OpenWorkFolder(Provisioned.State.WorkFolder).Valid()) << Case.Name;
    Provisioned.startOcrButton->click();
    EXPECT_EQ(Provisioned.textPane->toPlainText().toStdString(), "page text") << Case.Name;
    EXPECT_TRUE(Messages.Shown.empty()) << Case.Name;
    // Neither the engine nor the page may reach the refused folder, even if the run ended well
    // elsewhere.
    EXPECT_FALSE(Exists(Hostile + "/tesseract")) << Case.Name;
    EXPECT_FALSE(Exists(Hostile + "/input.bmp")) << Case.Name;
  }
}

// The run makes the work folder current and an unset language English
// whether or not the engine read the page: the shell state ends the same.
TEST_F(OcrRunTest, TheShellTakesTheWorkFolderAndTheLanguageFromEveryRunThatReachedTheEngine) {
  // Three ways for the engine to end: with text, with exit status 1 and no text, and without
  // having started.
  const std::function<TProcessResult(const TProcessSpec&)> Engines[] = {
      [](const TProcessSpec& Spec) {
        WriteText(Spec.CurrentFolder + "/output.txt", "text");
        return TProcessResult{TProcessOutcome::Ended, 0};
      },
      [](const TProcessSpec&) {
        return TProcessResult{TProcessOutcome::Ended, 0, 1};
      },
      [](const TProcessSpec&) {
        return TProcessResult{TProcessOutcome::NotStarted, ENOENT};
      },
  };
  for (const auto& Engine : Engines) {
    Runner.Child = Engine;
    // Requests pile up from run to run; clearing them makes entry 0 the one of this case.
    Runner.Requests.clear();
    // Both values are set back before each run, so that what is found afterwards was put there by
    // this run and not by the one before.
    Window->State.OcrLanguage.clear();
    Window->State.CurrentFolder = Temp.Path();
    Window->startOcrButton->click();
    ASSERT_EQ(Runner.Requests.size(), 1u);
    // Argument 3 follows "-l", so the engine is given English even though the state held no
    // language when the run began.
    EXPECT_EQ(Runner.Requests[0].Arguments[3], "eng");
    EXPECT_EQ(Window->State.CurrentFolder, Work);
    EXPECT_EQ(Window->State.OcrLanguage, "eng");
  }
}

TEST_F(OcrRunTest, AnInputThatCannotBeCreatedStopsTheRun) {
  Window->textPane->setPlainText("kept");
  Window->State.CurrentFolder = Temp.Path();
  // With the work folder gone there is no place for the run's input, so the run stops before the
  // engine is asked for.
  std::filesystem::remove_all(Work);
  Window->startOcrButton->click();
  EXPECT_TRUE(Runner.Requests.empty());
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Critical);
  EXPECT_NE(Messages.Shown[0].Text.find("input.bmp"), std::string::npos);
  EXPECT_EQ(Pane(), "kept");
  EXPECT_TRUE(Window->busyLabel->isHidden());
  // The current folder moves only for a run that gets as far as the engine; this one leaves it as
  // it was set above.
  EXPECT_EQ(Window->State.CurrentFolder, Temp.Path());
}

TEST_F(OcrRunTest, ALinkPlantedAtTheInputNameIsNotFollowed) {
  WriteText(Temp / "victim", "precious");
  // The run writes its page under the same name but in its own new folder, so the link in the work
  // folder is never opened and the file behind it stays as it was.
  std::filesystem::create_symlink(Temp / "victim", Work + "/input.bmp");
  EngineWrites("text");
  Window->startOcrButton->click();
  EXPECT_EQ(ReadText(Temp / "victim"), "precious");
}

TEST_F(OcrRunTest, WordExportAfterARunWritesIntoTheWorkFolder) {
  EngineWrites("recognised");
  Window->startOcrButton->click();
  Window->exportToWordButton->click();
  // The export goes to the shell's current folder, which the run before it has made the work
  // folder. The document opened is that same file, opened once.
  EXPECT_EQ(Desktop.Opened, std::vector<std::string>{Work + "/Document.rtf"});
  EXPECT_NE(ReadText(Work + "/Document.rtf").find("recognised"), std::string::npos);
}

} // namespace
} // namespace vellora
