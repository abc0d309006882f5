// vellora-cli batch with a stand-in engine beside a copy of the program: the
// outputs under the output folder, what a rerun skips and redoes, the share
// of each task, and what a bad input, a full disk, a second batch or a kill
// leave behind.

#include "tests/ocr/OcrTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;

struct TBatchRun {
  int Status;
  std::string Err;
};

// Each run of the engine is logged by the page's width, and its process
// (which leads a group of its own) by its number; ENGINE_SLEEP slows
// it, ENGINE_VANISH names a file it removes, ENGINE_PIPE one it turns into a
// named pipe, and ENGINE_TOGETHER makes it
// wait until that many engines have started, failing after five seconds.
constexpr const char* StandInEngine = R"~(#!/bin/sh
width=$(od -An -tu4 -j18 -N4 input.bmp | tr -d ' ')
echo "$width" >> "$ENGINE_LOG"
echo $$ >> "$ENGINE_LOG.pids"
[ -n "$ENGINE_SLEEP" ] && sleep "$ENGINE_SLEEP"
[ -n "$ENGINE_VANISH" ] && rm -f "$ENGINE_VANISH"
[ -f "$ENGINE_PIPE" ] && rm "$ENGINE_PIPE" && mkfifo "$ENGINE_PIPE"
if [ -n "$ENGINE_TOGETHER" ]; then
  mkdir -p "$ENGINE_LOG.started" && touch "$ENGINE_LOG.started/$$"
  n=0
  while [ "$(ls "$ENGINE_LOG.started" | wc -l)" -lt "$ENGINE_TOGETHER" ]; do
    n=$((n + 1)); [ $n -gt 500 ] && exit 4; sleep 0.01
  done
fi
printf 'width %s\n' "$width" > output.txt
printf '<html><head></head><body><div class="ocr_page" id="page_1">%s</div></body></html>' "$width" > output.hocr
)~";

class CliBatchTest : public testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(Dir / "bin/ocr/tessdata");
    fs::copy_file(VELLORA_CLI, Program);
    for (const char* Module :
         {"vellora-cli-batch.so", "vellora-pdf.so", "vellora-pdf-read.so", "vellora-render"})
      fs::copy_file(fs::path(VELLORA_CLI).parent_path() / Module,
                    Dir / (std::string("bin/") + Module));
    WriteText(Dir / "bin/ocr/tessdata/eng.traineddata", "eng");
    WriteText(Dir / "bin/ocr/tesseract", StandInEngine, true);
    fs::create_directories(Dir / "in");
  }

  // A document of Pages pages under in/, the first page 160 pixels wide and
  // each next one 8 more.
  std::string Doc(const std::string& Name, int Pages = 1, int Compression = 4) {
    const std::string File = Dir / ("in/" + Name);
    fs::create_directories(fs::path(File).parent_path());
    WritePagesTiff(File, Pages, Compression);
    return File;
  }

  // The command line's words after "batch", quoted by the caller where needed.
  std::string Command(const std::string& Arguments, const std::string& Environment = "") const {
    return "cd '" + Dir.Path() + "' && TEMP='" + Dir.Path() + "' ENGINE_LOG='" +
           (Dir / "engine.log") + "' " + Environment + " '" + Program + "' batch " + Arguments;
  }

  TBatchRun Run(const std::string& Arguments, const std::string& Environment = "") const {
    const int Status =
        std::system((Command(Arguments, Environment) + " 2>'" + (Dir / "err") + "'").c_str());
    return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, ReadText(Dir / "err")};
  }

  // How many times the engine ran.
  size_t EngineRuns() const {
    const std::string Log = ReadText(Dir / "engine.log");
    return size_t(std::count(Log.begin(), Log.end(), '\n'));
  }

  // The log's lines of Status ("done", "skipped", "failed") naming Input.
  static int Lines(const std::string& Log, const std::string& Status,
                   const std::string& Input = "") {
    std::istringstream Stream(Log);
    int Count = 0;
    for (std::string Line; std::getline(Stream, Line);)
      Count += Line.find("\"status\":\"" + Status + "\"") != std::string::npos &&
               Line.find("\"input\":\"" + Input) != std::string::npos;
    return Count;
  }

  // Every file below Folder, by its path inside it.
  static std::set<std::string> FilesBelow(const std::string& Folder) {
    std::set<std::string> Files;
    for (const auto& Entry : fs::recursive_directory_iterator(Folder))
      if (!Entry.is_directory()) Files.insert(fs::relative(Entry.path(), Folder).string());
    return Files;
  }

  TTempDir Dir;
  const std::string Program = Dir / "bin/vellora-cli";
};

TEST_F(CliBatchTest, WritesEachDocumentsOutputsUnderItsPathInsideItsInput) {
  Doc("b.tif", 2);
  Doc("sub/a.tif");
  Doc("sub/.hidden.tif");
  WriteText(Dir / "in/notes.xyz", "not a document");
  Doc("single.tif");
  WriteText(Dir / "list", "in/single.tif\n");
  // A link to a folder is not entered: this one would lead round for ever.
  fs::create_directory_symlink("..", Dir / "in/sub/loop");
  // An output folder inside the input is not read as input.
  const TBatchRun First = Run("in @list --out in/ocr --text --hocr --pdf --log log");
  ASSERT_EQ(First.Status, 0) << First.Err;
  const std::set<std::string> Expected = {"b.tif.txt",       "b.tif.hocr",     "b.tif.pdf",
                                          "b.tif.done",      "sub/a.tif.txt",  "sub/a.tif.hocr",
                                          "sub/a.tif.pdf",   "sub/a.tif.done", "single.tif.txt",
                                          "single.tif.hocr", "single.tif.pdf", "single.tif.done"};
  EXPECT_EQ(FilesBelow(Dir / "in/ocr"), Expected);
  EXPECT_EQ(ReadText(Dir / "in/ocr/b.tif.txt"), "width 160\n\fwidth 168\n");
  EXPECT_NE(ReadText(Dir / "in/ocr/b.tif.hocr").find("id=\"page_2\">168<"), std::string::npos);
  EXPECT_EQ(ReadText(Dir / "in/ocr/b.tif.pdf").rfind("%PDF-", 0), 0u);
  const std::string Log = ReadText(Dir / "log");
  EXPECT_EQ(Lines(Log, "done"), 3) << Log;
  EXPECT_NE(
      Log.find("{\"input\":\"in/b.tif\",\"outputs\":[\"in/ocr/b.tif.txt\",\"in/ocr/b.tif.hocr\","
               "\"in/ocr/b.tif.pdf\"],\"pages\":2,\"pages_failed\":[],\"seconds\":"),
      std::string::npos)
      << Log;
  EXPECT_NE(First.Err.find("vellora-cli: batch: 3 done, 0 skipped, 0 failed; 4 pages in "),
            std::string::npos)
      << First.Err;
}

// One engine set for every page: four one-page documents with four engines
// have all four engines running at once.
TEST_F(CliBatchTest, PagesOfDifferentDocumentsShareTheEngines) {
  for (const char* Name : {"a.tif", "b.tif", "c.tif", "d.tif"}) Doc(Name);
  const TBatchRun Together = Run("in --out out --text --jobs 4", "ENGINE_TOGETHER=4");
  EXPECT_EQ(Together.Status, 0) << Together.Err;
  EXPECT_EQ(EngineRuns(), 4u);
}

TEST_F(CliBatchTest, ARerunSkipsWhatItsRecordShowsAndRedoesTheRest) {
  Doc("kept.tif");
  const std::string Changed = Doc("changed.tif", 1, 1);
  ASSERT_EQ(Run("in --out out --text --pdf").Status, 0);
  ASSERT_EQ(EngineRuns(), 2u);
  // Another page of the same size and time: only the hash of its ends tells.
  struct stat Before {};
  ASSERT_EQ(stat(Changed.c_str(), &Before), 0);
  {
    std::fstream File(Changed, std::ios::in | std::ios::out | std::ios::binary);
    File.seekp(100);
    File.put('\x55');
  }
  const timespec Times[2] = {Before.st_atim, Before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, Changed.c_str(), Times, 0), 0);

  const TBatchRun Rerun = Run("in --out out --text --pdf --log log");
  EXPECT_EQ(Rerun.Status, 0) << Rerun.Err;
  EXPECT_EQ(EngineRuns(), 3u);
  const std::string Log = ReadText(Dir / "log");
  EXPECT_EQ(Lines(Log, "skipped", "in/kept.tif"), 1) << Log;
  EXPECT_EQ(Lines(Log, "done", "in/changed.tif"), 1) << Log;

  // Whatever no longer matches the record is read again, and only that document.
  const struct {
    const char* Why;
    std::function<void()> Change;
    std::string Arguments;
    size_t Redone;
  } Cases[] = {
      {"an output gone", [&] { fs::remove(Dir / "out/kept.tif.txt"); }, "--text --pdf", 1},
      {"an output cut short", [&] { fs::resize_file(Dir / "out/kept.tif.pdf", 10); },
       "--text --pdf", 1},
      {"a record cut short", [&] { fs::resize_file(Dir / "out/kept.tif.done", 40); },
       "--text --pdf", 1},
      {"another language", [] {}, "--text --pdf -l deu", 2},
      {"an output not made before", [] {}, "--text --pdf --hocr", 2},
  };
  for (const auto& Case : Cases) {
    Run("in --out out --text --pdf");
    Case.Change();
    const size_t RunsBefore = EngineRuns();
    const TBatchRun Again = Run("in --out out " + Case.Arguments);
    EXPECT_EQ(Again.Status, 0) << Case.Why << ": " << Again.Err;
    EXPECT_EQ(EngineRuns(), RunsBefore + Case.Redone) << Case.Why;
    EXPECT_EQ(ReadText(Dir / "out/kept.tif.txt"), "width 160\n") << Case.Why;
  }
}

// The shares of N tasks cover the sorted list once: task K takes the K-th
// document and every N-th after it, whatever order the inputs came in.
TEST_F(CliBatchTest, TheSharesOfTheTasksCoverEveryDocumentOnce) {
  for (const char* Name : {"a.tif", "b.tif", "c.tif", "sub/d.tif", "sub/e.tif", "f.tif", "g.tif"})
    Doc(Name);
  const std::vector<std::string> Sorted = {"a.tif", "b.tif", "c.tif", "d.tif",
                                           "e.tif", "f.tif", "g.tif"};
  for (int Task = 0; Task < 3; ++Task) {
    const std::string Out = "out" + std::to_string(Task);
    const TBatchRun Share = Run("in/g.tif in/sub in/c.tif in/a.tif in/f.tif in/b.tif --out " + Out +
                                " --text --shard " + std::to_string(Task) + "/3");
    ASSERT_EQ(Share.Status, 0) << Share.Err;
    std::set<std::string> Expected;
    for (size_t I = size_t(Task); I < Sorted.size(); I += 3)
      Expected.insert({Sorted[I] + ".txt", Sorted[I] + ".done"});
    EXPECT_EQ(FilesBelow(Dir / Out), Expected) << Task;
  }
}

TEST_F(CliBatchTest, WrongCommandLinesAreUsageErrors) {
  Doc("a.tif");
  Doc("sub/a.tif");
  const struct {
    const char* Arguments;
    const char* Reason;
  } Cases[] = {{"in --text", "batch needs --out DIR"},
               {"in --out out", "batch needs --pdf, --hocr or --text"},
               {"--out out --text", "batch needs INPUT"},
               {"in --out out --text --shard 4/4", "--shard must be at most 3"},
               {"in --out out --text --shard 0/0", "--shard must be K/N with N 1 or more"},
               {"in --out out --text --shard 2", "--shard must be K/N"},
               {"in --out out --text --jobs 0", "--jobs must be 1 or more"},
               {"in --out out --text -l 'a b'", "-l needs a language code"},
               {"in --out out --text --fast", "unknown option --fast"},
               {"in/a.tif in/sub/a.tif --out out --text",
                "in/a.tif and in/sub/a.tif would both be written as a.tif"}};
  for (const auto& Case : Cases) {
    const TBatchRun Wrong = Run(Case.Arguments);
    EXPECT_EQ(Wrong.Status, 2) << Case.Arguments;
    EXPECT_NE(Wrong.Err.find(std::string("vellora-cli: ") + Case.Reason), std::string::npos)
        << Wrong.Err;
    EXPECT_NE(Wrong.Err.find("usage: vellora-cli batch INPUT..."), std::string::npos) << Wrong.Err;
  }
  EXPECT_EQ(EngineRuns(), 0u);
}

// A document that cannot be read, one that goes while the batch runs, one
// that turns into a named pipe and an input that is not there each fail by
// name, and nothing waits on the pipe; the rest are done.
TEST_F(CliBatchTest, BadDocumentsFailByNameAndTheRestAreDone) {
  for (const char* Name : {"a.tif", "b.tif", "c.tif", "d.tif", "e.tif"}) Doc(Name);
  WriteText(Dir / "in/bad.tif", "II*\0garbage");
  // With one engine, e.tif is looked at only after a.tif's engine has ended.
  const TBatchRun Bad =
      Run("in missing.tif --out out --text --jobs 1 --log log",
          "ENGINE_VANISH='" + (Dir / "in/b.tif") + "' ENGINE_PIPE='" + (Dir / "in/e.tif") + "'");
  EXPECT_EQ(Bad.Status, 1) << Bad.Err;
  for (const char* Said :
       {"vellora-cli: missing.tif: No such file or directory",
        "vellora-cli: in/bad.tif: ", "vellora-cli: in/b.tif: page 1: No such file or directory",
        "vellora-cli: in/e.tif: it is no longer a file",
        "vellora-cli: batch: 3 done, 0 skipped, 4 failed"})
    EXPECT_NE(Bad.Err.find(Said), std::string::npos) << Said << "\n" << Bad.Err;
  EXPECT_EQ(FilesBelow(Dir / "out"),
            (std::set<std::string>{"a.tif.txt", "a.tif.done", "c.tif.txt", "c.tif.done",
                                   "d.tif.txt", "d.tif.done"}));
  const std::string Log = ReadText(Dir / "log");
  EXPECT_EQ(Lines(Log, "failed"), 3) << Log;
  EXPECT_NE(Log.find("{\"input\":\"in/b.tif\",\"outputs\":[]"), std::string::npos) << Log;
}

// A PDF document's searchable PDF is the file itself with the words laid
// over the pages the engine read; its page of text is left as it is.
TEST_F(CliBatchTest, APdfDocumentKeepsItsPagesWithTheWordsOverThem) {
  if (std::system("img2pdf --version >/dev/null 2>&1 && gs -v >/dev/null 2>&1 && "
                  "pdftotext -v >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no img2pdf, ghostscript or pdftotext";
  WriteText(Dir / "text.ps", "%!PS\n<< /PageSize [38.4 28.8] >> setpagedevice\n"
                             "/Helvetica findfont 9 scalefont setfont 2 10 moveto (Kept) show "
                             "showpage\n");
  WritePagesTiff(Dir / "scans.tif", 2);
  ASSERT_EQ(std::system(("cd '" + Dir.Path() +
                         "' && ps2pdf text.ps text.pdf && img2pdf scans.tif -o scan.pdf "
                         "2>/dev/null && qpdf --empty --pages text.pdf scan.pdf -- in/mixed.pdf")
                            .c_str()),
            0);
  WriteText(Dir / "bin/ocr/tesseract", std::string(StandInEngine) + R"~(
printf "<html><body><span class='ocrx_word' title='bbox 16 24 112 72'>word%s</span></body></html>" "$width" > output.hocr
)~",
            true);
  const TBatchRun Pdf = Run("in --out out --pdf --text --jobs 2");
  ASSERT_EQ(Pdf.Status, 0) << Pdf.Err;
  EXPECT_EQ(ReadText(Dir / "out/mixed.pdf.txt"), "Kept\n\f\fwidth 160\n\fwidth 168\n");
  ASSERT_EQ(
      std::system(
          ("pdftotext '" + (Dir / "out/mixed.pdf.pdf") + "' '" + (Dir / "words") + "'").c_str()),
      0);
  const std::string Words = ReadText(Dir / "words");
  for (const char* Word : {"Kept", "word160", "word168"})
    EXPECT_NE(Words.find(Word), std::string::npos) << Word << ": " << Words;
}

// A page the engine fails leaves its document without outputs, to be read
// again by the next run, with the page and the reason in the log.
TEST_F(CliBatchTest, ADocumentWithAFailedPageGetsNoOutputs) {
  Doc("two.tif", 2);
  WriteText(Dir / "bin/ocr/tesseract",
            std::string(StandInEngine) + "[ \"$width\" = 168 ] && exit 3\nexit 0\n", true);
  const TBatchRun Failed = Run("in --out out --pdf --log log");
  EXPECT_EQ(Failed.Status, 1);
  EXPECT_NE(
      Failed.Err.find("vellora-cli: in/two.tif: page 2: the OCR engine failed (exit status 3)"),
      std::string::npos)
      << Failed.Err;
  EXPECT_TRUE(FilesBelow(Dir / "out").empty());
  EXPECT_NE(ReadText(Dir / "log")
                .find("\"pages\":2,\"pages_failed\":[{\"page\":2,\"reason\":\"the "
                      "OCR engine failed (exit status 3)\"}]"),
            std::string::npos)
      << ReadText(Dir / "log");
}

// A full or read-only output folder (a small file system of a mount
// namespace of the batch's own) fails the documents by name and leaves no
// file under an output's name, neither whole nor in part.
TEST_F(CliBatchTest, AFullOrReadOnlyOutputFolderLeavesNoOutputBehind) {
  if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace here";
  for (int I = 0; I < 6; ++I) Doc("doc" + std::to_string(I) + ".tif", 3);
  fs::create_directories(Dir / "out");
  const struct {
    const char* Mount;
    const char* Reason;
  } Cases[] = {{"size=8k", "No space left on device"}, {"ro", "Read-only file system"}};
  for (const auto& Case : Cases) {
    const std::string Batch = Command("in --out out --pdf --text", "");
    const std::string InNamespace = "mount -t tmpfs -o " + std::string(Case.Mount) + " none '" +
                                    (Dir / "out") + "' && " + Batch + " 2>'" + (Dir / "err") +
                                    "'; status=$?; ls -aR '" + (Dir / "out") + "' >'" +
                                    (Dir / "listing") + "'; exit $status";
    const std::string Shell = "unshare -m sh -c \"$(cat '" + (Dir / "script") + "')\"";
    WriteText(Dir / "script", InNamespace);
    const int Status = std::system(Shell.c_str());
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 1) << Case.Mount;
    const std::string Err = ReadText(Dir / "err");
    EXPECT_NE(Err.find(Case.Reason), std::string::npos) << Err;
    const std::string Listing = ReadText(Dir / "listing");
    for (int I = 0; I < 6; ++I) {
      const std::string Name = "doc" + std::to_string(I) + ".tif";
      // A document either has all its outputs and its record, or none.
      const bool Done = Listing.find(Name + ".done") != std::string::npos;
      for (const char* Kind : {".pdf\n", ".txt\n"})
        EXPECT_EQ(Listing.find(Name + Kind) != std::string::npos, Done) << Listing;
      EXPECT_EQ(Listing.find("." + Name + "."), std::string::npos) << Listing;
    }
  }
}

// Two batches on one output folder at once: each document is read by one of
// them, and both end well.
TEST_F(CliBatchTest, TwoBatchesAtOnceReadEachDocumentOnce) {
  for (int I = 0; I < 8; ++I) Doc("doc" + std::to_string(I) + ".tif");
  const std::string Both =
      "(" + Command("in --out out --text --jobs 2 --log log1", "ENGINE_SLEEP=0.1") + " 2>err1 & " +
      Command("in --out out --text --jobs 2 --log log2", "ENGINE_SLEEP=0.1") +
      " 2>err2; s2=$?; wait $!; s1=$?; exit $((s1 + s2)))";
  EXPECT_EQ(std::system(Both.c_str()), 0) << ReadText(Dir / "err1") << ReadText(Dir / "err2");
  const std::string Logs = ReadText(Dir / "log1") + ReadText(Dir / "log2");
  EXPECT_EQ(Lines(Logs, "done"), 8) << Logs;
  EXPECT_EQ(Lines(Logs, "done") + Lines(Logs, "skipped"), 16) << Logs;
  EXPECT_EQ(EngineRuns(), 8u);
  EXPECT_EQ(FilesBelow(Dir / "out").size(), 16u);
}

// Killed outright at several moments and started again until it is through:
// no document is lost and none finished is read again; what a killed save
// leaves is cleared away.
TEST_F(CliBatchTest, KilledAtAnyMomentAndRunAgainItFinishesTheRestOnce) {
  constexpr int Documents = 12;
  for (int I = 0; I < Documents; ++I) Doc("doc" + std::to_string(I) + ".tif", 2);
  fs::create_directories(Dir / "out");
  WriteText(Dir / "out/.doc3.tif.pdf.Ab3dE9", "a save cut short");
  const std::string Batch =
      Command("in --out out --pdf --text --jobs 3 --log log", "ENGINE_SLEEP=0.2") + " 2>>err";
  // Killed while it starts, then each time as soon as the log shows that
  // many documents done, with the next ones half read.
  for (const int Done : {0, 1, 4, 8}) {
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", Batch.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (Done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int Wait = 0; Wait < 2000 && Lines(ReadText(Dir / "log"), "done") < Done; ++Wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(kill(-Child, SIGKILL), 0) << Done;
    int Status = 0;
    waitpid(Child, &Status, 0);
  }
  const int DoneBeforeTheLastRun = Lines(ReadText(Dir / "log"), "done");
  EXPECT_GE(DoneBeforeTheLastRun, 8);
  EXPECT_LT(DoneBeforeTheLastRun, Documents);
  const TBatchRun Last = Run("in --out out --pdf --text --jobs 3 --log log");
  EXPECT_EQ(Last.Status, 0) << Last.Err;
  const std::string Log = ReadText(Dir / "log");
  for (int I = 0; I < Documents; ++I) {
    const std::string Name = "doc" + std::to_string(I) + ".tif";
    EXPECT_EQ(Lines(Log, "done", "in/" + Name), 1) << Name << "\n" << Log;
    EXPECT_EQ(ReadText(Dir / ("out/" + Name + ".txt")), "width 160\n\fwidth 168\n") << Name;
  }
  // Nothing beside the outputs: no temporaries, no locks.
  EXPECT_EQ(FilesBelow(Dir / "out").size(), size_t(3 * Documents));
}

// SIGTERM, as scancel sends it: the engines are stopped, the batch ends at
// once with 128 + 15, and nothing of the unfinished documents is left.
TEST_F(CliBatchTest, TerminatedItStopsTheEnginesAndLeavesNoOutputOfUnfinishedDocuments) {
  for (const char* Name : {"a.tif", "b.tif"}) Doc(Name, 2);
  fs::create_directories(Dir / "out");
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // The shell becomes the batch, so the signal reaches the batch itself.
    const std::string Batch = "exec " + Program + " batch in --out out --pdf --text --jobs 2";
    ASSERT_EQ(chdir(Dir.Path().c_str()), 0);
    setenv("TEMP", Dir.Path().c_str(), 1);
    setenv("ENGINE_LOG", (Dir / "engine.log").c_str(), 1);
    setenv("ENGINE_SLEEP", "30", 1);
    execl("/bin/sh", "sh", "-c", Batch.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int Wait = 0; Wait < 1000 && EngineRuns() < 2; ++Wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(EngineRuns(), 2u);
  const auto Sent = std::chrono::steady_clock::now();
  kill(Child, SIGTERM);
  int Status = 0;
  waitpid(Child, &Status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - Sent, std::chrono::seconds(10));
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 128 + SIGTERM) << Status;
  EXPECT_TRUE(FilesBelow(Dir / "out").empty());
  // No engine is left sleeping, nor anything it started (once the system
  // has reaped what the killed engine leaves to it).
  std::istringstream Engines(ReadText(Dir / "engine.log.pids"));
  for (pid_t Engine; Engines >> Engine;) {
    for (int Wait = 0; Wait < 300 && kill(-Engine, 0) == 0; ++Wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(kill(-Engine, 0) != 0 && errno == ESRCH) << Engine;
  }
}

} // namespace
} // namespace vellora
