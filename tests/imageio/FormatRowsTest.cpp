// The format rows are the one table: every extension a row declares reaches
// that row and no other, the format table and the open dialog's filter are
// the rows' own text, and every sniffer recognises files of its own format.

#include "imageio/CodecRegistry.h"
#include "imageio/ImageIO.h"
#include "imageio/Startup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <unistd.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;

std::string Upper(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char C) { return char(std::toupper(C)); });
  return Text;
}

class FormatRows : public ::testing::Test {
protected:
  void SetUp() override { StartImageIO(); }
};

TEST_F(FormatRows, EveryExtensionReachesItsRowAndNoOther) {
  // Both maps outlive the loop over the rows, so a name claimed by two rows shows up as well as
  // one repeated inside a row. They are separate because routing and listing are independent uses:
  // an extension may stand in the table and still lead to no reader.
  std::map<std::string, int32_t> Routed, Listed;
  for (const TCodecInfo& Row : Codecs()) {
    const std::string Format = Row.Name + " (" + std::to_string(Row.FileType) + ")";
    EXPECT_FALSE(Row.Extensions.empty()) << Format;
    for (const TExtension& Extension : Row.Extensions) {
      const std::string& Name = Extension.Name;
      EXPECT_FALSE(Name.empty()) << Format;
      EXPECT_EQ(Name.find_first_of(".;*"), std::string::npos) << Format << " " << Name;
      // LowerExtension returns the extension with its dot, which substr drops: a declared "TIF"
      // would come back as "tif" and fail.
      EXPECT_EQ(Name, LowerExtension("x." + Name).substr(1)) << Format << ": lower case";
      EXPECT_NE(Extension.Use & euEverywhere, 0u) << Format << " " << Name << " is used nowhere";
      if (Extension.Use & euRouted) {
        EXPECT_TRUE(Routed.emplace(Name, Row.FileType).second) << Name << " routed twice";
      }
      if ((Extension.Use & euListed) && Row.TablePlace >= 0) {
        EXPECT_TRUE(Listed.emplace(Name, Row.FileType).second) << Name << " listed twice";
      }
      // The second name has a dot in its folder and an upper-case extension: for tif it is
      // /a.b/PAGE.TIF, which must be cut at the dot after the last slash and matched without
      // regard to case.
      for (const std::string& File : {"page." + Name, "/a.b/PAGE." + Upper(Name)}) {
        const bool Routes = Extension.Use & euRouted;
        // The result is compared by address, so Row has to stay a reference into Codecs(); a copy
        // would never match. Where null is expected, the check also shows that no other row takes
        // the name.
        EXPECT_EQ(RouteFor(File, false), Routes && (Row.Routes & roLoad) ? &Row : nullptr) << File;
        EXPECT_EQ(RouteFor(File, true), Routes && (Row.Routes & roSave) ? &Row : nullptr) << File;
      }
      const FileFormatEntry* Entry = FindFormatByExtension(Upper(Name));
      if ((Extension.Use & euListed) && Row.TablePlace >= 0) {
        ASSERT_NE(Entry, nullptr) << Name;
        EXPECT_EQ(Entry->FileType, Row.FileType) << Name;
      }
    }
    // Pages: both entries or neither, and the counting read stands for the parameter read.
    EXPECT_EQ(Row.CountPages != nullptr, Row.SelectPage != nullptr) << Format;
    // Taken with the next check, a row with Read has exactly one of CountPages and ReadParams, and
    // a row without Read has neither.
    EXPECT_FALSE(Row.CountPages && Row.ReadParams) << Format;
    EXPECT_EQ(Row.Read != nullptr, Row.CountPages || Row.ReadParams) << Format;
  }
}

TEST_F(FormatRows, TheFormatTableIsTheRowsInPlaceOrder) {
  struct TEntry {
    int32_t FileType;
    const char* Description;
    const char* Extensions;
    bool Read, Write;
  };
  // The sequence follows the rows' places and not their codes: 16 stands between 12 and 13. A
  // change to a row's place, description or listed extensions has to be repeated here.
  const TEntry Expected[] = {
      {1, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F", true, true},
      {2, "CompuServe Bitmap", "GIF", true, true},
      {3, "JPEG Bitmap", "JPG;JPEG;JPE", true, true},
      {4, "PaintBrush", "PCX", true, true},
      {5, "Windows Bitmap", "BMP;DIB;RLE", true, true},
      {6, "Windows Icon", "ICO", true, true},
      {7, "Windows Cursor", "CUR", true, false},
      {8, "Portable Network Graphics", "PNG", true, true},
      {9, "Windows Metafile", "WMF", true, false},
      {10, "Enhanced Windows Metafile", "EMF", true, false},
      {11, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true},
      {12, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, true},
      {16, "Wireless Bitmap", "WBMP", true, true},
      {13, "JPEG2000", "JP2", true, true},
      {14, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true},
      {17, "PostScript Level 2", "PS;EPS", false, true},
      {18, "Adobe PDF", "PDF", true, true},
  };
  const auto& Table = FormatTable();
  // RegisterFormat appends entries behind the built-in ones, so a longer table is accepted and
  // just its front is compared.
  ASSERT_GE(Table.size(), std::size(Expected));
  for (size_t I = 0; I < std::size(Expected); ++I) {
    const FileFormatEntry& Entry = Table[I];
    EXPECT_EQ(Entry.FileType, Expected[I].FileType) << I;
    EXPECT_EQ(Entry.Description, Expected[I].Description) << I;
    EXPECT_EQ(Entry.Extensions, Expected[I].Extensions) << I;
    EXPECT_EQ(Entry.Read != nullptr, Expected[I].Read) << I;
    EXPECT_EQ(Entry.Write != nullptr, Expected[I].Write) << I;
    const TCodecInfo* Row = FindCodec(Entry.FileType);
    ASSERT_NE(Row, nullptr) << I;
    EXPECT_EQ(Entry.Description, Row->Description) << I;
    EXPECT_EQ(Entry.Extensions, TableExtensions(*Row)) << I;
  }
  // Closes the gap left by the size check above: a placed row added without a line in Expected
  // would pass the loop unseen, but it raises this count.
  const auto Placed = std::count_if(Codecs().begin(), Codecs().end(),
                                    [](const TCodecInfo& Row) { return Row.TablePlace >= 0; });
  EXPECT_EQ(size_t(Placed), std::size(Expected)) << "every placed row has its entry";
}

TEST_F(FormatRows, TheOpenDialogOffersTheReadableListedExtensionsInTableOrder) {
  const std::string Patterns = OpenDialogPatterns();
  EXPECT_EQ(Patterns, "*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.jpg;*.jpeg;*.jpe;*.pcx;*.bmp;*.dib;*.rle;"
                      "*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.targa;*.vda;*.icb;*.vst;*.pix;*.pxm;"
                      "*.ppm;*.pgm;*.pbm;*.wbmp;*.jp2;*.j2k;*.jpc;*.j2c;*.pdf");
  size_t Start = 0;
  while (Start < Patterns.size()) {
    // Without a further semicolon find gives npos, which min cuts to the length, so the last
    // pattern is checked too. For "*.tif;*.tiff" the first round has Start 0 and End 5, the second
    // Start 6 and End 12, and Start 13 ends the loop.
    size_t End = std::min(Patterns.find(';', Start), Patterns.size());
    const std::string Pattern = Patterns.substr(Start, End - Start);
    ASSERT_EQ(Pattern.rfind("*.", 0), 0u) << Pattern;
    const FileFormatEntry* Entry = FindFormatByExtension(Pattern.substr(2));
    ASSERT_NE(Entry, nullptr) << Pattern;
    EXPECT_NE(Entry->Read, nullptr) << Pattern << " is offered but cannot be read";
    Start = End + 1;
  }
}

class FormatSniffers : public FormatRows {
protected:
  void SetUp() override {
    // The base set-up comes first because SampleOf needs the registered rows and their writers.
    // The process id in the folder name keeps test processes running side by side apart.
    FormatRows::SetUp();
    Folder = fs::temp_directory_path() / ("vellora-rows-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
  }
  void TearDown() override { fs::remove_all(Folder); }

  // A file of Row's format named by its first routed extension: written by
  // the row's writer, else a fixture of one of its extensions; empty when neither.
  std::string SampleOf(const TCodecInfo& Row) {
    const std::vector<std::string> Names = RoutedExtensions(Row);
    if (Row.Write && !Names.empty()) {
      TImageIO Writer;
      Writer.Bitmap()->Allocate(12, 7, pf24bgr);
      // Twelve pixels of three bytes make the 36 bytes of a row. The sum wraps at 256: the last
      // byte of the last row is 35 * 7 + 6 * 30 = 425, stored as 169.
      for (int Y = 0; Y < 7; ++Y)
        for (int X = 0; X < 36; ++X) Writer.Bitmap()->Scanline(Y)[X] = uint8_t(X * 7 + Y * 30);
      // SaveFile picks the writer by the extension, so the name must end in a routed one; the
      // names from RoutedExtensions carry their dot.
      const std::string File = (Folder / ("sample" + Names.front())).string();
      Writer.SaveFile(File);
      EXPECT_FALSE(Writer.Aborting) << Row.Name << ": " << Writer.FailureReason();
      return File;
    }
    for (const auto& Entry : fs::directory_iterator(VELLORA_FIXTURES_DIR "/imageio"))
      for (const TExtension& Extension : Row.Extensions)
        if (Entry.path().extension() == "." + Extension.Name) return Entry.path().string();
    return {};
  }

  fs::path Folder;
};

TEST_F(FormatSniffers, RanksAreUniqueAndEachSnifferRecognisesItsOwnFormat) {
  std::set<int> Ranks;
  int Sampled = 0;
  for (const TCodecInfo& Row : Codecs()) {
    for (const TSniffer& Sniffer : Row.Sniffers) {
      EXPECT_NE(Sniffer.Recognises, nullptr) << Row.Name;
      EXPECT_TRUE(Ranks.insert(Sniffer.Rank).second) << Row.Name << " rank " << Sniffer.Rank;
    }
    if (Row.Sniffers.empty()) continue;
    const std::string File = SampleOf(Row);
    // A row with neither writer nor fixture is passed over; Sampled keeps that from emptying the
    // test, as fewer than 12 samples fail it.
    if (File.empty()) continue;
    ++Sampled;
    TImageIO IO;
    // Content and extension agree: the check flag holds the file's name to the table.
    EXPECT_EQ(IO.DetectFileFormat(File, true), Row.FileType) << Row.Name << " " << File;
    const int Pages = IO.ReadDocumentParams(File);
    EXPECT_EQ(Pages, 1) << File << ": " << IO.FailureReason();
    EXPECT_EQ(IO.PagesInFile(), Pages) << File;
  }
  EXPECT_GE(Sampled, 12) << "a writer or a fixture for every sniffed format of this build";
}

} // namespace
} // namespace vellora
