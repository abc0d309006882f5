// OCR with the real engine on pages drawn by our own code: the text must come
// back word for word, whatever road the page takes to one bit per pixel.

#include "app/tools/PageRenderer.h"
#include "ocr/OcrRun.h"
#include "ocr/Provisioning.h"
#include "tests/ocr/OcrTestSupport.h"
#include "tests/support/FakeUi.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace vellora {
namespace {

// The blank line makes a paragraph break on the page. The same string is drawn by ShowPage and
// later compared with the pane, so drawing and expectation cannot drift apart.
const char* const English =
    "The quick brown fox jumps over the lazy dog. Every morning the baker opens his shop "
    "before the sun rises, and the smell of fresh bread fills the narrow street.\n\n"
    "Our library keeps old maps, letters and newspapers that tell the history of the town.";

const char* const French = "Le système reconnaît les caractères accentués. Où est la bibliothèque? "
                           "À côté du théâtre, près de l'église, il y a un café très agréable.\n\n"
                           "Les élèves étudient la géographie et l'histoire de leur région.";

const char* const German =
    "Die Größe der Straße überrascht viele Besucher. Müller und Schäfer fahren täglich "
    "über die Brücke zur Fabrik.\n\n"
    "Zwölf Bäume stehen hinter dem großen Gebäude.";

class OcrEngineTest : public testing::Test {
protected:
  // GTEST_SKIP returns from SetUp at once, so without an engine neither Provision nor the test
  // body runs.
  void SetUp() override {
    if (!Exists(std::string(VELLORA_ENGINE_DIR) + "/tesseract"))
      GTEST_SKIP() << "no engine folder beside the programs";
    Request.EngineFolder = VELLORA_ENGINE_DIR;
    Provision();
  }

  // Reads Request.EngineFolder as it stands, so a test that changes the folder must call this
  // again before it runs.
  void Provision() {
    Request.WorkFolder = ProvisionWorkFolder(InstalledEngine(), Request.EngineFolder, Temp.Path());
  }

  // A quarter of an A4 page at 300 dpi keeps each run short.
  void ShowPage(const char* Text, TPixelFormat Format, TPageStyle Style = {}) {
    // Style is a copy, so the fixed height overrides the caller's value without changing the
    // caller's style.
    Style.HeightPixels = 1100;
    RasterFromImage(RenderTextPage(QString::fromUtf8(Text), Style), Format, *IO.Bitmap());
    // The resolution is kept in Params, apart from the bitmap, and has to be set to match: 1100
    // pixels at 300 dpi are about 3.67 inches.
    IO.Params.SetDpiX(300);
    IO.Params.SetDpiY(300);
  }

  bool Run(const std::string& Language) {
    Request.Language = Language;
    TOcrRun Ocr(IO, InstalledEngine(), Runner, Messages, Pane, "Vellora");
    return Ocr.Run(Request).TextAppended;
  }

  // Declared first and so destroyed last: the folder outlasts the members that work with it.
  TTempDir Temp;
  TOcrRunRequest Request;
  TImageIO IO;
  TPosixProcessRunner Runner;
  TFakeMessageBoxes Messages;
  TPlainPane Pane;
};

TEST_F(OcrEngineTest, ReadsEveryRoadToOneBit) {
  struct TCase {
    const char* Name;
    const char* Text;
    const char* Language;
    TPixelFormat Format;
    TPageStyle Style;
  };
  TPageStyle Colour;
  Colour.Ink = QColor(20, 30, 120);
  Colour.Paper = QColor(250, 240, 190);
  TPageStyle TwoColours;
  TwoColours.Ink = QColor(120, 10, 10);
  TwoColours.Paper = QColor(200, 240, 200);
  // Without smoothed edges the page holds just the ink and the paper colour, unlike the colour
  // page above.
  TwoColours.Antialiased = false;
  const TCase Cases[] = {{"bilevel English", English, "eng", pf1bw, {}},
                         {"French", French, "fra", pf1bw, {}},
                         {"German", German, "deu", pf1bw, {}},
                         {"colour page", English, "eng", pf24bgr, Colour},
                         {"two-colour page", English, "eng", pf24bgr, TwoColours}};
  for (const TCase& Case : Cases) {
    ShowPage(Case.Text, Case.Format, Case.Style);
    // Runs append to the pane. English is used by three cases, so words left from an earlier one
    // would count as found.
    Pane.Text.clear();
    ASSERT_TRUE(Run(Case.Language)) << Case.Name;
    EXPECT_GE(PercentWordsFound(Case.Text, Pane.Text), 95.0) << Case.Name << ":\n" << Pane.Text;
  }
  // Messages is not cleared in the loop, so this one check covers all five cases.
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(OcrEngineTest, MissingLanguageDataKeepsThePreviousText) {
  ShowPage(English, pf1bw);
  // Taken from the provisioned folder, so the engine itself still starts and fails on the
  // language; that gives one message, not two.
  std::filesystem::remove(Request.WorkFolder + "/tessdata/ita.traineddata");
  Pane.Text = "previous";
  EXPECT_FALSE(Run("ita"));
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Text, NoOutputText);
  EXPECT_EQ(Pane.Text, "previous");
}

TEST_F(OcrEngineTest, MissingEngineGivesOcrErrorThenNoOutput) {
  ShowPage(English, pf1bw);
  // Must come after provisioning, which put the engine there. The run then reports the failed
  // start first and the lack of output second.
  std::filesystem::remove(Request.WorkFolder + "/tesseract");
  Pane.Text = "previous";
  EXPECT_FALSE(Run("eng"));
  ASSERT_EQ(Messages.Shown.size(), 2u);
  EXPECT_EQ(Messages.Shown[0].Text, OcrErrorText);
  EXPECT_EQ(Messages.Shown[1].Text, NoOutputText);
  EXPECT_EQ(Pane.Text, "previous");
}

// A stand-in engine that outlives the time-out: the run goes on without it,
// and it is gone before its late output could reach the next run.
TEST_F(OcrEngineTest, AnEngineThatTimesOutIsTerminatedAndReaped) {
  TTempDir Slow;
  std::filesystem::create_directories(Slow / "tessdata");
  // The script notes its process id outside the work folder, where the run's clean-up cannot
  // remove it. Its one-second sleep is well past the 200 ms limit set below.
  WriteText(Slow / "tesseract",
            "#!/bin/sh\necho $$ > '" + (Slow / "pid") + "'\nsleep 1\necho late > output.txt\n",
            true);
  Request.EngineFolder = Slow.Path();
  Provision();
  ShowPage(English, pf1bw);
  // Built here and not through Run, because the time-out is set on the object before it starts.
  TOcrRun Ocr(IO, InstalledEngine(), Runner, Messages, Pane, "Vellora");
  Ocr.SetTimeout(200);
  EXPECT_FALSE(Ocr.Run(Request).TextAppended);
  EXPECT_EQ(Messages.Shown.at(0).Text, "OCR Process Error - the OCR engine timed out after 0.2 s");

  const std::string Pid = ReadText(Slow / "pid");
  ASSERT_FALSE(Pid.empty());
  // A process that was killed but not waited for keeps its /proc entry as a zombie, so a missing
  // entry proves both steps. The id is cut at the newline that echo added.
  EXPECT_FALSE(Exists("/proc/" + Pid.substr(0, Pid.find('\n')))) << "the engine was not reaped";
  std::vector<std::string> Left;
  for (const auto& Entry : std::filesystem::directory_iterator(Request.WorkFolder))
    Left.push_back(Entry.path().filename().string());
  // A directory iterator gives entries in no particular order, so they are sorted before
  // comparing.
  std::sort(Left.begin(), Left.end());
  EXPECT_EQ(Left, (std::vector<std::string>{"tessdata", "tesseract"}));
}

} // namespace
} // namespace vellora
