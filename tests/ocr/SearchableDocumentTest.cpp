// The text layer laid over the pages of a PDF document in place: the words
// land where the page, as a viewer shows it, has them, whatever the page's
// box and turn, and nothing else of the document changes.

#include "ocr/PdfLibrary.h"
#include "platform/Files.h"
#include "tests/ocr/OcrTestSupport.h"
#include "tests/ocr/PdfTestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <sys/wait.h>

namespace vellora {
namespace {

int Shell(const std::string& Command) {
  const int Status = std::system(Command.c_str());
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// "N 0 obj << Dictionary /Length L >> stream ... endstream endobj".
std::string StreamObject(int Number, const std::string& Dictionary, const std::string& Data) {
  return std::to_string(Number) + " 0 obj\n<< " + Dictionary + " /Length " +
         std::to_string(Data.size()) + " >>\nstream\n" + Data + "\nendstream\nendobj\n";
}

std::string Object(int Number, const std::string& Body) {
  return std::to_string(Number) + " 0 obj\n" + Body + "\nendobj\n";
}

struct TBox {
  std::string Word;
  double Left, Top, Right, Bottom;
};

// The words pdftotext -bbox finds on the first page of Pdf, in points from
// the top left corner of the page as shown.
std::vector<TBox> ExtractedWords(const TTempDir& Folder, const std::string& Pdf) {
  WriteWholeFile(Folder / "in.pdf", Pdf, TLinkRule::Follow);
  EXPECT_EQ(
      Shell("pdftotext -bbox -f 1 -l 1 '" + Folder / "in.pdf" + "' '" + Folder / "out.html" + "'"),
      0);
  const std::string Html = ReadText(Folder / "out.html");
  static const std::regex Word("<word xMin=\"([0-9.-]+)\" yMin=\"([0-9.-]+)\" xMax=\"([0-9.-]+)\" "
                               "yMax=\"([0-9.-]+)\">([^<]+)</word>");
  std::vector<TBox> Words;
  for (std::sregex_iterator At(Html.begin(), Html.end(), Word), End; At != End; ++At)
    Words.push_back({(*At)[5], std::stod((*At)[1]), std::stod((*At)[2]), std::stod((*At)[3]),
                     std::stod((*At)[4])});
  return Words;
}

// Two words on a shown page of 300 by 400 points, read from its image at
// 144 dpi (600 by 800 pixels).
const std::vector<TLayerWord> ImageWords{{"Alpha", 40, 60, 200, 100}, {"Beta", 240, 300, 400, 340}};
const std::vector<TBox> ShownWords{{"Alpha", 20, 30, 100, 50}, {"Beta", 120, 150, 200, 170}};

TPageTextLayer LayerOnPage(int Page) {
  return {Page, 600, 800, ImageWords};
}

class SearchableDocumentTest : public testing::Test {
protected:
  void SetUp() override {
    if (Shell("pdftotext -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pdftotext";
  }
  TTempDir Folder;
};

TEST_F(SearchableDocumentTest, WordsLandOnTheShownPageWhateverItsBoxAndTurn) {
  const struct {
    std::string Boxes;
    int Rotate;
    // pdftotext counts from the media box's corner, the shown page from the crop box's.
    double CropLeft = 0, CropTop = 0;
  } Cases[] = {
      {"/MediaBox [0 0 300 400]", 0},
      {"/MediaBox [100 -50 400 350]", 0},
      {"/MediaBox [400 350 100 -50]", 0},
      {"/MediaBox [0 0 500 600] /CropBox [50 100 350 500]", 0, 50, 100},
      {"/MediaBox [0 0 300 400] /CropBox [-100 0 300 500]", 0},
      {"/MediaBox [0 0 400 300]", 90},
      {"/MediaBox [100 50 500 350]", 90},
      {"/MediaBox [30 40 330 440]", 180},
      {"/MediaBox [0 0 400 300]", 270},
      {"/MediaBox [-20 70 380 370]", -90},
      {"/MediaBox [-20 70 380 370]", 450},
  };
  for (const auto& Case : Cases) {
    const std::string Trace = Case.Boxes + " /Rotate " + std::to_string(Case.Rotate);
    // The page's own drawing leaves a scale behind: it must not reach the words.
    const std::string Pdf =
        PdfOfObjects(Object(1, "<< /Type /Catalog /Pages 3 0 R >>") + Object(2, "<< >>") +
                     Object(3, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>") +
                     Object(4, "<< /Type /Page /Parent 3 0 R " + Case.Boxes + " /Rotate " +
                                   std::to_string(Case.Rotate) + " /Contents 5 0 R >>") +
                     StreamObject(5, "", "2 0 0 2 0 0 cm 0 0 10 10 re f"));
    const std::vector<TBox> Words =
        ExtractedWords(Folder, SearchablePdfDocument(Pdf, {LayerOnPage(1)}, {}));
    ASSERT_EQ(Words.size(), ShownWords.size()) << Trace;
    for (size_t I = 0; I < Words.size(); ++I) {
      const TBox &Want = ShownWords[I], &Got = Words[I];
      EXPECT_EQ(Got.Word, Want.Word) << Trace;
      EXPECT_NEAR(Got.Left, Case.CropLeft + Want.Left, 1.0) << Trace << " " << Want.Word;
      EXPECT_NEAR(Got.Right, Case.CropLeft + Want.Right, 1.0) << Trace << " " << Want.Word;
      EXPECT_NEAR(Got.Top, Case.CropTop + Want.Top, 1.5) << Trace << " " << Want.Word;
      EXPECT_NEAR(Got.Bottom, Case.CropTop + Want.Bottom, 1.5) << Trace << " " << Want.Word;
    }
  }
}

// A full page read at a resolution of no round number of points: lines of
// words of every length, height and depth, one of a single word, a heading
// taller than the rest, texts whose codes hold the bytes of a string's
// delimiters and line ends.
TPageTextLayer FullPageLayer() {
  static const char* const Texts[] = {"a",
                                      "of",
                                      "(x)",
                                      "\\back",
                                      "Stra\xc3\x9f"
                                      "e",
                                      "paragraph",
                                      "\xe2\xa0\x8d\xe2\xa0\x8a",
                                      "\xe0\xb4\x8a",
                                      "I"};
  TPageTextLayer Layer{1, 2480, 3307, {}};
  for (int Line = 0, Top = 90; Line < 25; ++Line) {
    const int Height = Line == 10 ? 300 : 40 + Line % 5 * 4, Count = Line == 3 ? 1 : 8;
    for (int I = 0, Left = 150 + Line * 7; I < Count; ++I) {
      const std::string Text = Texts[(Line + I) % 9];
      const int Width = 23 * int(Text.size()) + I * 3;
      Layer.Words.push_back({Text, double(Left), double(Top + I % 3 * 7), double(Left + Width),
                             double(Top + Height + I % 2 * 9)});
      Left += Width + 31;
    }
    Top += Height + 55;
  }
  return Layer;
}

TEST_F(SearchableDocumentTest, EveryWordOfAFullPageLandsOnItsBoxUprightOrTurned) {
  const TPageTextLayer Layer = FullPageLayer();
  const double ScaleX = 300.0 / Layer.ImageWidth, ScaleY = 400.0 / Layer.ImageHeight;
  for (const auto& [Boxes, Rotate] :
       {std::pair{"[0 0 300 400]", 0}, {"[0 0 400 300]", 90}, {"[30 40 330 440]", 180}}) {
    const std::string Pdf =
        PdfOfObjects(Object(1, "<< /Type /Catalog /Pages 3 0 R >>") + Object(2, "<< >>") +
                     Object(3, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>") +
                     Object(4, "<< /Type /Page /Parent 3 0 R /MediaBox " + std::string(Boxes) +
                                   " /Rotate " + std::to_string(Rotate) + " >>"));
    const std::vector<TBox> Words = ExtractedWords(Folder, SearchablePdfDocument(Pdf, {Layer}, {}));
    ASSERT_EQ(Words.size(), Layer.Words.size()) << Rotate;
    for (size_t I = 0; I < Words.size(); ++I) {
      const TLayerWord& Want = Layer.Words[I];
      const TBox& Got = Words[I];
      const std::string Trace = std::to_string(Rotate) + " word " + std::to_string(I);
      EXPECT_EQ(Got.Word, Want.Text) << Trace;
      EXPECT_NEAR(Got.Left, Want.Left * ScaleX, 0.1) << Trace;
      EXPECT_NEAR(Got.Right, Want.Right * ScaleX, 0.1) << Trace;
      // The fonts' ascents come in steps: a twentieth of an em.
      EXPECT_NEAR(Got.Top, Want.Top * ScaleY, 0.5) << Trace;
      EXPECT_NEAR(Got.Bottom, Want.Bottom * ScaleY, 0.1) << Trace;
    }
  }
}

// A page of text, with a link and the fonts and size of its page tree, and a
// scanned page whose image the outline and the link point to; labels and
// information of the document's own.
std::string MixedDocument() {
  const std::string Image(4, '\x80');
  return PdfOfObjects(
      Object(1, "<< /Type /Catalog /Pages 3 0 R /Outlines 10 0 R "
                "/PageLabels << /Nums [0 << /S /r >> 1 << /S /D /St 7 >>] >> >>") +
      Object(2, "<< /Title (Field notes) /Author (A. Writer) >>") +
      Object(3, "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 /MediaBox [0 0 300 400] "
                "/Resources << /Font << /F1 6 0 R >> >> >>") +
      Object(4, "<< /Type /Page /Parent 3 0 R /Contents 7 0 R /Annots [12 0 R] >>") +
      Object(5, "<< /Type /Page /Parent 3 0 R /Contents 8 0 R "
                "/Resources << /XObject << /Im0 9 0 R /VelloraText 13 0 R >> >> >>") +
      Object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>") +
      StreamObject(7, "", "BT /F1 24 Tf 20 300 Td (Kept as written) Tj ET") +
      StreamObject(8, "", "q 300 0 0 400 0 0 cm /Im0 Do Q /VelloraText Do") +
      StreamObject(9,
                   "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 8",
                   Image) +
      Object(10, "<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>") +
      Object(11, "<< /Title (The scan) /Parent 10 0 R /Dest [5 0 R /Fit] >>") +
      Object(12, "<< /Type /Annot /Subtype /Link /Rect [10 10 100 40] /Border [0 0 0] "
                 "/Dest [5 0 R /Fit] >>") +
      StreamObject(13, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", ""));
}

TEST_F(SearchableDocumentTest, TheLayerAddsToItsPageAloneAndTheDocumentKeepsTheRest) {
  const std::string Original = MixedDocument();
  const std::string Searchable = SearchablePdfDocument(Original, {LayerOnPage(2)}, {});
  EXPECT_EQ(PageDictionary(Searchable, 0), PageDictionary(Original, 0));
  for (const char* Key : {"/Outlines", "/PageLabels"})
    EXPECT_EQ(CatalogEntry(Searchable, Key), CatalogEntry(Original, Key)) << Key;
  EXPECT_EQ(InformationDictionary(Searchable), InformationDictionary(Original));
  EXPECT_NE(PageDictionary(Searchable, 1).find("/Im0 stream"), std::string::npos);
  EXPECT_NE(PageDictionary(Searchable, 1).find("/VelloraText stream"), std::string::npos)
      << "the page's own form stays under its name";
  EXPECT_EQ(PdfPageContents(Searchable, 1),
            "q\n1 0 0 1 0 0 cm\n/VelloraText1 Do\nQ\n" + PdfPageContents(Original, 1));
  const std::vector<TBox> Words = ExtractedWords(Folder, Searchable);
  ASSERT_EQ(Words.size(), 3u);
  EXPECT_EQ(Words[0].Word + " " + Words[1].Word + " " + Words[2].Word, "Kept as written")
      << "page 1 is the text page";
  EXPECT_EQ(Shell("qpdf --check '" + Folder / "in.pdf" + "' >/dev/null"), 0);
}

TEST_F(SearchableDocumentTest, LayersOfManyPagesShareOneFontAndTheBytesRepeat) {
  const std::string Pdf = PdfOfObjects(
      Object(1, "<< /Type /Catalog /Pages 3 0 R >>") + Object(2, "<< >>") +
      Object(3, "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 /MediaBox [0 0 300 400] >>") +
      Object(4, "<< /Type /Page /Parent 3 0 R >>") + Object(5, "<< /Type /Page /Parent 3 0 R >>"));
  const std::string Searchable =
      SearchablePdfDocument(Pdf, {LayerOnPage(1), LayerOnPage(2)}, "a font program");
  const std::vector<int> Fonts = FormFontObjects(Searchable);
  ASSERT_EQ(Fonts.size(), 2u);
  EXPECT_EQ(Fonts[0], Fonts[1]);
  EXPECT_EQ(SearchablePdfDocument(Pdf, {LayerOnPage(1), LayerOnPage(2)}, "a font program"),
            Searchable);
}

// As damaged files come: no cross-reference, a trailer without the size.
TEST_F(SearchableDocumentTest, ADocumentRepairedOnReadingIsWrittenSound) {
  const std::string Damaged = "%PDF-1.7\n" + Object(1, "<< /Type /Catalog /Pages 3 0 R >>") +
                              Object(3, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>") +
                              Object(4, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 300 400] >>") +
                              "trailer << /Root 1 0 R >>\n%%EOF\n";
  WriteWholeFile(Folder / "out.pdf", SearchablePdfDocument(Damaged, {LayerOnPage(1)}, {}),
                 TLinkRule::Follow);
  EXPECT_EQ(Shell("qpdf --check '" + Folder / "out.pdf" + "' >/dev/null 2>&1"), 0);
}

// Only restricted, as office scanners write them: it opens without a
// password, and the searchable PDF does too.
TEST_F(SearchableDocumentTest, ADocumentWithAnOwnerPasswordOnlyIsWrittenOpen) {
  WriteWholeFile(Folder / "open.pdf", MixedDocument(), TLinkRule::Follow);
  ASSERT_EQ(Shell("qpdf --encrypt '' owner 256 -- '" + Folder / "open.pdf" + "' '" +
                  Folder / "locked.pdf" + "'"),
            0);
  const std::string Searchable =
      SearchablePdfDocument(ReadText(Folder / "locked.pdf"), {LayerOnPage(2)}, {});
  WriteWholeFile(Folder / "out.pdf", Searchable, TLinkRule::Follow);
  EXPECT_EQ(Shell("qpdf --is-encrypted '" + Folder / "out.pdf" + "'"), 2);
  EXPECT_EQ(ExtractedWords(Folder, Searchable).size(), 3u);
}

TEST_F(SearchableDocumentTest, APageTheDocumentLacksOrNoPdfAtAllIsAReason) {
  const std::string Pdf = MixedDocument();
  EXPECT_THROW(SearchablePdfDocument(Pdf, {LayerOnPage(3)}, {}), std::runtime_error);
  EXPECT_THROW(SearchablePdfDocument(Pdf, {LayerOnPage(0)}, {}), std::runtime_error);
  EXPECT_THROW(SearchablePdfDocument(Pdf, {{2, 0, 800, ImageWords}}, {}), std::runtime_error);
  EXPECT_THROW(SearchablePdfDocument("not a PDF", {}, {}), std::runtime_error);
}

} // namespace
} // namespace vellora
