// One notion of a document's pages: for every file of the public suites, the
// window (through the image layer's calls it makes), OCR All Pages and
// vellora-cli info give the same page count, and a file the window cannot
// show is one vellora-cli cannot describe either.

#include "imageio/ImageIO.h"
#include "imageio/Startup.h"
#include "ocr/DocumentOcr.h"
#include "platform/FileError.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/wait.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& Text) {
  std::string Out = "'";
  for (char C : Text) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

// The "pages: N" that vellora-cli info prints for File; 0 when info fails.
int PagesByInfo(const std::string& File) {
  const std::string Command = Quoted(VELLORA_CLI) + " info " + Quoted(File) + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(Command.c_str(), "r"), pclose);
  if (!Pipe) return -1;
  std::string Out;
  char Buffer[4096];
  for (size_t Got; (Got = fread(Buffer, 1, sizeof(Buffer), Pipe.get())) > 0;)
    Out.append(Buffer, Got);
  const int Status = pclose(Pipe.release());
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) return 0;
  const size_t At = Out.find("\npages: ");
  return At == std::string::npos ? -1 : std::stoi(Out.substr(At + 8));
}

// What the window makes of File: its page count and whether its first page shows.
struct TWindowView {
  int Pages = 0;
  bool Shown = false;
};

TWindowView AsTheWindowOpens(const std::string& File) {
  TWindowView View;
  try {
    TImageIO Reader;
    View.Pages = Reader.ReadDocumentParams(File, 1);
    Reader.LoadDocumentPage(File, 1);
    View.Shown = !Reader.Aborting && Reader.Bitmap()->HasPixels();
  } catch (const EFileError&) {
  }
  return View;
}

bool DescribedByHeader(const std::string& File) {
  TImageIO IO;
  const TCodecInfo* Row = FindCodec(IO.DetectFileFormat(File, false));
  return Row && Row->DescribedByHeader;
}

TEST(DocumentPages, TheWindowOcrAllPagesAndInfoCountAlike) {
  StartImageIO();
  const fs::path Suites = VELLORA_TESTDATA_DIR;
  if (!fs::is_directory(Suites)) GTEST_SKIP() << Suites;
  int Files = 0, SeveralPages = 0;
  for (const auto& Entry : fs::recursive_directory_iterator(Suites)) {
    const std::string Extension = Entry.path().extension().string();
    if (!Entry.is_regular_file() || Extension == ".md" || Extension == ".txt" || Extension.empty())
      continue;
    const std::string File = Entry.path().string();
    ++Files;
    const TWindowView Window = AsTheWindowOpens(File);
    const TDocumentPages Ocr = CountDocumentPages(File);
    const int Info = PagesByInfo(File);
    EXPECT_EQ(Ocr.Count, Window.Pages) << File << ": " << Ocr.Error;
    if (Info > 0) {
      EXPECT_EQ(Info, Window.Pages) << File;
      EXPECT_TRUE(Window.Shown || DescribedByHeader(File)) << File;
    } else {
      EXPECT_EQ(Info, 0) << File << ": info printed no page count";
      EXPECT_FALSE(Window.Shown && Window.Pages > 0) << File << ": shown, but info fails";
    }
    if (Window.Pages > 1) ++SeveralPages;
  }
  EXPECT_GT(Files, 0);
  EXPECT_GT(SeveralPages, 0) << "the suites hold documents of several pages";
}

} // namespace
} // namespace vellora
