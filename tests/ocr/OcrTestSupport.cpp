/*
 * Gives tests scratch folders, scoped environment variables, small TIFF and text files, and a
 * score for recognised text. The two classes act in their constructors and undo it in their
 * destructors, so several in one scope unwind in reverse order. The functions keep no state
 * between calls.
 */
#include "tests/ocr/OcrTestSupport.h"

#include "imageio/lzw/TiffLzw.h"
#include "imageio/tiff/TiffWriter.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace vellora {

TTempDir::TTempDir() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "vellora-app-XXXXXX").string();
  if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = Pattern;
}

TTempDir::~TTempDir() {
  std::error_code Ignored;
  // A folder without its owner's rights could not be emptied, so they are added back first. Errors
  // go into Ignored because a destructor must not throw.
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, Ignored);
  std::filesystem::remove_all(FPath, Ignored);
}

TEnvScope::TEnvScope(const char* Name, const char* Value) : FName(Name) {
  const char* Old = std::getenv(Name);
  // Kept apart from FOld, so that a variable that was set but empty becomes empty again instead of
  // being removed.
  FHad = Old != nullptr;
  if (FHad) FOld = Old;
  if (Value)
    setenv(Name, Value, 1);
  else
    unsetenv(Name);
}

TEnvScope::~TEnvScope() {
  if (FHad)
    setenv(FName.c_str(), FOld.c_str(), 1);
  else
    unsetenv(FName.c_str());
}

void WritePagesTiff(const std::string& File, int Pages, int Compression) {
  for (int Index = 0; Index < Pages; ++Index) {
    TRasterBitmap Page;
    Page.Allocate(160 + 8 * Index, 120, pf1bw);
    Page.Fill(1.0);
    Page.FillRect(10, 10, 20 + 10 * Index, 30, 0.0);
    TIOParams Params;
    Params.TiffCompression = uint8_t(Compression);
    Params.TiffLzwCompress = TiffLzwEncode;
    Params.BitsPerSample = 1;
    Params.SamplesPerPixel = 1;
    Params.TiffImageIndex = Index;
    bool Aborting = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborting;
    // The first page creates the file; later ones reopen it without truncating, so that WriteTiff
    // can add to it.
    TFileStream Stream(File, Index == 0 ? TFileMode::Create : TFileMode::ReadWrite);
    if (WriteTiff(Stream, Index > 0, &Page, Progress, Params) != Index + 1 || Aborting)
      throw std::runtime_error("test TIFF not written");
  }
}

void WriteText(const std::string& File, const std::string& Text, bool Executable) {
  std::ofstream(File, std::ios::binary) << Text;
  if (Executable) chmod(File.c_str(), 0755);
}

std::string ReadText(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  std::stringstream Content;
  Content << In.rdbuf();
  return Content.str();
}

bool Exists(const std::string& Path) {
  struct stat Info;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(Path.c_str(), &Info) == 0;
}

static std::vector<std::string> Words(const std::string& Text) {
  std::istringstream In(Text);
  std::vector<std::string> Result;
  for (std::string Word; In >> Word;) Result.push_back(Word);
  return Result;
}

// Longest common subsequence of the two word lists: words in order, each used once.
double PercentWordsFound(const std::string& Expected, const std::string& Actual) {
  const std::vector<std::string> E = Words(Expected), A = Words(Actual);
  if (E.empty()) return 100.0;
  std::vector<int> Row(A.size() + 1, 0), Prev(A.size() + 1, 0);
  for (size_t I = 1; I <= E.size(); ++I) {
    // Two rows of the table are enough, and column 0 stays 0 in both. For "a b c" expected and "a
    // c b" found the last row is 0 1 2 2, which gives 66.7 percent.
    std::swap(Row, Prev);
    for (size_t J = 1; J <= A.size(); ++J)
      Row[J] = E[I - 1] == A[J - 1] ? Prev[J - 1] + 1 : std::max(Prev[J], Row[J - 1]);
  }
  return 100.0 * Row[A.size()] / double(E.size());
}

} // namespace vellora
