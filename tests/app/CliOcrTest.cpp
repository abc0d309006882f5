// vellora-cli ocr: the engine's text on standard output, the workstation's
// messages on standard error with exit status 1.

#include "tests/app/AppTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

namespace vellora {
namespace {

struct TCliResult {
  int Status;
  std::string Out, Err;
};

// Arguments reach the shell unquoted, so that one string can carry several words; the paths added
// here are quoted. Each run overwrites the same out and err files, which is why their content is
// read into the result at once.
TCliResult RunCli(const TTempDir& Dir, const std::string& Arguments,
                  const std::string& Program = VELLORA_CLI) {
  const std::string Command = std::string("TEMP='") + Dir.Path() + "' '" + Program + "' ocr " +
                              Arguments + " >'" + (Dir / "out") + "' 2>'" + (Dir / "err") + "'";
  const int Status = std::system(Command.c_str());
  // -1 marks a run that did not exit normally and cannot be confused with a real status, which is
  // 0 to 255.
  return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, ReadText(Dir / "out"),
          ReadText(Dir / "err")};
}

TEST(CliOcrTest, PrintsThePagesTextOrTheMessage) {
  if (!Exists(std::string(VELLORA_START_IMAGE))) GTEST_SKIP() << "no start image";
  TTempDir Dir;
  const TCliResult Read = RunCli(Dir, std::string(VELLORA_START_IMAGE) + " --page 3 -l eng");
  EXPECT_EQ(Read.Status, 0) << Read.Err;
  EXPECT_NE(Read.Out.find("Thank you for trying Vellora."), std::string::npos) << Read.Out;

  const TCliResult NoLanguage = RunCli(Dir, std::string(VELLORA_START_IMAGE) + " -l xyz");
  EXPECT_EQ(NoLanguage.Status, 1);
  EXPECT_TRUE(NoLanguage.Out.empty());
  EXPECT_NE(NoLanguage.Err.find("OCR Process Error - Language might not be installed"),
            std::string::npos);
}

TEST(CliOcrTest, WrongCommandLinesAreUsageErrors) {
  TTempDir Dir;
  // The test creates no doc.tif, so status 2 has to come from the arguments and not from reading a
  // page. The first two cases give the same conflict in both orders, and the last one lacks a
  // file.
  for (const char* Arguments :
       {"doc.tif --all-pages --page 2", "doc.tif --page 2 --all-pages", "doc.tif --jobs 2",
        "doc.tif --pdf out.pdf", "doc.tif --hocr out.hocr", "doc.tif --all-pages --jobs 0",
        "doc.tif --all-pages --jobs x", "doc.tif --all-pages --pdf", "--all-pages"}) {
    const TCliResult Run = RunCli(Dir, Arguments);
    EXPECT_EQ(Run.Status, 2) << Arguments;
    EXPECT_NE(Run.Err.find("--all-pages [--jobs N]"), std::string::npos) << Arguments;
  }
}

// The program copied beside a stand-in engine folder: page N of the test
// TIFF is 160 + 8(N - 1) pixels wide, and page 3 makes the engine fail.
class CliAllPagesTest : public testing::Test {
protected:
  // The copy sits in bin so that bin/ocr is the engine folder beside it. The language file is a
  // dummy that the script does not read.
  void SetUp() override {
    std::filesystem::create_directories(Dir / "bin/ocr/tessdata");
    std::filesystem::copy_file(VELLORA_CLI, Program);
    WriteText(Dir / "bin/ocr/tessdata/eng.traineddata", "eng");
    // The script takes the page number from the bitmap's width, the four bytes at offset 18: 176
    // pixels give (176 - 160) / 8 + 1 = 3, the failing page. Its PDF page is 100 + page wide, so
    // page 2 can be recognised later by its width of 102.
    WriteText(Dir / "bin/ocr/tesseract", R"~(#!/bin/sh
page=$(( ($(od -An -tu4 -j18 -N4 input.bmp) - 160) / 8 + 1 ))
[ $page = 3 ] && exit 3
printf 'text of page %d\n' $page > output.txt
printf '%%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 %d 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%%%EOF\n' $((100 + page)) > output.pdf
printf '<html><head></head><body><div class="ocr_page" id="page_1">%d</div></body></html>' $page > output.hocr
)~",
              true);
  }

  std::string Doc(int Pages) {
    const std::string File = Dir / ("doc" + std::to_string(Pages) + ".tif");
    WritePagesTiff(File, Pages);
    return File;
  }

  TTempDir Dir;
  // Uses Dir in its initializer, so it must stay declared after it.
  const std::string Program = Dir / "bin/vellora-cli";
};

TEST_F(CliAllPagesTest, PrintsEveryPageAndWritesThePdfAndHocr) {
  const std::string File = Doc(2);
  const TCliResult Run = RunCli(
      Dir, File + " --all-pages --pdf " + (Dir / "out.pdf") + " --hocr " + (Dir / "out.hocr"),
      Program);
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  // A form feed separates the pages and does not follow the last one.
  EXPECT_EQ(Run.Out, "text of page 1\n\ftext of page 2\n");
  EXPECT_EQ(Run.Err, "");
  // The engine writes the id page_1 for every page, so page_2 shows that joining the pages numbers
  // them anew.
  EXPECT_EQ(ReadText(Dir / "out.hocr"),
            "<html><head></head><body><div class=\"ocr_page\" id=\"page_1\">1</div>"
            "<div class=\"ocr_page\" id=\"page_2\">2</div></body></html>");
  EXPECT_NE(ReadText(Dir / "out.pdf").find("%PDF-"), std::string::npos);
}

// Standard error on a terminal (script(1) gives it one) shows the pages as they end.
TEST_F(CliAllPagesTest, ShowsProgressOnlyOnATerminal) {
  const std::string File = Doc(2);
  // Standard output goes to a file inside the command, leaving only standard error on the
  // terminal. The paths are in single quotes because the whole command is put in double quotes for
  // script.
  const std::string Command = "TEMP='" + Dir.Path() + "' '" + Program + "' ocr '" + File +
                              "' --all-pages > '" + (Dir / "text") + "'";
  // With -e, script passes on the command's exit status, so a failed run stops the test here.
  ASSERT_EQ(
      std::system(
          ("script -qec \"" + Command + "\" '" + (Dir / "terminal") + "' >/dev/null").c_str()),
      0);
  const std::string Terminal = ReadText(Dir / "terminal");
  // Each message starts with a carriage return and has no line feed, so the next one overwrites
  // it.
  EXPECT_NE(Terminal.find("\rPage 1 of 2\rPage 2 of 2"), std::string::npos) << Terminal;
  EXPECT_EQ(ReadText(Dir / "text"), "text of page 1\n\ftext of page 2\n");
}

TEST_F(CliAllPagesTest, NamesTheFailedPagesAndLeavesThemOut) {
  // The failing page lies in the middle and two jobs run side by side, so the checks below also
  // cover the order of the output.
  const std::string File = Doc(5);
  const TCliResult Run =
      RunCli(Dir, File + " --all-pages --jobs 2 --pdf " + (Dir / "out.pdf"), Program);
  EXPECT_EQ(Run.Status, 1);
  // The failed page leaves its place empty: the two adjacent form feeds keep pages 4 and 5 in
  // fourth and fifth position.
  EXPECT_EQ(Run.Out, "text of page 1\n\ftext of page 2\n\f\ftext of page 4\n\ftext of page 5\n");
  EXPECT_EQ(Run.Err, "vellora-cli: " + File + ": page 3: the OCR engine failed (exit status 3)\n" +
                         "vellora-cli: " + (Dir / "out.pdf") + ": written without page 3\n");
  // The pages that were read, in order: their width is 100 + the page number.
  const std::string Info = Dir / "info";
  // Asks for ten pages, more than the file can have, so that a surplus page would show up in the
  // widths.
  ASSERT_EQ(
      std::system(("pdfinfo -f 1 -l 10 '" + (Dir / "out.pdf") + "' > '" + Info + "'").c_str()), 0);
  std::string Widths;
  std::istringstream Lines(ReadText(Info));
  // Only lines beginning with "Page " count, as the file size line also contains " size: ".
  // Skipping those 7 characters leaves the width in front, and stoi stops after it: "101 x 200"
  // gives 101.
  for (std::string Line; std::getline(Lines, Line);)
    if (const size_t Size = Line.find(" size: "); Line.rfind("Page ", 0) == 0 && Size != Line.npos)
      Widths += std::to_string(std::stoi(Line.substr(Size + 7))) + " ";
  // 103 is absent, so page 3 was left out and not replaced by a blank page.
  EXPECT_EQ(Widths, "101 102 104 105 ");
}

} // namespace
} // namespace vellora
