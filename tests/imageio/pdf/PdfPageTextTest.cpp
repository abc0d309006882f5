// The text a PDF page already carries, told by the renderer beside the test.

#include "imageio/pdf/PdfPageText.h"

#include "tests/imageio/ImageTestSupport.h"
#include "tests/imageio/pdf/PdfToolSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using pdftest::Quoted;

// Two columns of two lines on the first page, one line on the second.
const char* TwoPages =
    "/Helvetica findfont 12 scalefont setfont "
    "20 170 moveto (Left one) show 170 170 moveto (Right one) show "
    "20 150 moveto (Left two) show 170 150 moveto (Right two) show showpage "
    "/Helvetica findfont 12 scalefont setfont 20 100 moveto (Second page) show showpage";

// Each test makes its own two-page PDF of 300 x 200 points in SetUp and reads it through Text;
// without Ghostscript the tests are skipped, not failed. TearDown runs after a skip too, when
// there is no file to remove.
class PdfPageText : public ::testing::Test {
protected:
  void SetUp() override {
    if (!pdftest::ToolInstalled("gs")) GTEST_SKIP() << "ghostscript makes these pages";
    const pdftest::TToolRun Run =
        pdftest::RunTool("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dFIXEDMEDIA "
                         "-dDEVICEWIDTHPOINTS=300 -dDEVICEHEIGHTPOINTS=200 -sOutputFile=" +
                         Quoted(File) + " -c " + Quoted(TwoPages));
    ASSERT_EQ(Run.Status, 0) << Run.Output;
  }
  void TearDown() override { fs::remove(File); }

  // Page counts from 1. The file is opened anew on each call, so no read depends on where an
  // earlier one left the stream.
  std::optional<std::string> Text(int Page, std::string& Reason) {
    TFileStream Stream(File.string(), TFileMode::Read);
    return ReadPdfPageText(Stream, Page, Reason);
  }

  const fs::path File = imagetest::TempFile("page-text.pdf");
};

// Text with each run of spaces made one.
std::string Squeezed(const std::string& Text) {
  // Newlines and form feeds stay as they are, so the expected strings still check where lines and
  // pages end.
  std::string Out;
  for (char C : Text)
    if (C != ' ' || Out.empty() || Out.back() != ' ') Out += C;
  return Out;
}

TEST_F(PdfPageText, APageTellsItsLinesInOrderItsColumnsSideBySideEndedAsAPage) {
  std::string Reason;
  const std::optional<std::string> First = Text(1, Reason);
  ASSERT_TRUE(First) << Reason;
  EXPECT_EQ(Squeezed(*First), "Left one Right one\nLeft two Right two\n\f");
  // Taking the start of the second line from an offset in the whole text leaves a column. The
  // unsqueezed text is used because its padding is what lines the columns up.
  const size_t SecondLine = First->find('\n') + 1;
  EXPECT_EQ(First->find("Right one"), First->find("Right two") - SecondLine)
      << "the columns stay one above the other: " << *First;
  EXPECT_EQ(Text(2, Reason), "Second page\n\f");
}

TEST_F(PdfPageText, APageBeyondTheDocumentOrAFileThatIsNoPdfIsAReason) {
  std::string Reason;
  EXPECT_FALSE(Text(3, Reason));
  EXPECT_EQ(Reason, "the PDF has 2 pages, no page 3");
  // The header is right but no objects follow, so the read fails on the document itself, before
  // any page number matters.
  const std::string NoPdf = "%PDF-1.4 and nothing a PDF holds";
  TMemoryStream Stream(std::vector<uint8_t>(NoPdf.begin(), NoPdf.end()));
  EXPECT_FALSE(ReadPdfPageText(Stream, 1, Reason));
  EXPECT_EQ(Reason, "the PDF cannot be read");
}

} // namespace
} // namespace vellora
