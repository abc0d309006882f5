// The searchable PDF with the real engine: each page shows the page as its
// file holds it (a colour JPEG's own bytes, 8-bit grey, CCITT for bilevel) at
// the size its resolution gives, the engine's words lie on the words of the
// image, and the window and vellora-cli write the same bytes.

#include "app/MainWindow.h"
#include "app/tools/TextDocument.h"
#include "tests/app/WindowTestFixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>

namespace vellora {
namespace {

// Renders pages of known text, turns them into searchable PDFs with vellora-cli and, in two tests,
// the window, and has poppler's tools and qpdf judge the results from outside. Word positions are
// checked by parsing the engine's hOCR and pdftotext's -bbox output into two TBox lists in points
// and comparing them index by index. The second fixture builds on the first and prepares its PDFs
// in SetUp; both skip where a program they need is absent. Files in Documents such as err, output
// and out.hocr are written over by later calls, so they are read before the next run.
constexpr int Dpi = 300;
// An inch is 0.0254 metres, so 300 dpi is about 11811.02; SavePage rounds it to 11811 because Qt
// keeps an image's resolution in whole dots per metre.
constexpr double DotsPerMetre = Dpi / 0.0254;

// std::system gives a wait status, not an exit code. A shell that did not exit normally gives -1,
// so a comparison with 0 fails for that case too.
int Shell(const std::string& Command) {
  const int Status = std::system(Command.c_str());
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// Single quotes keep spaces and dollar signs in a path from the shell. Text must hold no single
// quote itself, as that would end the quoting early.
std::string Quoted(const std::string& Text) {
  return "'" + Text + "'";
}

// Edges in points from the page's top left corner, y growing downwards; HocrWords and PdfWords
// bring their two sources to this one form.
struct TBox {
  std::string Word;
  double Left, Top, Right, Bottom;
};

// A word as both files escape it: "o&#39;clock" is "o'clock".
std::string Unescaped(std::string Word) {
  // The ampersand's own reference stands last, so that the character it yields starts no second
  // reference: "&amp;lt;" ends as "&lt;" and not as "<".
  const std::pair<const char*, const char*> References[] = {{"&#39;", "'"},   {"&apos;", "'"},
                                                            {"&quot;", "\""}, {"&lt;", "<"},
                                                            {"&gt;", ">"},    {"&amp;", "&"}};
  for (const auto& [Reference, Character] : References)
    for (size_t At; (At = Word.find(Reference)) != std::string::npos;)
      Word.replace(At, std::strlen(Reference), Character);
  return Word;
}

// The words of the engine's hOCR, their boxes in points at Dpi.
std::vector<TBox> HocrWords(const std::string& Hocr) {
  // The class must be followed by a title that opens with the bbox; whatever follows the four
  // numbers, such as a confidence, is passed over. The word must be plain text up to the closing
  // span, so one wrapped in an inner element would not match.
  static const std::regex Word("class='ocrx_word'[^>]*title='bbox (\\d+) (\\d+) (\\d+) (\\d+)[^']*'"
                               "[^>]*>([^<]+)</span>");
  std::vector<TBox> Words;
  // hOCR counts pixels, and a pixel at 300 dpi is 72 / 300 = 0.24 points: an edge at 2480 becomes
  // 595.2.
  const double Scale = 72.0 / Dpi;
  for (std::sregex_iterator At(Hocr.begin(), Hocr.end(), Word), End; At != End; ++At)
    Words.push_back({Unescaped((*At)[5]), std::stod((*At)[1]) * Scale, std::stod((*At)[2]) * Scale,
                     std::stod((*At)[3]) * Scale, std::stod((*At)[4]) * Scale});
  return Words;
}

// The words pdftotext -bbox finds in the text layer, in points.
std::vector<TBox> PdfWords(const std::string& Html) {
  // These numbers are in points already, so unlike the hOCR's they are taken without scaling.
  static const std::regex Word("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
                               "yMax=\"([0-9.]+)\">([^<]+)</word>");
  std::vector<TBox> Words;
  for (std::sregex_iterator At(Html.begin(), Html.end(), Word), End; At != End; ++At)
    Words.push_back({Unescaped((*At)[5]), std::stod((*At)[1]), std::stod((*At)[2]),
                     std::stod((*At)[3]), std::stod((*At)[4])});
  return Words;
}

// The third line of pdfimages -list: "page num type width height color comp bpc enc ...".
std::vector<std::string> FirstImage(const std::string& List) {
  std::istringstream Lines(List);
  std::string Line;
  // The first two lines are the column names and a rule. For a list without images the third read
  // leaves Line empty, no fields come back, and the caller's size check stops the test.
  for (int I = 0; I < 3; ++I) std::getline(Lines, Line);
  std::istringstream Fields(Line);
  std::vector<std::string> Parts;
  for (std::string Part; Fields >> Part;) Parts.push_back(Part);
  return Parts;
}

// A page of known text at Dpi, saved by Qt as its format (JPEG, PNG) names.
void SavePage(const std::string& File, QImage::Format Format, const TPageStyle& Style) {
  QImage Page = RenderTextPage(QString::fromStdString(TextDocumentPages(1)[0]), Style)
                    .convertToFormat(Format);
  Page.setDotsPerMeterX(int(std::lround(DotsPerMetre)));
  Page.setDotsPerMeterY(int(std::lround(DotsPerMetre)));
  // The null format makes Qt choose by the file's suffix, and 85 is the quality. A failed ASSERT
  // leaves just this function; the calling test goes on.
  ASSERT_TRUE(Page.save(QString::fromStdString(File), nullptr, 85)) << File;
}

class SearchablePdfEngineTest : public TWindowTest {
protected:
  void SetUp() override {
    if (!Exists(std::string(VELLORA_ENGINE_DIR) + "/tesseract"))
      GTEST_SKIP() << "no engine folder beside the programs";
    // Joined by &&, so the absence of either program gives a code other than 0. A skip in SetUp
    // keeps the test's body from running.
    if (Shell("pdfimages -v >/dev/null 2>&1 && qpdf --version >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no pdfimages or qpdf";
  }

  // vellora-cli ocr File --all-pages with Options; its standard error.
  std::string Cli(const std::string& File, const std::string& Options) {
    // Shell returns a code and no text, so standard error goes through a file, which also explains
    // a failed run in the test's output.
    const std::string Err = Documents / "err";
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns a string.
    EXPECT_EQ(Shell("'" + std::string(VELLORA_CLI) + "' ocr " + Quoted(File) + " --all-pages " +
                    Options + " >/dev/null 2>" + Quoted(Err)),
              0)
        << ReadText(Err);
    return ReadText(Err);
  }
  // The window's Save as Searchable PDF to Target, waited for; false, with
  // the window's message, when no file came.
  ::testing::AssertionResult SaveSearchablePdf(MainWindow& Window, const std::string& Target) {
    // Queued before the trigger, so that the scripted dialog has a file name to give when the
    // window asks.
    Dialogs.Answers.push_back(Target);
    Window.saveSearchablePdfAction->trigger();
    QElapsedTimer Clock;
    Clock.start();
    // The action being enabled again is taken as the end of the run. The test holds the window's
    // thread, so it must process events itself for the window to get on; after two minutes it
    // gives up and lets the check for the file decide.
    while (!Window.ocrAllPagesAction->isEnabled() && Clock.elapsed() < 120000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
    if (Exists(Target)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (Messages.Shown.empty() ? "" : Messages.Shown[0].Text);
  }
  // Runs one command and returns what it printed. Standard error is mixed in, so searches in the
  // result should look for a distinct piece of text rather than compare the whole with a constant.
  std::string Output(const std::string& Command) {
    EXPECT_EQ(Shell(Command + " >" + Quoted(Documents / "output") + " 2>&1"), 0) << Command;
    return ReadText(Documents / "output");
  }

  TTempDir Documents;
};

TEST_F(SearchablePdfEngineTest, EachPageKeepsItsKindAndTheSizeItsResolutionGives) {
  TPageStyle Colour;
  Colour.Ink = QColor(20, 40, 130);
  Colour.Paper = QColor(250, 240, 215);
  SavePage(Documents / "colour.jpg", QImage::Format_RGB888, Colour);
  SavePage(Documents / "grey.png", QImage::Format_Grayscale8, TPageStyle());
  WriteTextDocument(Documents / "bilevel.tif", TextDocumentPages(1));
  // The expected values are spelled as pdfimages prints them in its color, bpc and enc columns.
  const struct {
    std::string File, Colour, Bits, Encoding;
  } Cases[] = {
      {"colour.jpg", "rgb", "8", "jpeg"},
      {"grey.png", "gray", "8", "image"},
      {"bilevel.tif", "gray", "1", "ccitt"},
  };
  for (const auto& Case : Cases) {
    const std::string Pdf = Documents / (Case.File + ".pdf");
    Cli(Documents / Case.File, "--pdf " + Quoted(Pdf));
    const std::vector<std::string> Image = FirstImage(Output("pdfimages -list " + Quoted(Pdf)));
    // Index 8, the encoding, is the highest read below, so nine fields must be there.
    ASSERT_GE(Image.size(), 9u) << Case.File;
    EXPECT_EQ(Image[3] + "x" + Image[4], "2480x3508") << Case.File;
    EXPECT_EQ(Image[5], Case.Colour) << Case.File;
    EXPECT_EQ(Image[7], Case.Bits) << Case.File;
    EXPECT_EQ(Image[8], Case.Encoding) << Case.File;
    // The size follows from pixels and resolution: 2480 x 72 / 300 = 595.2 and 3508 x 72 / 300 =
    // 841.92.
    EXPECT_NE(Output("pdfinfo " + Quoted(Pdf)).find(" 595.2 x 841.92 pts"), std::string::npos)
        << Case.File;
    EXPECT_EQ(Shell("qpdf --check " + Quoted(Pdf) + " >/dev/null"), 0) << Case.File;
  }
  // With -j pdfimages writes a JPEG stream out as it is stored, naming the first image
  // back-000.jpg, so the comparison below would show any recompression.
  ASSERT_EQ(Shell("pdfimages -j " + Quoted(Documents / "colour.jpg.pdf") + " " +
                  Quoted(Documents / "back")),
            0);
  // EXPECT_TRUE on the comparison, since EXPECT_EQ would print both binary files on a failure.
  EXPECT_TRUE(ReadText(Documents / "back-000.jpg") == ReadText(Documents / "colour.jpg"))
      << "the JPEG's bytes changed on the way";
}

// Every word the engine found covers, in the text layer, its hOCR box on
// the image: each edge within 2 points.
TEST_F(SearchablePdfEngineTest, TheTextLayersWordsLieOnTheWordsOfTheImage) {
  // The fixture does not ask for pdftotext, so this test checks for it itself.
  if (Shell("pdftotext -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pdftotext";
  WriteTextDocument(Documents / "letter.tif", TextDocumentPages(1));
  Cli(Documents / "letter.tif",
      "--pdf " + Quoted(Documents / "out.pdf") + " --hocr " + Quoted(Documents / "out.hocr"));
  ASSERT_EQ(Shell("pdftotext -bbox " + Quoted(Documents / "out.pdf") + " " +
                  Quoted(Documents / "words.html")),
            0);
  const std::vector<TBox> Engine = HocrWords(ReadText(Documents / "out.hocr"));
  const std::vector<TBox> Layer = PdfWords(ReadText(Documents / "words.html"));
  // Two empty lists would agree with each other; the lower bound makes sure that words were read
  // at all.
  ASSERT_GT(Engine.size(), 50u);
  // The loop indexes Layer by Engine's count, so a difference in length has to end the test here.
  ASSERT_EQ(Layer.size(), Engine.size());
  for (size_t I = 0; I < Engine.size(); ++I) {
    const TBox &Want = Engine[I], &Got = Layer[I];
    EXPECT_EQ(Got.Word, Want.Word) << I;
    // Two points are a little over 8 pixels at 300 dpi.
    EXPECT_NEAR(Got.Left, Want.Left, 2.0) << Want.Word;
    EXPECT_NEAR(Got.Right, Want.Right, 2.0) << Want.Word;
    EXPECT_NEAR(Got.Top, Want.Top, 2.0) << Want.Word;
    EXPECT_NEAR(Got.Bottom, Want.Bottom, 2.0) << Want.Word;
  }
}

TEST_F(SearchablePdfEngineTest, TheWindowAndTheCommandLineWriteTheSameFile) {
  // Set for both runs, the command line inheriting it as a child process, so that a date written
  // into the file cannot make the two differ.
  const TEnvScope Epoch("SOURCE_DATE_EPOCH", "1798848000");
  // The link takes the place of the ocr folder that WriteProgramFolder would make, so that
  // function must not be called as well: the name would be taken.
  std::filesystem::create_directory_symlink(VELLORA_ENGINE_DIR, Program / "ocr");
  WritePagesTiff(Program / "test.tif", 1);
  WriteTextDocument(Documents / "letter.tif", TextDocumentPages(2));
  MainWindow Window(TUi{Messages, Dialogs, Desktop}, Runner, Program.Path(),
                    Documents / "letter.tif");
  ASSERT_TRUE(SaveSearchablePdf(Window, Documents / "window.pdf"));
  Cli(Documents / "letter.tif", "--pdf " + Quoted(Documents / "cli.pdf"));
  EXPECT_TRUE(ReadText(Documents / "window.pdf") == ReadText(Documents / "cli.pdf"));
  EXPECT_EQ(Shell("qpdf --check " + Quoted(Documents / "cli.pdf") + " >/dev/null"), 0);
}

// Moves the one page of an uncompressed PDF, its media box and its image,
// 100 points right and 50 up.
const std::string MovedBy100And50 =
    R"(perl -0pe 's|/MediaBox \[\s*0\s+0\s+(\S+)\s+(\S+)\s*\]|"/MediaBox [ 100 50 ".($1+100)." ".($2+50)." ]"|e; s|\S+ \S+ cm|100 50 cm|')";

// A scanned letter (img2pdf of its 300 dpi page) after a page of text, and
// the same scan stored sideways on a page turned a quarter, and on a page
// whose media box is off the origin.
class SearchablePdfDocumentTest : public SearchablePdfEngineTest {
protected:
  void SetUp() override {
    SearchablePdfEngineTest::SetUp();
    // The skip in the base's SetUp returns from that function alone; without this check the
    // preparation would go on with programs missing.
    if (IsSkipped()) return;
    if (Shell("img2pdf --version >/dev/null 2>&1 && gs -v >/dev/null 2>&1 && "
              "command -v tiffcrop >/dev/null && command -v fix-qdf >/dev/null && "
              "command -v perl >/dev/null && pdftotext -v >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no img2pdf, ghostscript, libtiff's tools, qpdf's or pdftotext";
    WriteTextDocument(Documents / "letter.tif", TextDocumentPages(1));
    WriteText(Documents / "text.ps", "%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto "
                                     "(Already searchable) show showpage\n");
    const std::string In = "cd " + Quoted(Documents.Path()) + " && ";
    // The parentheses keep the cd to this one command and let the redirection cover every step; &&
    // stops at the first failure. In mixed.pdf the text is page 1 and the scan page 2. The qdf
    // form is plain text that perl can edit, turning a box of 0 0 595.2 841.92 into 100 50 695.2
    // 891.92, and fix-qdf then puts the file's offsets right.
    ASSERT_EQ(Shell("(" + In +
                    "gs -q -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=text.pdf text.ps && "
                    "img2pdf letter.tif -o scan.pdf 2>/dev/null && "
                    "qpdf --empty --pages text.pdf scan.pdf -- mixed.pdf && "
                    "tiffcrop -R 270 letter.tif sideways.tif && "
                    "img2pdf --rotation=90 sideways.tif -o turned.pdf 2>/dev/null && "
                    "qpdf --qdf --object-streams=disable scan.pdf scan.qdf && " +
                    MovedBy100And50 +
                    " scan.qdf | fix-qdf > moved.qdf && qpdf moved.qdf moved.pdf) >/dev/null 2>&1"),
              0);
  }

  // The engine's words of the scan lie on its words in the PDF.
  void ExpectWordsInPlace(const std::string& Pdf, int Page, const std::string& Hocr) {
    // First and last page are the same, so the layer's list holds this page alone. Hocr must
    // likewise hold no words of other pages, or the counts differ.
    ASSERT_EQ(Shell("pdftotext -bbox -f " + std::to_string(Page) + " -l " + std::to_string(Page) +
                    " " + Quoted(Pdf) + " " + Quoted(Documents / "words.html")),
              0);
    const std::vector<TBox> Engine = HocrWords(ReadText(Hocr));
    const std::vector<TBox> Layer = PdfWords(ReadText(Documents / "words.html"));
    ASSERT_GT(Engine.size(), 50u) << Pdf;
    ASSERT_EQ(Layer.size(), Engine.size()) << Pdf;
    for (size_t I = 0; I < Engine.size(); ++I) {
      const TBox &Want = Engine[I], &Got = Layer[I];
      EXPECT_EQ(Got.Word, Want.Word) << Pdf;
      EXPECT_NEAR(Got.Left, Want.Left, 2.0) << Pdf << " " << Want.Word;
      EXPECT_NEAR(Got.Right, Want.Right, 2.0) << Pdf << " " << Want.Word;
      EXPECT_NEAR(Got.Top, Want.Top, 2.0) << Pdf << " " << Want.Word;
      EXPECT_NEAR(Got.Bottom, Want.Bottom, 2.0) << Pdf << " " << Want.Word;
    }
  }
};

TEST_F(SearchablePdfDocumentTest, TheScanGetsItsWordsInPlaceAndTheTextPageIsCounted) {
  const std::string Err =
      Cli(Documents / "mixed.pdf",
          "--pdf " + Quoted(Documents / "out.pdf") + " --hocr " + Quoted(Documents / "out.hocr"));
  // The leading colon and space and the closing line break pin the whole count, so "11 page" would
  // not pass for it.
  EXPECT_NE(Err.find(": 1 page already had text\n"), std::string::npos) << Err;
  ExpectWordsInPlace(Documents / "out.pdf", 2, Documents / "out.hocr");
  const auto TextPage = [&](const std::string& Pdf) {
    return Output("pdftotext -f 1 -l 1 " + Quoted(Documents / Pdf) + " -");
  };
  // Looked for first, because the comparison below would also hold for two empty texts; that one
  // then shows that the page gained no second copy of its words.
  EXPECT_NE(TextPage("out.pdf").find("Already searchable"), std::string::npos);
  EXPECT_EQ(TextPage("out.pdf"), TextPage("mixed.pdf"));
  EXPECT_EQ(Shell("qpdf --check " + Quoted(Documents / "out.pdf") + " >/dev/null"), 0);
}

TEST_F(SearchablePdfDocumentTest, WordsLieOnAPageTurnedAQuarterOrMovedOffTheOrigin) {
  // Both checks prove that the preparation took effect. On an upright page at the origin the words
  // would lie right without the cases being tested.
  ASSERT_TRUE(std::regex_search(Output("pdfinfo " + Quoted(Documents / "turned.pdf")),
                                std::regex("Page rot: +90")));
  ASSERT_TRUE(std::regex_search(Output("pdfinfo -box " + Quoted(Documents / "moved.pdf")),
                                std::regex("MediaBox: +100.00 +50.00")));
  for (const char* Name : {"turned", "moved"}) {
    const std::string Pdf = Documents / (std::string(Name) + ".pdf");
    const std::string Out = Documents / (std::string(Name) + "-out.pdf");
    Cli(Pdf, "--pdf " + Quoted(Out) + " --hocr " + Quoted(Documents / "out.hocr"));
    ExpectWordsInPlace(Out, 1, Documents / "out.hocr");
  }
}

TEST_F(SearchablePdfDocumentTest, TheWindowAndTheCommandLineWriteTheSameFile) {
  const TEnvScope Epoch("SOURCE_DATE_EPOCH", "1798848000");
  std::filesystem::create_directory_symlink(VELLORA_ENGINE_DIR, Program / "ocr");
  WritePagesTiff(Program / "test.tif", 1);
  MainWindow Window(TUi{Messages, Dialogs, Desktop}, Runner, Program.Path(),
                    Documents / "mixed.pdf");
  ASSERT_TRUE(SaveSearchablePdf(Window, Documents / "window.pdf"));
  // The window reports the same count as the command line's standard error, here as the whole
  // status text.
  EXPECT_EQ(Window.statusText(), "1 page already had text");
  Cli(Documents / "mixed.pdf", "--pdf " + Quoted(Documents / "cli.pdf"));
  EXPECT_TRUE(ReadText(Documents / "window.pdf") == ReadText(Documents / "cli.pdf"));
}

} // namespace
} // namespace vellora
