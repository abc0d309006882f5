// The whole-document OCR job with stand-in engines that tell the page by the
// width of the input they are given (page k of the test TIFF is 160 + 8(k - 1)
// pixels wide): the fake process runner plays a good or a failing engine, and
// shell scripts run as real children where stopping and reaping them matters.

#include "ocr/DocumentOcr.h"

#include "imageio/Startup.h"
#include "ocr/Provisioning.h"
#include "ocr/TesseractEngine.h"
#include "platform/Files.h"
#include "tests/ocr/OcrTestSupport.h"
#include "tests/ocr/PdfTestSupport.h"
#include "tests/support/FakeProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace vellora {
namespace {

// The literal page numbers in the tests below, such as the missing page 13, go with this count.
// The last page is 160 + 8 * 11 = 248 pixels wide.
constexpr int Pages = 12;

// Start of every engine script: it sets $page for the lines appended to it. A BMP keeps its width
// in four bytes at offset 18, so a width of 184 gives (184 - 160) / 8 + 1 = 4.
const char* const PageOfInput = "#!/bin/sh\n"
                                "page=$(( ($(od -An -tu4 -j18 -N4 input.bmp) - 160) / 8 + 1 ))\n";

// Writes every output it is asked for ("-c tessedit_create_hocr=1" ...).
const char* const WriteOutputs = "printf 'text of page %d\\n' $page > output.txt\n"
                                 "case \"$*\" in *create_hocr*) printf 'hocr %d' $page > "
                                 "output.hocr;; esac\n";

// The page the engine of Spec is given, told from its input's width.
int PageOf(const TProcessSpec& Spec) {
  const std::string Input = ReadText(Spec.CurrentFolder + "/input.bmp");
  // The width field takes bytes 18 to 21, so anything shorter than 22 bytes cannot hold it.
  if (Input.size() < 22) throw std::runtime_error("no input");
  // The inner cast matters where char is signed: page 1's width of 160 is the byte 0xA0, which
  // would otherwise be extended to 0xFFFFFFA0.
  const auto Byte = [&](size_t At) { return uint32_t(uint8_t(Input[At])); };
  const uint32_t Width = Byte(18) | Byte(19) << 8 | Byte(20) << 16 | Byte(21) << 24;
  // The same sum as in the shell: a width of 208 gives 48 / 8 + 1 = 7.
  return int(Width - 160) / 8 + 1;
}

bool Asked(const TProcessSpec& Spec, const std::string& Kind) {
  // The setting must match a whole argument, value included.
  const std::string Setting = "tessedit_create_" + Kind + "=1";
  return std::find(Spec.Arguments.begin(), Spec.Arguments.end(), Setting) != Spec.Arguments.end();
}

// What the good engine does in-process: every output it is asked for.
TProcessResult WriteOutputsOf(const TProcessSpec& Spec) {
  const int Page = PageOf(Spec);
  const std::string Number = std::to_string(Page);
  WriteText(Spec.CurrentFolder + "/output.txt", "text of page " + Number + "\n");
  if (Asked(Spec, "hocr")) WriteText(Spec.CurrentFolder + "/output.hocr", "hocr " + Number);
  // The members not given keep their defaults, which the job takes as a good exit.
  return {TProcessOutcome::Ended, 0};
}

// The image page writer's stand-in: page k is 100 + k points wide, and the
// pages from 10 on have no resolution of their own.
std::optional<TImagePagePdf> StandInImagePage(const std::string&, int Page, int, int AssumedDpi,
                                              std::string&) {
  // The last member marks the resolution as assumed; it is what brings pages 10 to 12 into the
  // job's ResolutionNote.
  const int Dpi = Page >= 10 ? AssumedDpi : 200;
  return TImagePagePdf{OnePagePdf(100 + Page, 100), Dpi, Dpi, Page >= 10};
}

// The width of the searchable page's page: what tells the pages apart.
int PageWidth(const TPageOcrResult& Page) {
  const std::vector<TPdfPageBox> Boxes = PdfPageBoxes(Page.Pdf);
  // Anything but exactly one page gives 0, which no expected width equals: they run from 101 to
  // 112.
  return Boxes.size() == 1 ? int(Boxes[0].Width) : 0;
}

// Pages are joined by form feeds, with none after the last. A page in Empty adds no text but keeps
// its separator, so the later pages hold their places: without page 2 the text starts "text of
// page 1\n\f\ftext of page 3\n".
std::string ExpectedText(const std::vector<int>& Empty = {}) {
  std::string Text;
  for (int Page = 1; Page <= Pages; ++Page) {
    if (Page > 1) Text += '\f';
    if (std::find(Empty.begin(), Empty.end(), Page) == Empty.end())
      Text += "text of page " + std::to_string(Page) + "\n";
  }
  return Text;
}

std::vector<std::string> Entries(const std::string& Folder) {
  std::vector<std::string> Names = FolderEntries(Folder);
  // A folder is listed in no fixed order; sorting makes it comparable with a literal list.
  std::sort(Names.begin(), Names.end());
  return Names;
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Result;
  std::istringstream In(Text);
  // The closing newline adds no empty line, so two engines that each wrote a line give two
  // entries.
  for (std::string Line; std::getline(In, Line);) Result.push_back(Line);
  return Result;
}

// A process that is gone: ended and reaped (by us, or by init for what the engine started).
bool Gone(const std::string& Pid) {
  // A process that ended but was not yet waited for still has its /proc entry, so the entry's
  // absence shows that it was reaped too. The wait is at most 200 * 10 ms = 2 s.
  for (int Try = 0; Try < 200; ++Try) {
    if (!Exists("/proc/" + Pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Changes the value of a one-value SHORT tag in page Index of a little-endian TIFF.
void PatchTiffTag(const std::string& File, int Index, uint16_t Tag, uint16_t Value) {
  // Opening for both reading and writing keeps the file's content; writing alone would truncate
  // it.
  std::fstream Io(File, std::ios::in | std::ios::out | std::ios::binary);
  auto Read = [&](std::streamoff At, int Bytes) {
    // Zeroed first, so that a two-byte read leaves the upper half of the result at 0.
    uint8_t B[4] = {};
    Io.seekg(At);
    Io.read(reinterpret_cast<char*>(B), Bytes);
    return uint32_t(B[0] | B[1] << 8 | B[2] << 16 | uint32_t(B[3]) << 24);
  };
  // Bytes 4 to 7 of a TIFF hold the offset of the first page's directory.
  uint32_t Ifd = Read(4, 4);
  // A directory is a two-byte count, that many 12-byte entries and the offset of the next
  // directory. Index counts from 0 and must be below the number of pages, as the end of the chain
  // is not looked for.
  for (int I = 0; I < Index; ++I) Ifd = Read(Ifd + 2 + 12 * Read(Ifd, 2), 4);
  for (uint32_t Entry = 0, Count = Read(Ifd, 2); Entry < Count; ++Entry) {
    const std::streamoff At = Ifd + 2 + 12 * Entry;
    if (Read(At, 2) != Tag) continue;
    const char Bytes[2] = {char(Value & 0xFF), char(Value >> 8)};
    // An entry is tag (2 bytes), type (2), count (4) and value (4), so the value starts at byte 8;
    // a single SHORT fills just its first two bytes.
    Io.seekp(At + 8);
    Io.write(Bytes, 2);
    return;
  }
  // Throwing keeps a test from going on with a file that was not changed.
  throw std::runtime_error("tag not found");
}

// A test first calls UseEngine or UseFakeEngine, which fills in the request's document and folders
// and picks the runner, then adjusts Request and builds its job. Changes to Request.Document must
// come after that call, because Provision sets it again.
class DocumentOcrTest : public testing::Test {
protected:
  void SetUp() override {
    StartImageIO();
    std::filesystem::create_directories(Temp / "engine/tessdata");
    // English is the only language the work folder gets, which the test of the missing language
    // builds on.
    WriteText(Temp / "engine/tessdata/eng.traineddata", "eng");
    WritePagesTiff(Document, Pages);
    Request.ImagePages = StandInImagePage;
  }

  // The stand-in engine run as a child, then the work folder provisioned with it.
  void UseEngine(const std::string& Script) {
    // The script has to be in the engine folder before Provision, which sets up the work folder
    // the job runs it from.
    WriteText(Temp / "engine/tesseract", PageOfInput + Script, true);
    Provision();
    Runner = &Posix;
  }

  // The stand-in engine played by the fake runner, in this process.
  void UseFakeEngine(std::function<TProcessResult(const TProcessSpec&)> Child) {
    // This script is there to be provisioned, not run: if a job did start it, exit status 99 would
    // fail the page.
    WriteText(Temp / "engine/tesseract", "#!/bin/sh\nexit 99\n", true);
    Provision();
    Fake.Child = std::move(Child);
    Runner = &Fake;
  }

  void Provision() {
    Request.Document = Document;
    Request.EngineFolder = Temp / "engine";
    Request.WorkFolder = ProvisionWorkFolder(Engine, Request.EngineFolder, Temp.Path());
  }

  // Members are initialised in the order they are declared, and Document is built from Temp, so
  // Temp has to stay first.
  TTempDir Temp;
  const std::string Document = Temp / "doc.tif";
  TDocumentOcrRequest Request;
  const TTesseractEngine Engine;
  TPosixProcessRunner Posix;
  TFakeProcessRunner Fake;
  IProcessRunner* Runner = &Posix;
};

TEST_F(DocumentOcrTest, PagesComeBackInOrderWhateverOrderTheyEndIn) {
  // Later pages end sooner.
  UseFakeEngine([](const TProcessSpec& Spec) {
    // Page 1 takes 880 ms and page 12 none. Of the first four pages, page 4 is through 240 ms
    // before page 1, so the order of ending differs from the page order.
    std::this_thread::sleep_for(std::chrono::milliseconds((12 - PageOf(Spec)) * 80));
    return WriteOutputsOf(Spec);
  });
  Request.Jobs = 4;
  Request.Pdf = Request.Hocr = true;
  std::vector<int> Ended, Done;
  // The callback below fills Ended and Done without a lock, so the test relies on the job making
  // its calls one at a time.
  TDocumentOcrJob Job(Request, Engine, *Runner);
  const TDocumentOcrResult Result =
      Job.Run([&](int DoneSoFar, int Total, const TPageOcrResult* Page) {
        EXPECT_EQ(Total, Pages);
        Done.push_back(DoneSoFar);
        if (Page) Ended.push_back(Page->Page);
      });
  ASSERT_TRUE(Result.Error.empty()) << Result.Error;
  EXPECT_TRUE(Result.AllDone());
  EXPECT_EQ(Result.Text(), ExpectedText());
  for (const TPageOcrResult& Page : Result.Pages) {
    EXPECT_EQ(PageWidth(Page), 100 + Page.Page);
    EXPECT_EQ(Page.Hocr, "hocr " + std::to_string(Page.Page));
  }
  // Thirteen calls for twelve pages: one carries no page, and the others each report one that
  // ended. The count rises by one each time, whichever page it was.
  EXPECT_EQ(Done, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // Without this the test could pass on pages that happened to end in order, and would show
  // nothing about the sorting of the results.
  EXPECT_FALSE(std::is_sorted(Ended.begin(), Ended.end()));
  std::sort(Ended.begin(), Ended.end());
  EXPECT_EQ(Ended, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(Fake.Requests.size(), size_t(Pages));
  // What the job made for its pages is gone; the work folder holds just what was provisioned.
  EXPECT_EQ(Entries(Request.WorkFolder), (std::vector<std::string>{"tessdata", "tesseract"}));
}

// Every page the engine reads alone is its page 0 of "input.bmp"; the joined
// document names the document and each page's place in it.
TEST_F(DocumentOcrTest, TheJoinedHocrNamesTheDocumentAndEachPagesIndex) {
  UseFakeEngine([](const TProcessSpec& Spec) {
    const int Page = PageOf(Spec);
    WriteText(Spec.CurrentFolder + "/output.txt", "text\n");
    WriteText(Spec.CurrentFolder + "/output.hocr",
              "<html><body><div class=\"ocr_page\" id=\"page_1\" title=\"image "
              "&quot;input.bmp&quot;; bbox 0 0 " +
                  std::to_string(152 + 8 * Page) + " 120; ppageno 0\">" + std::to_string(Page) +
                  "</div></body></html>");
    return TProcessResult{TProcessOutcome::Ended, 0};
  });
  // The name has the characters that HTML text must escape. It is set after UseFakeEngine, which
  // would put the plain document back.
  Request.Document = Temp / "Tom's <scan> & co.tif";
  std::filesystem::copy_file(Document, Request.Document);
  Request.LastPage = 3;
  Request.Hocr = true;
  TDocumentOcrJob Job(Request, Engine, *Runner);
  const TDocumentOcrResult Result = Job.Run();
  ASSERT_TRUE(Result.AllDone()) << Result.Error;
  JoinHocrPages(Result.DonePages(&TPageOcrResult::Hocr), Temp / "joined.hocr");

  const std::string Joined = ReadText(Temp / "joined.hocr");
  // The apostrophe stays as it is, since the attribute stands in double quotes; the quotes around
  // the path are written as &quot;.
  const std::string Image = "image &quot;" + Temp.Path() + "/Tom's &lt;scan&gt; &amp; co.tif&quot;";
  for (int Index = 0; Index < 3; ++Index) {
    // For index 0 this looks for "bbox 0 0 160 120; ppageno 0" followed by the body text 1, so the
    // width and the body both prove that the right page got the index.
    const std::string Title = "title=\"" + Image + "; bbox 0 0 " + std::to_string(160 + 8 * Index) +
                              " 120; ppageno " + std::to_string(Index) + "\">" +
                              std::to_string(Index + 1) + "<";
    EXPECT_NE(Joined.find(Title), std::string::npos) << Title << "\n" << Joined;
  }
  EXPECT_EQ(Joined.find("input.bmp"), std::string::npos) << Joined;
}

TEST_F(DocumentOcrTest, OneEngineOrManyGiveTheSameResult) {
  UseFakeEngine(WriteOutputsOf);
  std::vector<std::string> Texts;
  // A count of 0 must give the whole result too, not a job without engines.
  for (int Jobs : {1, 3, 0}) {
    Request.Jobs = Jobs;
    TDocumentOcrJob Job(Request, Engine, *Runner);
    const TDocumentOcrResult Result = Job.Run();
    EXPECT_TRUE(Result.AllDone()) << "jobs " << Jobs;
    Texts.push_back(Result.Text());
  }
  EXPECT_EQ(Texts, std::vector<std::string>(3, ExpectedText()));
}

TEST_F(DocumentOcrTest, AFailingPageFailsAloneWithItsReason) {
  UseFakeEngine([](const TProcessSpec& Spec) {
    // Three ways to fail: page 5 exits with status 3 and a message, page 9 exits well but leaves
    // no output file, and page 11 has no exit status (-1) but a signal. The reasons are checked at
    // Pages[4], [8] and [10], as the list counts from 0.
    switch (PageOf(Spec)) {
    case 5:
      return TProcessResult{TProcessOutcome::Ended, 0, 3, 0, "Error during processing."};
    case 9:
      return TProcessResult{TProcessOutcome::Ended, 0};
    case 11:
      return TProcessResult{TProcessOutcome::Ended, 0, -1, SIGKILL};
    }
    return WriteOutputsOf(Spec);
  });
  Request.Jobs = 2;
  TDocumentOcrJob Job(Request, Engine, *Runner);
  const TDocumentOcrResult Result = Job.Run();
  EXPECT_FALSE(Result.AllDone());
  EXPECT_FALSE(Result.Cancelled);
  EXPECT_EQ(Result.FailedPages(), (std::vector<int>{5, 9, 11}));
  EXPECT_EQ(Result.Pages[4].Reason,
            "the OCR engine failed (exit status 3): Error during processing.");
  EXPECT_EQ(Result.Pages[8].Reason,
            "the OCR engine wrote no text (the language might not be installed)");
  EXPECT_EQ(Result.Pages[10].Reason, "the OCR engine was ended by signal SIGKILL (Killed)");
  // The failed pages leave empty places between the separators.
  EXPECT_EQ(Result.Text(), ExpectedText({5, 9, 11}));
}

// The writer refusing a page or writing one that is no PDF, an engine that
// writes no word boxes: each fails its page alone, and the refused page
// costs no engine run.
TEST_F(DocumentOcrTest, APageTheSearchablePdfCannotHoldFailsAloneWithItsReason) {
  UseFakeEngine([](const TProcessSpec& Spec) {
    TProcessResult Ended = WriteOutputsOf(Spec);
    // The output is written and then taken away, so the engine's exit is good and only the missing
    // file can fail the page. Request.Hocr is not set here: the searchable PDF alone makes the job
    // ask for hOCR.
    if (PageOf(Spec) == 4) std::filesystem::remove(Spec.CurrentFolder + "/output.hocr");
    return Ended;
  });
  Request.Pdf = true;
  Request.ImagePages = [](const std::string& File, int Page, int Angle, int Dpi,
                          std::string& Reason) {
    std::optional<TImagePagePdf> Image = StandInImagePage(File, Page, Angle, Dpi, Reason);
    if (Page == 2) {
      Reason = "it has no size";
      Image.reset();
    }
    // These bytes are accepted as an image page and are found out only when the text layer is
    // placed on them, after the engine has run.
    if (Page == 6) Image->Pdf = "no pdf";
    return Image;
  };
  TDocumentOcrJob Job(Request, Engine, *Runner);
  const TDocumentOcrResult Result = Job.Run();
  EXPECT_EQ(Result.FailedPages(), (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(Result.Pages[1].Reason, "the page cannot be placed in a PDF: it has no size");
  EXPECT_EQ(Result.Pages[3].Reason, "the OCR engine wrote no hocr output");
  EXPECT_EQ(Result.Pages[5].Reason.rfind("the text layer could not be placed: ", 0), 0u)
      << Result.Pages[5].Reason;
  // Eleven runs: page 2 alone was refused before its engine started, while pages 4 and 6 failed
  // after theirs.
  EXPECT_EQ(Fake.Requests.size(), size_t(Pages - 1));
  EXPECT_EQ(Result.DonePages(&TPageOcrResult::Pdf).size(), size_t(Pages - 3));
}

// The engine is told the resolution the image page was placed at, by its
// arguments and by its input's header; the pages placed at the assumed one
// are named once.
TEST_F(DocumentOcrTest, TheEngineReadsThePageAtTheResolutionOfItsImagePage) {
  std::mutex Lock;
  std::map<int, std::pair<std::string, uint32_t>> Seen;
  UseFakeEngine([&](const TProcessSpec& Spec) {
    const std::string Input = ReadText(Spec.CurrentFolder + "/input.bmp");
    const auto Byte = [&](size_t At) { return uint32_t(uint8_t(Input.at(At))); };
    // Bytes 38 to 41 of a BMP hold its horizontal resolution in pixels per metre.
    const uint32_t PixelsPerMetre = Byte(38) | Byte(39) << 8 | Byte(40) << 16 | Byte(41) << 24;
    const auto Dpi = std::find(Spec.Arguments.begin(), Spec.Arguments.end(), "--dpi");
    // Several engines can run at once and Seen is shared between them, so each entry is made under
    // the lock.
    std::lock_guard Hold(Lock);
    Seen[PageOf(Spec)] = {Dpi == Spec.Arguments.end() ? "" : *(Dpi + 1), PixelsPerMetre};
    return WriteOutputsOf(Spec);
  });
  Request.Pdf = true;
  Request.AssumedDpi = 150;
  TDocumentOcrJob Job(Request, Engine, *Runner);
  const TDocumentOcrResult Result = Job.Run();
  ASSERT_TRUE(Result.AllDone());
  // 200 dpi is 200 / 0.0254 = 7874 pixels per metre; 150 dpi is 5905.5, rounded up to 5906.
  EXPECT_EQ(Seen[1], (std::pair<std::string, uint32_t>{"200", 7874}));
  EXPECT_EQ(Seen[12], (std::pair<std::string, uint32_t>{"150", 5906}));
  EXPECT_EQ(Result.ResolutionNote(), "pages 10-12 have no resolution: placed at 150 dpi");
  // The same note for a single page, which must use the singular.
  Request.LastPage = 10;
  Request.FirstPage = 10;
  TDocumentOcrJob One(Request, Engine, *Runner);
  EXPECT_EQ(One.Run().ResolutionNote(), "page 10 has no resolution: placed at 150 dpi");
}

TEST_F(DocumentOcrTest, AnEngineThatFailsForWantOfItsLanguageSaysSo) {
  // Each run fails in the same way, so the difference between the reasons can only come from the
  // languages in the work folder. Of "eng+xyz" only the missing part is named.
  UseFakeEngine([](const TProcessSpec&) { return TProcessResult{TProcessOutcome::Ended, 0, 1}; });
  Request.LastPage = 2;
  for (const auto& [Language, Reason] : std::vector<std::pair<std::string, std::string>>{
           {"eng", "the OCR engine failed (exit status 1)"},
           {"xyz", "the OCR language \"xyz\" is not installed"},
           {"eng+xyz", "the OCR language \"xyz\" is not installed"}}) {
    Request.Language = Language;
    TDocumentOcrJob Job(Request, Engine, *Runner);
    const TDocumentOcrResult Result = Job.Run();
    ASSERT_EQ(Result.FailedPages(), (std::vector<int>{1, 2})) << Language;
    EXPECT_EQ(Result.Pages[1].Reason, Reason) << Language;
  }
}

TEST_F(DocumentOcrTest, ACorruptPageFailsAndTheOthersAreRead) {
  // Index 6 is page 7, and 259 is TIFF's Compression tag.
  PatchTiffTag(Document, 6, 259, 0x7777); // a compression no reader knows
  UseFakeEngine(WriteOutputsOf);
  TDocumentOcrJob Job(Request, Engine, *Runner);
  const TDocumentOcrResult Result = Job.Run();
  EXPECT_EQ(Result.FailedPages(), (std::vector<int>{7}));
  // Some reason is required, but its wording is left open.
  EXPECT_FALSE(Result.Pages[6].Reason.empty());
  EXPECT_EQ(Result.Text(), ExpectedText({7}));
}

TEST_F(DocumentOcrTest, AnEngineThatTimesOutFailsItsPageAndIsReaped) {
  // $$ is the script's process id and $0 its own path, so the id lands beside the engine in the
  // work folder, where the test reads it back after the run.
  UseEngine("echo $$ > \"$0.pid\"\n[ $page = 2 ] && sleep 30\n" + std::string(WriteOutputs));
  Request.FirstPage = Request.LastPage = 2;
  Request.TimeoutMs = 300;
  TDocumentOcrJob Job(Request, Engine, *Runner);
  const TDocumentOcrResult Result = Job.Run();
  // The result holds just the pages asked for: page 2 is at index 0 here, not at 1.
  ASSERT_EQ(Result.Pages.size(), 1u);
  EXPECT_EQ(Result.Pages[0].Page, 2);
  EXPECT_EQ(Result.Pages[0].Reason, "the OCR engine timed out after 0.3 s");
  const std::vector<std::string> Pid = Lines(ReadText(Request.WorkFolder + "/tesseract.pid"));
  ASSERT_EQ(Pid.size(), 1u);
  EXPECT_TRUE(Gone(Pid[0]));
}

TEST_F(DocumentOcrTest, CancelStopsTheEnginesAndStartsNoOtherPage) {
  const std::string Started = Temp / "started";
  // Each engine starts a child and writes both process ids on one line, then waits. Stopping the
  // script alone would leave the sleep running, which the check of each id below would find.
  UseEngine("sleep 30 &\necho $$ $! >> '" + Started + "'\nwait\n" + WriteOutputs);
  Request.Jobs = 2;
  TDocumentOcrJob Job(Request, Engine, *Runner);
  // Run blocks until the job is over, so the cancel comes from a second thread. It waits for two
  // lines, that is, until both engines are really running.
  std::thread Canceller([&] {
    while (Lines(ReadText(Started)).size() < 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Job.Cancel();
  });
  const TDocumentOcrResult Result = Job.Run();
  Canceller.join();
  EXPECT_TRUE(Result.Cancelled);
  EXPECT_FALSE(Result.AllDone());
  // A cancelled page is not a failed one, though neither is done.
  EXPECT_TRUE(Result.FailedPages().empty());
  for (const TPageOcrResult& Page : Result.Pages)
    EXPECT_EQ(Page.Status, TPageOcrStatus::Cancelled) << "page " << Page.Page;
  const std::vector<std::string> Engines = Lines(ReadText(Started));
  // Two lines for two jobs: no third engine was started after the cancel.
  EXPECT_EQ(Engines.size(), 2u);
  for (const std::string& Line : Engines) {
    std::istringstream Pids(Line);
    for (std::string Pid; Pids >> Pid;) EXPECT_TRUE(Gone(Pid)) << Pid << " still runs";
  }
  EXPECT_EQ(Entries(Request.WorkFolder), (std::vector<std::string>{"tessdata", "tesseract"}));
}

// What was read before the cancel is kept, each page with all its outputs.
TEST_F(DocumentOcrTest, ACancelledJobKeepsThePagesAlreadyRead) {
  // Pages 1 to 3 are read at once and the later ones hang, so the count stops at 3 and the cancel
  // meets engines that cannot finish by themselves.
  UseEngine("[ $page -ge 4 ] && sleep 30\n" + std::string(WriteOutputs));
  Request.Jobs = 2;
  Request.Pdf = true;
  TDocumentOcrJob Job(Request, Engine, *Runner);
  const TDocumentOcrResult Result = Job.Run([&](int Done, int, const TPageOcrResult*) {
    // Cancel is called from inside the progress callback, while Run is still at work, so the job
    // must allow that without locking itself up.
    if (Done == 3) Job.Cancel();
  });
  EXPECT_TRUE(Result.Cancelled);
  EXPECT_TRUE(Result.AnyDone());
  // Pages that were never read have their entry too, so page N stays at index N - 1.
  ASSERT_EQ(Result.Pages.size(), size_t(Pages));
  for (int Page = 1; Page <= 3; ++Page) {
    const TPageOcrResult& Read = Result.Pages[size_t(Page - 1)];
    EXPECT_EQ(Read.Status, TPageOcrStatus::Done) << Page;
    EXPECT_EQ(Read.Text, "text of page " + std::to_string(Page) + "\n");
    EXPECT_EQ(PageWidth(Read), 100 + Page);
  }
  EXPECT_EQ(Result.CancelledPages(), (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(Result.CancelledNote(), "pages 4-12 were not read: cancelled");
  EXPECT_EQ(Result.DonePages(&TPageOcrResult::Pdf).size(), 3u);
  // Two separators stand between the three pages read and nine more for pages 4 to 12: eleven for
  // twelve pages.
  EXPECT_EQ(Result.Text(),
            "text of page 1\n\ftext of page 2\n\ftext of page 3\n" + std::string(9, '\f'));
  EXPECT_EQ(Entries(Request.WorkFolder), (std::vector<std::string>{"tessdata", "tesseract"}));
}

TEST(PagesTextTest, JoinsRunsOfPages) {
  // Two neighbours already make a run, and a single number takes the singular.
  const std::pair<std::vector<int>, std::string> Cases[] = {
      {{4}, "page 4"},
      {{4, 5}, "pages 4-5"},
      {{1, 3, 4, 5, 7}, "pages 1, 3-5, 7"},
      {{2, 9}, "pages 2, 9"},
  };
  for (const auto& [Numbers, Text] : Cases) EXPECT_EQ(PagesText(Numbers), Text);
}

TEST_F(DocumentOcrTest, AProgressCallbackThatThrowsEndsTheJob) {
  UseFakeEngine(WriteOutputsOf);
  Request.Jobs = 2;
  TDocumentOcrJob Job(Request, Engine, *Runner);
  // The exception has to come out of Run itself. It is thrown at the first finished page and not
  // at count 0, so there is work under way to wind up, and the work folder must still be left as
  // it was.
  EXPECT_THROW(Job.Run([](int Done, int, const TPageOcrResult*) {
    if (Done == 1) throw std::runtime_error("the window went away");
  }),
               std::runtime_error);
  EXPECT_EQ(Entries(Request.WorkFolder), (std::vector<std::string>{"tessdata", "tesseract"}));
}

TEST_F(DocumentOcrTest, AJobThatCannotStartSaysWhy) {
  UseFakeEngine(WriteOutputsOf);
  const struct {
    std::string Document;
    int First, Last;
    std::string Error;
  } Cases[] = {
      {Document, 1, 13, "there is no page 13 (it has 12)"},
      {Document, 3, 2, "no pages to read"},
      {Temp / "missing.tif", 1, 0, ""},
  };
  for (const auto& Case : Cases) {
    Request.Document = Case.Document;
    Request.FirstPage = Case.First;
    Request.LastPage = Case.Last;
    TDocumentOcrJob Job(Request, Engine, *Runner);
    const TDocumentOcrResult Result = Job.Run();
    EXPECT_FALSE(Result.Error.empty());
    // An empty Error in a case means that some message is required but its wording is not fixed.
    if (!Case.Error.empty()) {
      EXPECT_EQ(Result.Error, Case.Error);
    }
    EXPECT_TRUE(Result.Pages.empty());
    EXPECT_FALSE(Result.AllDone());
  }
  // Back to a request that could run, so that the next two jobs each fail for one cause: first no
  // writer for the image pages, then no work folder.
  Request.Document = Document;
  Request.FirstPage = 1;
  Request.LastPage = 0;
  Request.Pdf = true;
  Request.ImagePages = nullptr;
  TDocumentOcrJob NoWriter(Request, Engine, *Runner);
  EXPECT_EQ(NoWriter.Run().Error, "no writer for the searchable PDF's page images");
  // None of the jobs so far got as far as starting an engine.
  EXPECT_TRUE(Fake.Requests.empty());
  Request.Pdf = false;
  Request.WorkFolder = Temp.Path() + "/no-such-folder";
  TDocumentOcrJob Job(Request, Engine, *Runner);
  EXPECT_NE(Job.Run().Error.find("work folder"), std::string::npos);
}

// The test TIFF stands in for a PDF whose pages 2, 5 and 6 carry text, each
// its own "own text of page N"; the engine finds one word on each page it
// reads, named after the page.
class PdfDocumentOcrTest : public DocumentOcrTest {
protected:
  void SetUp() override {
    // The base goes first: it sets the image page writer that is replaced below.
    DocumentOcrTest::SetUp();
    Request.PdfPages = [](const std::string&) {
      // The members are whether the document is a PDF, the facts of each page, and an error, empty
      // here. The pixels still come from the TIFF, so PageOf works as before.
      TPdfPages Pdf{true, std::vector<TPdfPageFacts>(Pages), {}};
      for (int Page : {2, 5, 6}) Pdf.Pages[size_t(Page - 1)].HasText = true;
      return Pdf;
    };
    Request.PdfPageText = [this](const std::string& Document, int Page, std::string&) {
      EXPECT_EQ(Document, Request.Document);
      // Pages may be handled on several threads, so the list of texts read is filled under a lock.
      std::lock_guard Hold(TextLock);
      TextsRead.push_back(Page);
      return std::optional<std::string>("own text of page " + std::to_string(Page) + "\n");
    };
    // A PDF's own pages are the searchable PDF's: no image page is made.
    Request.ImagePages = [](const std::string&, int, int, int, std::string&) {
      ADD_FAILURE() << "an image page was made";
      return std::optional<TImagePagePdf>();
    };
    Request.Pdf = true;
    UseFakeEngine([](const TProcessSpec& Spec) {
      const std::string Page = std::to_string(PageOf(Spec));
      WriteText(Spec.CurrentFolder + "/output.txt", "text of page " + Page + "\n");
      // The right edge is 30 plus the page number, so each page's box is its own and a layer given
      // to the wrong page shows.
      WriteText(Spec.CurrentFolder + "/output.hocr",
                "<span class='ocrx_word' title='bbox 10 20 " + std::to_string(30 + PageOf(Spec)) +
                    " 40; x_wconf 90'>word" + Page + "</span>");
      return TProcessResult{TProcessOutcome::Ended, 0};
    });
  }

  // Each page's text in order: the own text of the pages in Left, the
  // engine's of the others.
  static std::string TextWithOwnPages(const std::vector<int>& Left) {
    // Same layout as ExpectedText, but no page is empty: for Left = {2} it starts "text of page
    // 1\n\fown text of page 2\n\f".
    std::string Text;
    for (int Page = 1; Page <= Pages; ++Page) {
      if (Page > 1) Text += '\f';
      const bool Own = std::find(Left.begin(), Left.end(), Page) != Left.end();
      Text += (Own ? "own text of page " : "text of page ") + std::to_string(Page) + "\n";
    }
    return Text;
  }

  std::mutex TextLock;
  std::vector<int> TextsRead;
};

TEST_F(PdfDocumentOcrTest, PagesWithTextAreLeftAsTheyAreAndCountedUnlessForced) {
  const struct {
    bool Force;
    std::vector<int> Left;
    std::string Note;
  } Cases[] = {{false, {2, 5, 6}, "3 pages already had text"}, {true, {}, ""}};
  for (const auto& Case : Cases) {
    Request.ForceOcr = Case.Force;
    // Both cases share the fake runner and the list of texts, so each starts from empty ones.
    Fake.Requests.clear();
    TextsRead.clear();
    TDocumentOcrJob Job(Request, Engine, *Runner);
    const TDocumentOcrResult Result = Job.Run();
    ASSERT_TRUE(Result.AllDone()) << Result.Error;
    EXPECT_TRUE(Result.PdfDocument);
    EXPECT_EQ(Result.HadTextNote(), Case.Note);
    // Nine engine runs when three pages are left as they are, twelve when OCR is forced.
    EXPECT_EQ(Fake.Requests.size(), Pages - Case.Left.size());
    // A page left to itself keeps its own text in its place.
    EXPECT_EQ(Result.Text(), TextWithOwnPages(Case.Left));
    std::sort(TextsRead.begin(), TextsRead.end());
    // When forced, no page's own text is asked for at all.
    EXPECT_EQ(TextsRead, Case.Left);
    std::vector<int> Laid;
    for (const TPageTextLayer& Layer : Result.Layers()) {
      Laid.push_back(Layer.Page);
      // Boxes stay in the pixels of the page the engine read.
      EXPECT_EQ(Layer.ImageWidth, 160 + 8 * (Layer.Page - 1));
      EXPECT_EQ(Layer.ImageHeight, 120);
      ASSERT_EQ(Layer.Words.size(), 1u);
      const TLayerWord& Word = Layer.Words[0];
      EXPECT_EQ(Word.Text, "word" + std::to_string(Layer.Page));
      EXPECT_EQ(std::vector<double>({Word.Left, Word.Top, Word.Right, Word.Bottom}),
                std::vector<double>({10, 20, 30.0 + Layer.Page, 40}));
    }
    // The pages that must have a layer are those not in Left. Laid is compared unsorted, so the
    // layers have to come in page order.
    std::vector<int> Read;
    for (int Page = 1; Page <= Pages; ++Page)
      if (std::find(Case.Left.begin(), Case.Left.end(), Page) == Case.Left.end())
        Read.push_back(Page);
    EXPECT_EQ(Laid, Read);
  }
}

// A page the user turned is read turned, and its words go back onto the PDF's page as it stands.
TEST_F(PdfDocumentOcrTest, TheWordsOfATurnedPageAreLaidOnThePageAsItStands) {
  int Width = 0;
  UseFakeEngine([&Width](const TProcessSpec& Spec) {
    // Gives back the width of the input, also for a turned page: 120 makes PageOf return -40 / 8 +
    // 1 = -4, and 160 + 8 * (-4 - 1) is 120 again.
    Width = 160 + 8 * (PageOf(Spec) - 1);
    WriteText(Spec.CurrentFolder + "/output.txt", "w\n");
    WriteText(Spec.CurrentFolder + "/output.hocr",
              "<span class='ocrx_word' title='bbox 10 20 30 45; x_wconf 90'>w</span>");
    return TProcessResult{TProcessOutcome::Ended, 0};
  });
  Request.ForceOcr = true;
  // With one engine at a time, Width can be set without a lock.
  Request.Jobs = 1;
  Request.PageAngles = {{1, 90}, {3, 270}, {4, 180}};
  // Page N is 152 + 8 N pixels wide and 120 high.
  const struct {
    int Page, ReadWidth;
    // The engine's box is 10 20 30 45 each time. Page 1 is 160 wide; turned by 90, its left and
    // right come from the read bottom and top, 160 - 45 = 115 and 160 - 20 = 140, and its top and
    // bottom are 10 and 30. Page 3, by 270, takes left and right from 20 and 45, with 120 - 30 =
    // 90 and 120 - 10 = 110. Page 4, 184 wide and by 180, mirrors both ways: 184 - 30 = 154, 120 -
    // 45 = 75, 184 - 10 = 174, 120 - 20 = 100.
    std::vector<double> Box;
  } Cases[] = {{1, 120, {115, 10, 140, 30}},
               {2, 168, {10, 20, 30, 45}},
               {3, 120, {20, 90, 45, 110}},
               {4, 184, {154, 75, 174, 100}}};
  for (const auto& Case : Cases) {
    Request.FirstPage = Request.LastPage = Case.Page;
    TDocumentOcrJob Job(Request, Engine, *Runner);
    const TDocumentOcrResult Result = Job.Run();
    ASSERT_TRUE(Result.AllDone()) << Result.Error;
    EXPECT_EQ(Width, Case.ReadWidth) << Case.Page;
    const std::vector<TPageTextLayer> Layers = Result.Layers();
    ASSERT_EQ(Layers.size(), 1u);
    const TPageTextLayer& Layer = Layers[0];
    // The layer carries the size of the unturned page, even where the engine read an image 120
    // wide.
    EXPECT_EQ(Layer.ImageWidth, 152 + 8 * Case.Page);
    EXPECT_EQ(Layer.ImageHeight, 120);
    ASSERT_EQ(Layer.Words.size(), 1u);
    const TLayerWord& Word = Layer.Words[0];
    EXPECT_EQ(std::vector<double>({Word.Left, Word.Top, Word.Right, Word.Bottom}), Case.Box)
        << Case.Page;
  }
}

// Its words are not lost without a word: the page fails with the reason,
// still counted as one with text, and no engine reads it in their stead.
TEST_F(PdfDocumentOcrTest, APageWhoseOwnTextCannotBeReadFailsAloneWithTheReason) {
  Request.PdfPageText = [](const std::string&, int Page, std::string& Reason) {
    if (Page != 5)
      return std::optional<std::string>("own text of page " + std::to_string(Page) + "\n");
    // An empty result together with a reason is how the reader of own texts reports a failure.
    Reason = "the PDF renderer was ended by signal SIGSEGV";
    return std::optional<std::string>();
  };
  TDocumentOcrJob Job(Request, Engine, *Runner);
  const TDocumentOcrResult Result = Job.Run();
  ASSERT_TRUE(Result.Error.empty()) << Result.Error;
  EXPECT_EQ(Result.FailedPages(), std::vector<int>{5});
  EXPECT_EQ(Result.Pages[4].Reason,
            "its own text cannot be read: the PDF renderer was ended by signal SIGSEGV");
  EXPECT_EQ(Result.HadTextNote(), "3 pages already had text");
  // Page 5 still counts among the three pages with text, so the engine runs nine times and not
  // ten.
  EXPECT_EQ(Fake.Requests.size(), size_t(Pages - 3));
  std::string Expected = TextWithOwnPages({2, 5, 6});
  // The 19 characters are the text with its newline. The form feeds around it stay, so the failed
  // page keeps an empty place.
  Expected.erase(Expected.find("own text of page 5\n"), 19);
  EXPECT_EQ(Result.Text(), Expected);
}

TEST_F(PdfDocumentOcrTest, APdfWhosePagesCannotBeReadStopsTheJob) {
  Request.PdfPages = [](const std::string&) {
    // The error is set although the document is known to be a PDF; the job must pass it on word
    // for word and start no engine.
    return TPdfPages{true, {}, "the PDF is protected by a password"};
  };
  TDocumentOcrJob Job(Request, Engine, *Runner);
  EXPECT_EQ(Job.Run().Error, "the PDF is protected by a password");
  EXPECT_TRUE(Fake.Requests.empty());
}

TEST_F(DocumentOcrTest, PagesAreCountedAsTheCommandLineCountsThem) {
  EXPECT_EQ(CountDocumentPages(Document).Count, Pages);
  const TDocumentPages Missing = CountDocumentPages(Temp / "missing.tif");
  EXPECT_EQ(Missing.Count, 0);
  EXPECT_FALSE(Missing.Error.empty());
  // A file that exists but is no image counts 0 pages, just like a missing one.
  WriteText(Temp / "junk.tif", "not an image");
  EXPECT_EQ(CountDocumentPages(Temp / "junk.tif").Count, 0);
}

} // namespace
} // namespace vellora
