/*
 * Runs the command-line program as a child process and checks its exit status and what it prints.
 * Run quotes the arguments for the shell, sends both output streams to files in the test's folder
 * and hands everything back as a TRun, whose error text ReasonFor takes apart. The expected
 * statuses are 0 for success, 1 for a file that cannot be handled and 2 for a wrong command line.
 * Tests that need sample images ask Suite for them and leave out those checks when they are
 * absent. Files last until the end of a test, so the output of one run can be the input of the
 * next.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Status stays -1 when the command did not end by itself, a value that no test expects.
struct TRun {
  int Status = -1;
  std::string Out, Err;
};

// Binary mode keeps every byte as written. A file that cannot be opened gives an empty string, not
// an error.
std::string Slurp(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Makes one shell word of Text. Nothing is special between single quotes except the quote itself,
// so each one closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& Text) {
  std::string Out = "'";
  for (char C : Text) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

// The reason after "vellora-cli: Path: " on the one line of Err, or "" when Err is not that line.
std::string ReasonFor(const std::string& Err, const std::string& Path) {
  const std::string Prefix = "vellora-cli: " + Path + ": ";
  // Past this line Err begins with Prefix and ends in a newline. Prefix ends in a blank, so Err is
  // at least one character longer and the subtraction below cannot wrap round.
  if (Err.compare(0, Prefix.size(), Prefix) != 0 || Err.empty() || Err.back() != '\n') return {};
  std::string Reason = Err.substr(Prefix.size(), Err.size() - Prefix.size() - 1);
  // The final newline is already cut off, so another one means Err had more than one line, and the
  // answer is then empty.
  return Reason.find('\n') == std::string::npos ? Reason : std::string();
}

// The facade's last resort when a codec stops without saying why.
bool IsFallback(const std::string& Reason) {
  // Tests whether Reason ends in one of the two phrases. The length is compared first because a
  // shorter Reason would make the unsigned subtraction wrap round.
  for (const char* Ending : {"could not be read", "could not be written"})
    if (Reason.size() >= std::strlen(Ending) &&
        Reason.compare(Reason.size() - std::strlen(Ending), std::string::npos, Ending) == 0)
      return true;
  return false;
}

class CliTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time apart. Tests within one process
    // share the name, so TearDown has to remove the folder for the next test to start with an
    // empty one.
    Folder = fs::temp_directory_path() / ("vellora-cli-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
  }
  void TearDown() override { fs::remove_all(Folder); }

  // Runs the program once and waits for it. The stdout and stderr files are overwritten by each
  // run, so their text is read into the result before returning.
  TRun Run(const std::vector<std::string>& Args) {
    std::string Command = Quoted(VELLORA_CLI);
    for (const auto& Arg : Args) Command += " " + Quoted(Arg);
    fs::path Out = Folder / "stdout", Err = Folder / "stderr";
    Command += " >" + Quoted(Out.string()) + " 2>" + Quoted(Err.string());
    TRun Result;
    int Raw = std::system(Command.c_str());
    // std::system returns a wait status, not the exit code: the code has to be taken out, and only
    // if the shell exited normally.
    Result.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
    Result.Out = Slurp(Out);
    Result.Err = Slurp(Err);
    return Result;
  }

  // Returns the full path of a sample file or folder, or an empty string when it does not exist.
  // Callers must test for that before using it.
  std::string Suite(const std::string& Name) {
    std::string Path = std::string(VELLORA_TESTDATA_DIR) + "/" + Name;
    return fs::exists(Path) ? Path : std::string();
  }
  std::string PathOf(const std::string& Name) const { return (Folder / Name).string(); }

  fs::path Folder;
};

TEST_F(CliTest, WrongCommandLinesExitWithTwoAndHelpWithZero) {
  // Each row is wrong in its own way: no command, an unknown one, a missing file name, a value out
  // of range, an option without its value, or an option the command does not take. The named files
  // need not exist, as the status must be 2 and not the 1 of a failed file.
  struct {
    std::vector<std::string> Args;
    int Status;
  } Cases[] = {
      {{}, 2},
      {{"rotate", "a.bmp"}, 2},
      {{"info"}, 2},
      {{"convert", "a.bmp"}, 2},
      {{"convert", "a.bmp", "b.bmp", "--bits", "3"}, 2},
      {{"convert", "a.bmp", "b.bmp", "--page", "0"}, 2},
      {{"convert", "a.bmp", "b.bmp", "--samples"}, 2},
      {{"convert", "a.bmp", "b.bmp", "--compression", "2"}, 2},
      {{"info", "a.bmp", "--bits", "1"}, 2},
      {{"--help"}, 0},
  };
  for (const auto& Case : Cases) {
    TRun Result = Run(Case.Args);
    std::string Shown = Case.Args.empty() ? "(none)" : Case.Args[0];
    EXPECT_EQ(Result.Status, Case.Status) << Shown << " " << Result.Err;
    // Both streams are searched together, so the test does not fix which one carries the usage
    // text.
    EXPECT_NE((Result.Out + Result.Err).find("usage:"), std::string::npos) << Shown;
  }
}

TEST_F(CliTest, InfoPrintsOneKeyPerLine) {
  std::string Bmp = Suite("bmpsuite/g/rgb24.bmp");
  if (Bmp.empty()) GTEST_SKIP() << "bmpsuite missing";
  TRun Result = Run({"info", Bmp});
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  // The whole output is compared, so a new key, another order or a changed name breaks this test.
  EXPECT_EQ(Result.Out, "format: 5\n"
                        "format-name: Windows Bitmap\n"
                        "width: 127\n"
                        "height: 64\n"
                        "bits-per-sample: 8\n"
                        "samples-per-pixel: 3\n"
                        "dpi: 72x72\n"
                        "pages: 1\n");
}

TEST_F(CliTest, InfoOfATiffCountsPagesAndNamesCompression) {
  std::string Tiff = Suite("libtiff/test_two_ifds.tif");
  if (Tiff.empty()) GTEST_SKIP() << "libtiff suite missing";
  TRun Result = Run({"info", Tiff, "--page", "2"});
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  // The newline is part of the pattern: without it "format: 1" would also match a code such as 18.
  EXPECT_NE(Result.Out.find("format: 1\n"), std::string::npos) << Result.Out;
  EXPECT_NE(Result.Out.find("pages: 2\n"), std::string::npos) << Result.Out;
  EXPECT_NE(Result.Out.find("compression: 0\n"), std::string::npos) << Result.Out;
  EXPECT_NE(Result.Out.find("photometric: 1\n"), std::string::npos) << Result.Out;

  // The file has two pages, so page 3 is the first beyond the end. That is a failure of the file,
  // status 1, not of the command line.
  TRun Beyond = Run({"info", Tiff, "--page", "3"});
  EXPECT_EQ(Beyond.Status, 1);
  EXPECT_NE(Beyond.Err.find(Tiff), std::string::npos) << Beyond.Err;
}

TEST_F(CliTest, FailuresExitWithOneAndNameTheFileAndTheReason) {
  std::string Text = PathOf("notes.txt");
  std::ofstream(Text) << "not an image\n";
  std::string Missing = PathOf("missing.bmp");
  // A folder with an image's extension, so the name alone does not give it away. This local hides
  // the fixture's Folder, but PathOf still uses the fixture's.
  std::string Folder = PathOf("pages.bmp");
  fs::create_directories(Folder);
  std::string Bmp = Suite("bmpsuite/g/pal1.bmp");
  // Named is the path the message must begin with. The same text file gets two reasons: info
  // reports that no reader recognises it, while convert and ocr report that .txt has no reader.
  struct {
    std::vector<std::string> Args;
    std::string Named, Reason;
  } Cases[] = {
      {{"info", Missing}, Missing, "No such file or directory"},
      {{"info", Folder}, Folder, "is a folder"},
      {{"info", Text}, Text, "no reader recognises this file"},
      {{"convert", Missing, PathOf("out.bmp")}, Missing, "No such file or directory"},
      {{"convert", Folder, PathOf("out.bmp")}, Folder, "is a folder"},
      {{"convert", Text, PathOf("out.bmp")}, Text, "no reader for .txt files"},
      {{"ocr", Missing}, Missing, "No such file or directory"},
      {{"ocr", Text}, Text, "no reader for .txt files"},
  };
  for (const auto& Case : Cases) {
    TRun Result = Run(Case.Args);
    EXPECT_EQ(Result.Status, 1) << Case.Args[0] << " " << Case.Args[1];
    EXPECT_EQ(ReasonFor(Result.Err, Case.Named), Case.Reason) << Result.Err;
  }
  // The checks above needed no sample files and have already run, so the test just ends here and
  // is not marked as skipped.
  if (Bmp.empty()) return;
  std::string NoWriter = PathOf("out.wmf");
  TRun Result = Run({"convert", Bmp, NoWriter});
  EXPECT_EQ(Result.Status, 1);
  // Here the output is at fault, so the message must name NoWriter and not the input.
  EXPECT_EQ(ReasonFor(Result.Err, NoWriter), "no writer for .wmf files") << Result.Err;
}

// Files the suites ship broken (PngSuite names them with a leading "x"), the
// suites of hostile and odd files, and files whose codec is not in this
// build: whatever fails says something specific about the file.
TEST_F(CliTest, EveryFileThatFailsToLoadSaysWhy) {
  const struct {
    const char* Folder;
    const char* Prefix;
  } Suites[] = {{"bmpsuite/b", ""}, {"bmpsuite/q", ""}, {"pngsuite/png", "x"}, {"libtiff", ""},
                {"ico", ""},        {"pcx", ""},        {"pillow", ""}};
  int Failures = 0;
  for (const auto& [Name, Prefix] : Suites) {
    std::string Folder = Suite(Name);
    if (Folder.empty()) continue;
    for (const auto& Entry : fs::directory_iterator(Folder)) {
      std::string Extension = Entry.path().extension().string();
      if (!Entry.is_regular_file() || Extension == ".md" || Extension == ".txt") continue;
      // rfind with position 0 can match only at the start, so this is a test for the prefix. An
      // empty prefix matches every name.
      if (Entry.path().filename().string().rfind(Prefix, 0) != 0) continue;
      std::string File = Entry.path().string();
      TRun Result = Run({"convert", File, PathOf("out.bmp")});
      // A file that converts is no failure of this test: it checks only how failures are reported,
      // not which files must fail.
      if (Result.Status == 0) continue;
      ++Failures;
      EXPECT_EQ(Result.Status, 1) << File;
      std::string Reason = ReasonFor(Result.Err, File);
      EXPECT_FALSE(Reason.empty()) << Result.Err;
      EXPECT_FALSE(IsFallback(Reason)) << Result.Err;
    }
  }
  // Without a single failure nothing was checked, so the test reports itself as skipped, not
  // passed.
  if (Failures == 0) GTEST_SKIP() << "no test suites here";
}

TEST_F(CliTest, FormatsListsEveryFormatOnceWithWhatThisBuildDoes) {
  TRun Result = Run({"formats"});
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  EXPECT_NE(Result.Out.find("1\tTIFF Bitmap\t.tif .tiff .fax .g3n .g3f\tread, write\n"),
            std::string::npos)
      << Result.Out;
  EXPECT_NE(Result.Out.find("5\tWindows Bitmap\t.bmp .dib .rle\tread, write\n"), std::string::npos)
      << Result.Out;
  // The pattern stops before the last column, which leaves open what this build can do with PDF.
  EXPECT_NE(Result.Out.find("18\tAdobe PDF\t.pdf\t"), std::string::npos) << Result.Out;
  std::istringstream Lines(Result.Out);
  std::vector<std::string> Codes;
  for (std::string Line; std::getline(Lines, Line);) {
    // Three tabs make four columns: code, name, extensions and abilities. The code is the text
    // before the first tab.
    EXPECT_EQ(std::count(Line.begin(), Line.end(), '\t'), 3) << Line;
    Codes.push_back(Line.substr(0, Line.find('\t')));
  }
  EXPECT_EQ(Codes.size(), 18u) << Result.Out;
  // A set drops repeated codes, so equal sizes mean that no code was listed twice.
  EXPECT_EQ(std::set<std::string>(Codes.begin(), Codes.end()).size(), Codes.size());
}

// Files that open but hold no page a reader can decode: every command fails,
// and ocr does not even prepare the engine.
TEST_F(CliTest, AFileWithoutAReadablePageFailsEveryCommand) {
  // The length is given because the literal holds zero bytes, at the first of which a plain
  // conversion would stop. The 54 bytes here and the 16 zeros added make a file of 70.
  const std::string BmpOfWidthZero =
      std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0"
                  "\x28\0\0\0\0\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0"
                  "\x10\0\0\0\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0",
                  54) +
      std::string(16, '\0');
  const struct {
    const char* Name;
    std::string Bytes;
  } Files[] = {
      {"first-ifd-at-zero.tif", std::string("II*\0\0\0\0\0", 8)},
      {"first-ifd-past-end.tif", std::string("II*\0\xa0\x86\x01\0", 8)},
      {"width-zero.bmp", BmpOfWidthZero},
  };
  const std::string Temp = PathOf("temp");
  fs::create_directories(Temp);
  // The value is copied before setenv, which may make the pointer from getenv invalid. An unset
  // TEMP and an empty one both become "" and are unset again at the end.
  const std::string OldTemp = std::getenv("TEMP") ? std::getenv("TEMP") : "";
  // Programs started by Run inherit this variable, so whatever they put under TEMP lands in a
  // folder that started empty.
  setenv("TEMP", Temp.c_str(), 1);
  for (const auto& File : Files) {
    const std::string Path = PathOf(File.Name);
    std::ofstream(Path, std::ios::binary) << File.Bytes;
    const std::vector<std::string> Commands[] = {
        {"info", Path}, {"convert", Path, PathOf("out.bmp")}, {"ocr", Path}};
    for (const auto& Command : Commands) {
      TRun Result = Run(Command);
      // The checks in this loop are EXPECT, not ASSERT: a fatal one would leave the function
      // before TEMP is put back.
      EXPECT_EQ(Result.Status, 1) << Command[0] << " " << File.Name << ": " << Result.Err;
      std::string Reason = ReasonFor(Result.Err, Path);
      EXPECT_FALSE(Reason.empty()) << Command[0] << ": " << Result.Err;
      EXPECT_FALSE(IsFallback(Reason)) << Command[0] << ": " << Result.Err;
      EXPECT_TRUE(Result.Out.empty()) << Command[0] << " " << File.Name;
    }
  }
  EXPECT_FALSE(fs::exists(Temp + "/Orvik")) << "ocr prepared the engine for a file it cannot read";
  if (OldTemp.empty())
    unsetenv("TEMP");
  else
    setenv("TEMP", OldTemp.c_str(), 1);
}

TEST_F(CliTest, ConvertWritesTheRequestedDepth) {
  std::string Bmp = Suite("bmpsuite/g/rgb24.bmp");
  if (Bmp.empty()) GTEST_SKIP() << "bmpsuite missing";
  // Without options the source's depth is kept, 8 bits and 3 samples; the other rows ask for one
  // sample of 1 and of 8 bits. Info on the written file then tells what really arrived there.
  struct {
    std::vector<std::string> Options;
    std::string Bits, Samples;
  } Cases[] = {
      {{}, "8", "3"},
      {{"--bits", "1", "--samples", "1"}, "1", "1"},
      {{"--bits", "8", "--samples", "1", "--compression", "1"}, "8", "1"},
  };
  for (const auto& Case : Cases) {
    std::string Out = PathOf("converted.bmp");
    std::vector<std::string> Args = {"convert", Bmp, Out};
    Args.insert(Args.end(), Case.Options.begin(), Case.Options.end());
    TRun Converted = Run(Args);
    ASSERT_EQ(Converted.Status, 0) << Converted.Err;
    TRun Info = Run({"info", Out});
    ASSERT_EQ(Info.Status, 0) << Info.Err;
    // A change of depth must not change the size of the image.
    EXPECT_NE(Info.Out.find("width: 127\nheight: 64\n"), std::string::npos) << Info.Out;
    EXPECT_NE(Info.Out.find("bits-per-sample: " + Case.Bits + "\n"), std::string::npos) << Info.Out;
    EXPECT_NE(Info.Out.find("samples-per-pixel: " + Case.Samples + "\n"), std::string::npos)
        << Info.Out;
  }
}

TEST_F(CliTest, ConvertWritesJpegTiffPagesAtTheGivenQuality) {
  std::string Bmp = Suite("bmpsuite/g/rgb24.bmp");
  if (Bmp.empty()) GTEST_SKIP() << "bmpsuite missing";
  std::uintmax_t Sizes[2] = {};
  const char* Qualities[2] = {"20", "95"};
  // The same image is written twice with only the quality changed, so the difference in file size
  // must come from that option.
  for (int I = 0; I < 2; ++I) {
    std::string Out = PathOf(std::string("jpeg") + Qualities[I] + ".tif");
    TRun Converted = Run({"convert", Bmp, Out, "--compression", "7", "--quality", Qualities[I]});
    ASSERT_EQ(Converted.Status, 0) << Converted.Err;
    TRun Info = Run({"info", Out});
    EXPECT_NE(Info.Out.find("compression: 7\nphotometric: 6\n"), std::string::npos) << Info.Out;
    Sizes[I] = fs::file_size(Out);
  }
  // The lower quality must give the smaller file. Equal sizes would mean that the option never
  // reached the encoder.
  EXPECT_LT(Sizes[0], Sizes[1]);
}

TEST_F(CliTest, ConvertFallsBackToTheContentWhenTheExtensionLies) {
  std::string Bmp = Suite("bmpsuite/g/pal1.bmp");
  if (Bmp.empty()) GTEST_SKIP() << "bmpsuite missing";
  std::string Lying = PathOf("really-a-bitmap.tif");
  // A bitmap under a .tif name: the reader chosen by extension cannot take it, so the conversion
  // succeeds only if the content is then looked at.
  fs::copy_file(Bmp, Lying);
  std::string Out = PathOf("page.tif");
  TRun Result = Run({"convert", Lying, Out, "--compression", "4"});
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  TRun Info = Run({"info", Out});
  ASSERT_EQ(Info.Status, 0) << Info.Err;
  EXPECT_NE(Info.Out.find("format: 1\n"), std::string::npos) << Info.Out;
  EXPECT_NE(Info.Out.find("compression: 4\n"), std::string::npos) << Info.Out;

  std::string Back = PathOf("back.bmp");
  // The file written above holds one page, so page 1 converts and page 2 must fail, naming Out as
  // the file at fault.
  TRun Page = Run({"convert", Out, Back, "--page", "1"});
  EXPECT_EQ(Page.Status, 0) << Page.Err;
  TRun Beyond = Run({"convert", Out, Back, "--page", "2"});
  EXPECT_EQ(Beyond.Status, 1);
  EXPECT_NE(Beyond.Err.find(Out), std::string::npos) << Beyond.Err;
}

} // namespace
