// Joining the engine's page PDFs and hOCR documents into one file: pages in
// order, and a target that is either complete or not there at all.

#include "ocr/DocumentOcr.h"
#include "ocr/PdfLibrary.h"
#include "platform/FileError.h"
#include "platform/Files.h"
#include "tests/ocr/OcrTestSupport.h"
#include "tests/ocr/PdfTestSupport.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellora {
namespace {

// A one-page PDF whose page is Width points wide: the width tells the pages apart.
std::string PagePdf(int Width) {
  return OnePagePdf(Width, 300);
}

std::vector<int> PageWidths(const std::string& File) {
  std::vector<int> Widths;
  for (const TPdfPageBox& Box : PdfPageBoxes(ReadText(File))) Widths.push_back(int(Box.Width));
  return Widths;
}

std::vector<std::string> PagePdfs(std::initializer_list<int> Widths) {
  std::vector<std::string> Pages;
  for (int Width : Widths) Pages.push_back(PagePdf(Width));
  return Pages;
}

// The engine's hOCR of a page read alone: always its page 1.
std::string PageHocr(const std::string& Word) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html>\n <head>\n  <title></title>\n"
         " </head>\n <body>\n  <div class='ocr_page' id='page_1' title='image \"input.bmp\"'>\n"
         "   <span class='ocr_line' id='line_1_1'><span class='ocrx_word' id='word_1_1'>" +
         Word + "</span></span>\n   <p id=\"special\">x</p>\n  </div>\n </body>\n</html>\n";
}

size_t Occurrences(const std::string& Text, const std::string& Part) {
  size_t Count = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++Count;
  return Count;
}

TEST(PageJoinTest, PdfPagesAreJoinedInOrder) {
  TTempDir Dir;
  WriteText(Dir / "out.pdf", "an older file");
  JoinPdfPages(PagePdfs({101, 102, 103}), {}, Dir / "out.pdf");
  EXPECT_EQ(PageWidths(Dir / "out.pdf"), (std::vector<int>{101, 102, 103}));
  EXPECT_EQ(FolderEntries(Dir.Path()), std::vector<std::string>{"out.pdf"});
}

TEST(PageJoinTest, AFailedJoinLeavesNoTarget) {
  TTempDir Dir;
  EXPECT_THROW(JoinPdfPages({PagePdf(101), "not a pdf"}, {}, Dir / "out.pdf"), std::runtime_error);
  EXPECT_THROW(JoinPdfPages({}, {}, Dir / "out.pdf"), std::runtime_error);
  EXPECT_THROW(JoinPdfPages(PagePdfs({101}), {}, Dir / "missing/out.pdf"), EFileError);
  EXPECT_THROW(JoinHocrPages({PageHocr("a"), "no body here"}, Dir / "out.hocr"),
               std::runtime_error);
  EXPECT_TRUE(FolderEntries(Dir.Path()).empty());

  WriteText(Dir / "out.pdf", "an older file");
  EXPECT_THROW(JoinPdfPages({"not a pdf"}, {}, Dir / "out.pdf"), std::runtime_error);
  EXPECT_EQ(ReadText(Dir / "out.pdf"), "an older file");
}

// A disk that fills half-way: a file size limit makes every write past it fail.
TEST(PageJoinTest, AWriteThatFailsHalfWayLeavesNoTarget) {
  TTempDir Dir;
  const std::vector<std::string> Pages = PagePdfs({101, 102, 103, 104});
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit Limit{200, 200};
    setrlimit(RLIMIT_FSIZE, &Limit);
    try {
      JoinPdfPages(Pages, {}, Dir / "out.pdf");
    } catch (const EFileError&) {
      _exit(0);
    } catch (...) {
    }
    _exit(1);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "no EFileError";
  EXPECT_TRUE(FolderEntries(Dir.Path()).empty());
}

struct TFoundWord {
  std::string Text;
  double Left, Top, Right, Bottom;
};

// The words pdftotext -bbox finds on the first page of Pdf, in points from the top left.
std::vector<TFoundWord> ExtractedWords(const std::string& Pdf) {
  TTempDir Dir;
  WriteText(Dir / "page.pdf", Pdf);
  EXPECT_EQ(
      std::system(
          ("pdftotext -bbox '" + Dir / "page.pdf" + "' '" + Dir / "words.html" + "'").c_str()),
      0);
  const std::string Html = ReadText(Dir / "words.html");
  std::vector<TFoundWord> Words;
  for (size_t At = Html.find("<word "); At != std::string::npos; At = Html.find("<word ", At + 1)) {
    TFoundWord Word{};
    const size_t Close = Html.find('>', At), End = Html.find("</word>", At);
    if (std::sscanf(Html.c_str() + At, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                    &Word.Left, &Word.Top, &Word.Right, &Word.Bottom) != 4 ||
        Close == std::string::npos || End == std::string::npos)
      break;
    Word.Text = Html.substr(Close + 1, End - Close - 1);
    Words.push_back(Word);
  }
  return Words;
}

// Words of every length, tall and flat, accented and not: each comes back
// with its text on its own box, over the image's drawing, which is closed
// off first.
TEST(PageJoinTest, EachWordOfTheTextLayerLiesOnItsBoxWithItsText) {
  const std::string Image = OnePagePdf(240, 360, "1 0 0 1 5 5 cm 0 0 1 rg 0 0 10 10 re f");
  const std::vector<TLayerWord> Words{{"I", 10, 20, 13, 32},
                                      {"Straße", 30, 20, 95, 34.5},
                                      {"\xc3\xa9t\xc3\xa9", 100, 21, 130, 33},
                                      {"wide", 20, 100, 220, 110},
                                      {"tall", 20, 150, 80, 250}};
  const std::string Page = SearchablePdfPage(Image, Words, {});
  EXPECT_EQ(PdfPageBoxes(Page), (std::vector<TPdfPageBox>{{240, 360}}));
  EXPECT_EQ(PdfPageContents(Page, 0).find("q\n"), 0u);
  if (std::system("pdftotext -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pdftotext";
  const std::vector<TFoundWord> Found = ExtractedWords(Page);
  ASSERT_EQ(Found.size(), Words.size());
  for (size_t I = 0; I < Words.size(); ++I) {
    const TLayerWord& Want = Words[I];
    EXPECT_EQ(Found[I].Text, Want.Text);
    EXPECT_NEAR(Found[I].Left, Want.Left, 0.1) << Want.Text;
    EXPECT_NEAR(Found[I].Right, Want.Right, 0.1) << Want.Text;
    // The fonts' ascents come in steps: a twentieth of an em.
    EXPECT_NEAR(Found[I].Top, Want.Top, 0.5) << Want.Text;
    EXPECT_NEAR(Found[I].Bottom, Want.Bottom, 0.1) << Want.Text;
  }
}

// Each page's text layer brings its own copy of the font: the joined file
// holds it once, and a font that differs stays its own.
TEST(PageJoinTest, TheTextLayersShareOneCopyOfTheirFont) {
  const std::string Image = OnePagePdf(200, 200);
  const std::string Layer = SearchablePdfPage(Image, {{"a", 1, 1, 9, 9}}, "font program");
  TTempDir Dir;
  JoinPdfPages({Layer, SearchablePdfPage(Image, {{"b", 5, 5, 9, 9}}, "font program"),
                SearchablePdfPage(Image, {{"a", 1, 1, 9, 9}}, "another font program")},
               {}, Dir / "out.pdf");
  const std::vector<int> Fonts = FormFontObjects(ReadText(Dir / "out.pdf"));
  ASSERT_EQ(Fonts.size(), 3u);
  EXPECT_EQ(Fonts[0], Fonts[1]);
  EXPECT_NE(Fonts[0], Fonts[2]);
  EXPECT_EQ(std::system(("qpdf --check '" + Dir / "out.pdf" + "' >/dev/null").c_str()), 0);
}

// A page whose words need fonts no page before it had brings copies of the
// text maps and the encoding of the fonts: the joined file holds each once.
TEST(PageJoinTest, TheTextLayersShareOneCopyOfTheirFontsTextMapsAndEncoding) {
  const std::string Image = OnePagePdf(200, 200);
  TTempDir Dir;
  JoinPdfPages(
      {SearchablePdfPage(Image, {{"a", 1, 1, 9, 9}, {"b\xe2\x80\x99", 20, 1, 40, 20}}, {}),
       SearchablePdfPage(Image, {{"c", 1, 1, 9, 5}, {"d\xe2\x80\x99", 20, 1, 40, 14}}, {})},
      {}, Dir / "out.pdf");
  const std::string Joined = ReadText(Dir / "out.pdf");
  const std::vector<int> Fonts = FormFontObjects(Joined);
  ASSERT_EQ(Fonts.size(), 4u);
  EXPECT_EQ(std::set<int>(Fonts.begin(), Fonts.end()).size(), 3u)
      << "the second page's quoted word takes the first page's font";
  // A text map for each width of code; an encoding of its own for one byte.
  for (const auto& [Key, Copies] : {std::pair{"/ToUnicode", 2u}, {"/Encoding", 1u}}) {
    std::set<int> Objects;
    for (int Object : FormFontObjects(Joined, Key))
      if (Object != 0) Objects.insert(Object);
    EXPECT_EQ(Objects.size(), Copies) << Key;
  }
}

// A JPEG's bytes go under a Flate layer only when that makes them smaller,
// and come back from it unchanged; other images are left as they are.
TEST(PageJoinTest, AJpegImageIsDeflatedWhenThatSavesBytesAndKeepsThem) {
  const std::string Repetitive = "\xff\xd8" + std::string(4000, 'J') + "\xff\xd9";
  std::string Varied = "\xff\xd8";
  for (uint32_t I = 0, State = 1; I < 4000; ++I)
    Varied += char((State = State * 1103515245 + 12345) >> 24);
  const struct {
    std::string Filter, Data, Written;
  } Cases[] = {
      {"/DCTDecode", Repetitive, "[ /FlateDecode /DCTDecode ]"},
      {"/DCTDecode", Varied, "/DCTDecode"},
      {"/RunLengthDecode", Repetitive, "/RunLengthDecode"},
  };
  for (const auto& Case : Cases) {
    const std::string Page =
        SearchablePdfPage(ImagePagePdf(200, 200, Case.Filter, Case.Data), {}, {});
    const std::vector<TPdfImageStream> Images = PdfPageImages(Page, 0);
    ASSERT_EQ(Images.size(), 1u) << Case.Filter;
    EXPECT_EQ(Images[0].Filter, Case.Written) << Case.Filter;
    EXPECT_TRUE(Images[0].Data == Case.Data) << Case.Filter;
  }
}

TEST(PageJoinTest, AnImagePageThatIsNoPdfOrHasNoSizeIsRefused) {
  EXPECT_THROW(SearchablePdfPage("not a pdf", {}, {}), std::runtime_error);
  EXPECT_THROW(SearchablePdfPage(OnePagePdf(0, 100), {}, {}), std::runtime_error);
}

// With SOURCE_DATE_EPOCH the same pages give the same bytes, dated then.
TEST(PageJoinTest, TheSearchablePdfNamesTheDocumentAndIsReproducible) {
  const TEnvScope Epoch("SOURCE_DATE_EPOCH", "1798848000");
  TTempDir Dir;
  const TPdfInfo Info = SearchablePdfInfo("/scans/Letter \xc3\xa9t\xc3\xa9.tif");
  JoinPdfPages(PagePdfs({101, 102}), Info, Dir / "a.pdf");
  JoinPdfPages(PagePdfs({101, 102}), SearchablePdfInfo("/scans/Letter \xc3\xa9t\xc3\xa9.tif"),
               Dir / "b.pdf");
  const std::string Joined = ReadText(Dir / "a.pdf");
  EXPECT_EQ(Joined, ReadText(Dir / "b.pdf"));
  EXPECT_EQ(PdfInfoValue(Joined, "/Title"), "Letter \xc3\xa9t\xc3\xa9.tif");
  EXPECT_EQ(PdfInfoValue(Joined, "/Producer").rfind("Vellora ", 0), 0u);
  EXPECT_EQ(PdfInfoValue(Joined, "/CreationDate"), "D:20270102000000Z");
}

TEST(PageJoinTest, HocrPagesBecomeOneDocumentWithUniqueIds) {
  TTempDir Dir;
  JoinHocrPages({PageHocr("first"), PageHocr("second"), PageHocr("third")}, Dir / "out.hocr");
  const std::string Joined = ReadText(Dir / "out.hocr");
  EXPECT_EQ(Occurrences(Joined, "<html>"), 1u);
  EXPECT_EQ(Occurrences(Joined, "<body>"), 1u);
  EXPECT_EQ(Occurrences(Joined, "</html>"), 1u);
  EXPECT_EQ(Occurrences(Joined, "class='ocr_page'"), 3u);
  const size_t First = Joined.find("first"), Second = Joined.find("second"),
               Third = Joined.find("third");
  EXPECT_LT(First, Second);
  EXPECT_LT(Second, Third);
  for (const char* Id : {"id='page_1'", "id='page_2'", "id='page_3'", "id='line_2_1'",
                         "id='word_3_1'", "id=\"p1_special\"", "id=\"p3_special\""})
    EXPECT_EQ(Occurrences(Joined, Id), 1u) << Id;
  EXPECT_LT(Joined.find("id='page_2'"), Second);
  EXPECT_GT(Joined.find("id='page_2'"), First);
}

// The engine names its input and page 0 on every page it reads alone.
TEST(PageJoinTest, APagesHocrNamesTheDocumentAndItsPageIndex) {
  const struct {
    const char* Name;
    std::string Tag, Expected;
  } Cases[] = {
      {"as the engine writes it",
       "<div class='ocr_page' id='page_1' title='image \"input.bmp\"; bbox 0 0 160 120; "
       "ppageno 0; scan_res 70 70'>",
       "<div class='ocr_page' id='page_1' title='image \"/docs/Tom&#39;s \\\"scan;\\\" "
       "&lt;1&gt; &amp; co.tif\"; bbox 0 0 160 120; ppageno 4; scan_res 70 70'>"},
      {"double-quoted title, a ';' in a quoted name",
       "<div class=\"ocr_page\" title=\"image &quot;a;b.bmp&quot;; bbox 0 0 9 9; x_x &#233;\">",
       "<div class=\"ocr_page\" title=\"image &quot;/docs/Tom's \\&quot;scan;\\&quot; &lt;1&gt; "
       "&amp; co.tif&quot;; bbox 0 0 9 9; x_x &#233;; ppageno 4\">"},
  };
  const std::string Document = "/docs/Tom's \"scan;\" <1> & co.tif";
  for (const auto& Case : Cases) {
    const std::string Page = "<html><body>\n" + Case.Tag + "<span title='bbox 1 1 2 2'>a</span>" +
                             "</div>\n</body></html>";
    const std::string Named = HocrOfDocumentPage(Page, Document, 4);
    EXPECT_EQ(Named.substr(Named.find('<', 13), Case.Expected.size()), Case.Expected) << Case.Name;
    EXPECT_NE(Named.find("<span title='bbox 1 1 2 2'>a</span>"), std::string::npos) << Case.Name;
  }
  EXPECT_EQ(HocrOfDocumentPage("no page here", Document, 1), "no page here");
}

} // namespace
} // namespace vellora
