// Every reader, every suite file and a few hostile ones, each loaded twice into
// stores that start out as different bytes: a load that succeeds must give the
// same pixels both times, or some pixel came from whatever the store held.

#include "ImageTestSupport.h"
#include "imageio/FormatTable.h"
#include "imageio/ImageIO.h"
#include "imageio/Startup.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellora {
namespace {

using namespace imagetest;
namespace fs = std::filesystem;

// The pages of a document this test reads at most, and the largest suite file it cuts short.
constexpr int PagesRead = 3;
constexpr uintmax_t LargestCutFile = 8 * 1024 * 1024;
// Small hostile files made for this table, one reader's fault each, and the
// fuzzers' seeds, named by the reader they feed.
const fs::path Fixtures = fs::path(VELLORA_FIXTURES_DIR) / "imageio";
const fs::path Seeds = fs::path(VELLORA_FIXTURES_DIR).parent_path().parent_path() / "fuzz/corpus";
const std::pair<const char*, const char*> SeedFolders[] = {
    {"fuzz_read_bmp", ".bmp"},          {"fuzz_read_gif", ".gif"},
    {"fuzz_read_icon", ".ico"},         {"fuzz_read_jpeg", ".jpg"},
    {"fuzz_read_jpeg2000", ".j2k"},     {"fuzz_read_pcx", ".pcx"},
    {"fuzz_read_png", ".png"},          {"fuzz_read_pnm", ".pxm"},
    {"fuzz_read_tga", ".tga"},          {"fuzz_read_tiff", ".tif"},
    {"fuzz_read_tiff_deflate", ".tif"}, {"fuzz_read_tiff_jpeg", ".tif"},
    {"fuzz_read_wbmp", ".wbmp"},        {"fuzz_read_pdf", ".pdf"},
};

struct TCase {
  std::string Name;
  fs::path File;
  bool Scratch = false;
};

struct TLoad {
  bool Loaded = false;
  int Pages = 1;
  std::vector<uint8_t> Pixels; // the bits each row's pixels fill, padding left out
  std::string Shape;
};

class TFreshStore {
public:
  explicit TFreshStore(int Byte) { FreshStoreByte() = Byte; }
  ~TFreshStore() { FreshStoreByte() = -1; }
  TFreshStore(const TFreshStore&) = delete;
  TFreshStore& operator=(const TFreshStore&) = delete;
};

void AppendPixels(const TRasterBitmap& B, std::vector<uint8_t>& Out) {
  const int64_t Bits = int64_t(B.Width()) * B.BitCount();
  for (int Y = 0; Y < B.Height(); ++Y) {
    const uint8_t* Row = B.Scanline(Y);
    Out.insert(Out.end(), Row, Row + Bits / 8);
    if (Bits % 8) Out.push_back(uint8_t(Row[Bits / 8] & (0xFF00 >> (Bits % 8))));
  }
}

TLoad LoadInto(const fs::path& File, int Page, int FillByte) {
  const TFreshStore Fill(FillByte);
  TImageIO IO;
  SelectPage(IO.Params, Page + 1);
  TLoad L;
  try {
    IO.LoadFile(File.string());
  } catch (const std::exception&) {
    return L;
  }
  TRasterBitmap& B = *IO.Bitmap();
  L.Pages = IO.Params.FileType == ftTiff ? IO.Params.TiffImageCount : IO.PagesInFile();
  L.Loaded = !IO.Aborting && B.HasPixels();
  if (!L.Loaded) return L;
  L.Shape = std::to_string(B.Width()) + "x" + std::to_string(B.Height()) + " format " +
            std::to_string(int(B.PixelFormat()));
  AppendPixels(B, L.Pixels);
  if (B.HasAlphaChannel()) AppendPixels(B.AlphaChannel(), L.Pixels);
  return L;
}

// Empty when both loads agree, else what differs.
std::string Difference(const TLoad& A, const TLoad& B) {
  if (A.Loaded != B.Loaded) return "loads in one store and fails in the other";
  if (A.Shape != B.Shape) return "gives " + A.Shape + " and " + B.Shape;
  if (A.Pixels.size() != B.Pixels.size()) return "has an alpha channel in one store only";
  const auto Where = std::mismatch(A.Pixels.begin(), A.Pixels.end(), B.Pixels.begin());
  if (Where.first == A.Pixels.end()) return {};
  return A.Shape + ": byte " + std::to_string(Where.first - A.Pixels.begin()) +
         " of the pixels is " + std::to_string(*Where.first) + " in one store and " +
         std::to_string(*Where.second) + " in the other";
}

bool IsImageFile(const fs::path& P) {
  const std::string Ext = P.extension().string();
  return Ext != ".md" && Ext != ".txt" && Ext != ".py";
}

// The files of the table; the cut copies are scratch files, removed with it.
class TCaseTable {
public:
  TCaseTable() {
    AddFolder(TestData, "", "");
    AddFolder(Fixtures, "fixtures/", "");
    for (const auto& [Folder, Extension] : SeedFolders)
      AddFolder(Seeds / Folder, std::string("seeds/") + Folder + "/", Extension);
  }
  ~TCaseTable() {
    for (const TCase& C : FCases)
      if (C.Scratch) fs::remove(C.File);
  }
  TCaseTable(const TCaseTable&) = delete;
  TCaseTable& operator=(const TCaseTable&) = delete;

  const std::vector<TCase>& Cases() const { return FCases; }

private:
  // Every file, and the smaller ones once more cut to a tenth, a half and
  // nine tenths; files without an extension are loaded as Extension.
  void AddFolder(const fs::path& Root, const std::string& Prefix, const std::string& Extension) {
    if (!fs::exists(Root)) return;
    for (const auto& E : fs::recursive_directory_iterator(Root)) {
      if (!E.is_regular_file() || !IsImageFile(E.path())) continue;
      const std::string Name = Prefix + fs::relative(E.path(), Root).string();
      const bool Named = E.path().has_extension();
      const std::vector<uint8_t> Bytes = FileBytes(E.path());
      if (Named)
        FCases.push_back({Name, E.path(), false});
      else
        AddCopy(Name, Extension, Bytes, 10);
      if (Bytes.size() < 64 || Bytes.size() > LargestCutFile) continue;
      for (int Tenths : {1, 5, 9}) AddCopy(Name, Named ? "" : Extension, Bytes, Tenths);
    }
  }
  void AddCopy(const std::string& Name, const std::string& Extension,
               const std::vector<uint8_t>& Bytes, int Tenths) {
    const std::string Flat =
        std::to_string(FCases.size()) + "-" + fs::path(Name).filename().string() + Extension;
    const fs::path P = TempFile("unwritten-" + Flat);
    SaveBytes(
        P, std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + long(Bytes.size() * Tenths / 10)));
    FCases.push_back(
        {Tenths == 10 ? Name : Name + " cut to " + std::to_string(Tenths) + "/10", P, true});
  }

  std::vector<TCase> FCases;
};

class UnwrittenPixels : public testing::Test {
protected:
  static void SetUpTestSuite() { StartImageIO(); }
};

TEST_F(UnwrittenPixels, NoReaderHandsOutAPixelItDidNotWrite) {
  std::vector<std::string> Faults;
  const TCaseTable Table;
  const std::vector<TCase>& Cases = Table.Cases();
  int Compared = 0;
  for (const TCase& C : Cases) {
    int Pages = 1;
    for (int Page = 0; Page < std::min(Pages, PagesRead); ++Page) {
      const TLoad Zero = LoadInto(C.File, Page, 0x00), Ones = LoadInto(C.File, Page, 0xFF);
      if (Page == 0) Pages = std::max(Zero.Pages, 1);
      Compared += Zero.Loaded;
      if (std::string Why = Difference(Zero, Ones); !Why.empty())
        Faults.push_back(C.Name + " page " + std::to_string(Page + 1) + ": " + Why);
    }
  }
  // The fixtures and seeds alone, or with the suites when they are there.
  EXPECT_GT(Compared, fs::exists(TestData) ? 1000 : 60);
  std::string All;
  for (const std::string& F : Faults) All += F + "\n";
  EXPECT_TRUE(Faults.empty()) << Faults.size() << " loads differ:\n" << All;
}

} // namespace
} // namespace vellora
