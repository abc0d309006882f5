// The engine seam: what the installed engine is asked to run and how its end
// is read, and another engine behind the same interface driving the page run
// and the document job without a change to either.

#include "imageio/Startup.h"
#include "ocr/DocumentOcr.h"
#include "ocr/OcrRun.h"
#include "ocr/Provisioning.h"
#include "ocr/TesseractEngine.h"
#include "tests/ocr/OcrTestSupport.h"
#include "tests/support/FakeProcess.h"
#include "tests/support/FakeUi.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace vellora {
namespace {

// Checks what the Tesseract engine would have run for a page, then drives the page run and the
// document job with a small engine defined here. The first tests start no process: they compare
// the process spec, file names and language answers built from a request. The later ones go
// through a fake runner, which hands each spec to the Child function and keeps it in Requests.
// Child plays the engine by writing the output file into the spec's current folder and returning
// an exit status, which the engine's Succeeded then judges.
bool HasEntry(const std::vector<std::string>& Environment, const std::string& Entry) {
  return std::find(Environment.begin(), Environment.end(), Entry) != Environment.end();
}

TEST(TesseractEngineTest, APageRunNamesTheInputTheLanguageAndEachOutputAsked) {
  // The limit expected below has to come from PageSpec itself, so a value set in the shell running
  // the tests must not be there to satisfy it.
  const TEnvScope NoThreadLimit("OMP_THREAD_LIMIT", nullptr);
  const TTesseractEngine Engine;
  // Without outputs no -c option appears, and a Dpi of 0 leaves --dpi out. Each output adds one -c
  // pair in the order asked, and 300 ends the list as "--dpi 300".
  const struct {
    std::vector<TOcrOutput> Outputs;
    int Dpi;
    std::vector<std::string> Arguments;
  } Cases[] = {
      {{}, 0, {"input.bmp", "output", "-l", "fra"}},
      {{TOcrOutput::Text, TOcrOutput::Hocr},
       0,
       {"input.bmp", "output", "-l", "fra", "-c", "tessedit_create_txt=1", "-c",
        "tessedit_create_hocr=1"}},
      {{TOcrOutput::Hocr},
       300,
       {"input.bmp", "output", "-l", "fra", "-c", "tessedit_create_hocr=1", "--dpi", "300"}},
  };
  for (const auto& Case : Cases) {
    const TProcessSpec Spec = Engine.PageSpec(
        {"/work", "/engine", "/work/run-1", "fra", Case.Outputs, Case.Dpi}, "/engine");
    EXPECT_EQ(Spec.Program, "/engine/tesseract");
    EXPECT_EQ(Spec.Arguments, Case.Arguments);
    EXPECT_EQ(Spec.CurrentFolder, "/work/run-1");
    EXPECT_TRUE(Spec.CaptureErrors);
    // Language data is looked up under the work folder, although the program itself comes from
    // /engine.
    EXPECT_TRUE(HasEntry(Spec.Environment, "TESSDATA_PREFIX=/work/tessdata"));
    EXPECT_TRUE(HasEntry(Spec.Environment, "OMP_THREAD_LIMIT=1"));
  }
  EXPECT_EQ(Engine.OutputName(TOcrOutput::Text), "output.txt");
  EXPECT_EQ(Engine.OutputName(TOcrOutput::Hocr), "output.hocr");
}

TEST(TesseractEngineTest, ALanguageIsMissingWhenTheWorkFolderLacksItsData) {
  TTempDir Work;
  std::filesystem::create_directories(Work / "tessdata");
  WriteText(Work / "tessdata/eng.traineddata", "eng");
  WriteText(Work / "tessdata/deu.traineddata", "deu");
  const TTesseractEngine Engine;
  // The language is split at each plus and the first part without data is returned, so "eng+xyz"
  // gives "xyz". An empty part counts as missing too: "eng+" gives an empty string, which is not
  // the same as nullopt, the answer when nothing is missing.
  const std::pair<std::string, std::optional<std::string>> Cases[] = {
      {"eng", std::nullopt},
      {"eng+deu", std::nullopt},
      {"xyz", "xyz"},
      {"eng+xyz", "xyz"},
      {"", ""},
      {"eng+", ""},
  };
  for (const auto& [Language, Missing] : Cases)
    EXPECT_EQ(Engine.MissingLanguage({Work.Path(), "", "", Language, {}}), Missing) << Language;
}

TEST(TesseractEngineTest, OffersTheSixLanguagesEnglishFirst) {
  std::vector<std::string> Offered;
  for (const TOcrLanguage& Language : TTesseractEngine().Languages())
    Offered.push_back(Language.Code + " - " + Language.Name);
  EXPECT_EQ(Offered, (std::vector<std::string>{"eng - English", "fra - French", "ita - Italian",
                                               "nld - Dutch", "spa - Spanish", "deu - German"}));
  EXPECT_EQ(DefaultLanguage(TTesseractEngine()), "eng");
}

// A second engine: another program and file name, no word boxes, one language,
// and an exit status of 1 that means "no text found", not a failure.
class TOtherEngine : public IOcrEngine {
public:
  const std::vector<TOcrLanguage>& Languages() const override {
    // Static because the method returns a reference, which must stay valid after the call.
    static const std::vector<TOcrLanguage> Only{{"la", "Latin"}};
    return Only;
  }
  // This refusal of hOCR is what makes the document job turn down both hOCR and PDF requests.
  bool CanMake(TOcrOutput Output) const override { return Output == TOcrOutput::Text; }
  std::string OutputName(TOcrOutput) const override { return "words.txt"; }
  TProcessSpec PageSpec(const TEngineRequest& Request,
                        const std::string& ProgramFolder) const override {
    TProcessSpec Spec;
    Spec.Program = ProgramFolder + "/reader";
    // The language sits at index 1, where the fixture's Child reads it back to build its text.
    Spec.Arguments = {"--lang", Request.Language, EngineInputName};
    Spec.CurrentFolder = Request.RunFolder;
    return Spec;
  }
  bool Succeeded(const TProcessResult& Ended) const override { return Ended.ExitStatus <= 1; }
  std::optional<std::string> MissingLanguage(const TEngineRequest& Request) const override {
    if (Request.Language == "la") return std::nullopt;
    return Request.Language;
  }
  void Provision(const std::string& EngineFolder, const TPrivateFolder& Work) const override {
    Work.CopyIn(EngineFolder + "/reader", "reader");
  }
  std::string LanguageFolder(const std::string& EngineFolder) const override {
    return EngineFolder;
  }
};

class OtherEngineTest : public testing::Test {
protected:
  // The reader file must exist before ProvisionWorkFolder runs, since Provision copies it from the
  // engine folder into the work folder.
  void SetUp() override {
    StartImageIO();
    std::filesystem::create_directories(Temp / "engine");
    // If the script were really started, its status of 99 would exceed the 1 that Succeeded
    // accepts and the run would fail.
    WriteText(Temp / "engine/reader", "#!/bin/sh\nexit 99\n", true);
    WorkFolder = ProvisionWorkFolder(Engine, Temp / "engine", Temp.Path());
    // The third value is the exit status. Returning 1 here proves that callers ask the engine's
    // Succeeded instead of taking every nonzero status as a failure.
    Runner.Child = [](const TProcessSpec& Spec) {
      WriteText(Spec.CurrentFolder + "/words.txt", "words of " + Spec.Arguments.at(1));
      return TProcessResult{TProcessOutcome::Ended, 0, 1};
    };
  }

  TTempDir Temp;
  const TOtherEngine Engine;
  std::string WorkFolder;
  TFakeProcessRunner Runner;
  TFakeMessageBoxes Messages;
};

TEST_F(OtherEngineTest, ThePageRunUsesItsProgramOutputAndDefaultLanguage) {
  EXPECT_TRUE(Exists(WorkFolder + "/reader"));
  TImageIO IO;
  IO.Bitmap()->Allocate(40, 30, pf1bw);
  IO.Bitmap()->Fill(1.0);
  TPlainPane Pane;
  TOcrRun Run(IO, Engine, Runner, Messages, Pane, "vellora-cli");
  // The empty language makes the run fall back to the engine's default, "la", which then shows up
  // both in the result and in the text Child wrote.
  const TOcrRunResult Result = Run.Run({WorkFolder, Temp / "engine", ""});
  EXPECT_TRUE(Result.TextAppended);
  EXPECT_EQ(Result.Language, "la");
  EXPECT_EQ(Result.CurrentFolder, WorkFolder);
  EXPECT_EQ(Pane.Text, "words of la");
  ASSERT_EQ(Runner.Requests.size(), 1u);
  // The copy in the work folder is started, not the original in the engine folder.
  EXPECT_EQ(Runner.Requests[0].Program, WorkFolder + "/reader");
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(OtherEngineTest, TheDocumentJobReadsItsPagesAndRefusesAnOutputItCannotMake) {
  TDocumentOcrRequest Request;
  Request.Document = Temp / "doc.tif";
  WritePagesTiff(Request.Document, 3);
  Request.WorkFolder = WorkFolder;
  Request.EngineFolder = Temp / "engine";
  Request.Language = "la";
  Request.Jobs = 2;
  // Every page gets the same text, so the joined result expected below does not depend on which of
  // the two jobs finishes first.
  Runner.Child = [](const TProcessSpec& Spec) {
    WriteText(Spec.CurrentFolder + "/words.txt", "text");
    return TProcessResult{TProcessOutcome::Ended, 0};
  };
  TDocumentOcrJob Job(Request, Engine, Runner);
  const TDocumentOcrResult Read = Job.Run();
  EXPECT_TRUE(Read.AllDone()) << Read.Error;
  // Pages are joined by a form feed, with none after the last page.
  EXPECT_EQ(Read.Text(), "text\ftext\ftext");

  // The searchable PDF's text layer is written from the word boxes.
  for (bool TDocumentOcrRequest::*Wanted :
       {&TDocumentOcrRequest::Hocr, &TDocumentOcrRequest::Pdf}) {
    // A fresh copy for each turn keeps the flag set for hOCR from still being set when PDF is
    // tried.
    TDocumentOcrRequest Asking = Request;
    Asking.*Wanted = true;
    TDocumentOcrJob Refusing(Asking, Engine, Runner);
    const TDocumentOcrResult Refused = Refusing.Run();
    EXPECT_EQ(Refused.Error, "the OCR engine cannot write hocr");
    EXPECT_TRUE(Refused.Pages.empty());
  }
  // The three requests all belong to the first job, one for each page. A refused job must start no
  // process, or this count would grow.
  EXPECT_EQ(Runner.Requests.size(), 3u);
}

TEST_F(OtherEngineTest, ItsMissingLanguageIsToldFromAFailedRun) {
  // Status 2 is above the engine's limit of 1, so both languages fail in the same way and only
  // MissingLanguage can tell the two reasons apart.
  Runner.Child = [](const TProcessSpec&) { return TProcessResult{TProcessOutcome::Ended, 0, 2}; };
  TDocumentOcrRequest Request;
  Request.Document = Temp / "doc.tif";
  WritePagesTiff(Request.Document, 1);
  Request.WorkFolder = WorkFolder;
  Request.EngineFolder = Temp / "engine";
  for (const auto& [Language, Reason] : std::vector<std::pair<std::string, std::string>>{
           {"la", "the OCR engine failed (exit status 2)"},
           {"grc", "the OCR language \"grc\" is not installed"}}) {
    Request.Language = Language;
    TDocumentOcrJob Job(Request, Engine, Runner);
    const TDocumentOcrResult Result = Job.Run();
    // Page numbers count from 1 while Pages is indexed from 0. The assertion stops the test before
    // Pages[0] is read if the page did not fail as expected.
    ASSERT_EQ(Result.FailedPages(), std::vector<int>{1}) << Language;
    EXPECT_EQ(Result.Pages[0].Reason, Reason);
  }
}

} // namespace
} // namespace vellora
