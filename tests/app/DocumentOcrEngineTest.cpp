// vellora-cli ocr --all-pages with the real engine on a 12-page A4 300 dpi
// Group 4 document of known text: every page's words in order, and a
// searchable PDF of 12 pages whose text layer holds them.

#include "app/tools/TextDocument.h"
#include "tests/ocr/OcrTestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace vellora {
namespace {

// Runs the command line program on a generated document, then compares the words it prints, and
// those pdftotext finds in its PDF, with the known text page by page. The test is skipped when
// there is no engine folder.
constexpr int Pages = 12;

// A form feed starts a new part, so "a\fb" gives two parts and a closing form feed adds an empty
// last one.
std::vector<std::string> SplitPages(const std::string& Text) {
  std::vector<std::string> Parts(1);
  for (char C : Text)
    if (C == '\f')
      Parts.emplace_back();
    else
      Parts.back() += C;
  return Parts;
}

// Gives the exit code, or -1 when the shell did not exit normally.
int Shell(const std::string& Command) {
  const int Status = std::system(Command.c_str());
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

TEST(DocumentOcrEngineTest, EveryPageIsReadInOrderIntoTextAndASearchablePdf) {
  if (!Exists(std::string(VELLORA_ENGINE_DIR) + "/tesseract"))
    GTEST_SKIP() << "no engine folder beside the programs";
  TTempDir Dir;
  const std::vector<std::string> Expected = TextDocumentPages(Pages);
  WriteTextDocument(Dir / "doc.tif", Expected);

  ASSERT_EQ(Shell("TEMP='" + Dir.Path() + "' '" + VELLORA_CLI + "' ocr '" + (Dir / "doc.tif") +
                  "' --all-pages --pdf '" + (Dir / "out.pdf") + "' >'" + (Dir / "out.txt") +
                  "' 2>'" + (Dir / "err") + "'"),
            0)
      << ReadText(Dir / "err");
  const std::vector<std::string> Read = SplitPages(ReadText(Dir / "out.txt"));
  ASSERT_EQ(Read.size(), size_t(Pages));
  for (int Page = 0; Page < Pages; ++Page)
    EXPECT_GE(PercentWordsFound(Expected[Page], Read[Page]), 95.0) << "page " << Page + 1;

  ASSERT_EQ(Shell("pdfinfo '" + (Dir / "out.pdf") + "' >'" + (Dir / "info") + "'"), 0);
  const std::string Info = ReadText(Dir / "info");
  // pdfinfo pads its labels to a column; the newline keeps a count such as 120 from matching.
  EXPECT_NE(Info.find("Pages:" + std::string(11, ' ') + "12\n"), std::string::npos) << Info;
  ASSERT_EQ(Shell("pdftotext '" + (Dir / "out.pdf") + "' '" + (Dir / "pdf.txt") + "'"), 0);
  const std::vector<std::string> Layer = SplitPages(ReadText(Dir / "pdf.txt"));
  // pdftotext ends each page with a form feed, which leaves an extra empty part after the twelfth.
  ASSERT_GE(Layer.size(), size_t(Pages));
  for (int Page = 0; Page < Pages; ++Page)
    EXPECT_GE(PercentWordsFound(Expected[Page], Layer[Page]), 95.0) << "page " << Page + 1;
}

} // namespace
} // namespace vellora
