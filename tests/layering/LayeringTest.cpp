/*
 * Holds the include lines of the real source tree to the layering table, and shows on small
 * planted sources that each kind of breach is reported. The first test reads the tree under
 * VELLORA_SOURCE_DIR into a map of path and text and runs CheckLayering over it. The other tests
 * build such maps in memory, so the files they name need not exist on disk. Each planted file is
 * added to a fresh copy of Support, whose headers supply the indirect Qt includes.
 */
#include "tests/layering/Layering.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace vellora::layering {
namespace {

// Asks the installed Qt: QEventLoop is a file in its QtCore folder and QWidget is not, so
// scan/Loop.cpp passes and scan/Widget.cpp fails. Names with a module, such as QtCore/QTimer, are
// settled by their prefix before this is called.
bool IsQtCoreHeader(std::string_view Header) {
  return std::filesystem::is_regular_file(std::filesystem::path(VELLORA_QTCORE_HEADERS) / Header);
}

// One line per violation, such as "raster/Up.h:1: #include imageio/ImageIO.h: raster may not
// include imageio/".
std::string Describe(const std::vector<TViolation>& Violations) {
  std::ostringstream Out;
  for (const TViolation& Violation : Violations)
    Out << Violation.File << ":" << Violation.Line << ": #include " << Violation.Include << ": "
        << Violation.Reason << "\n";
  return Out.str();
}

TEST(Layering, EveryProductIncludeKeepsToTheTable) {
  std::vector<std::string> Unreadable;
  TSourceTree Tree = ReadProductTree(VELLORA_SOURCE_DIR, Unreadable);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(Unreadable.empty()) << "unreadable: " << Unreadable.front();
  for (std::string_view Folder : ProductFolders()) {
    std::string Prefix = std::string(Folder) + "/";
    // The map is sorted, so the first key not less than "raster/" is a file of that folder if
    // there is one. Without this check a folder that gave no sources would pass the table unseen.
    auto First = Tree.lower_bound(Prefix);
    EXPECT_TRUE(First != Tree.end() && First->first.starts_with(Prefix))
        << "no sources read under " << Prefix;
  }
  std::vector<TViolation> Violations = CheckLayering(Tree, IsQtCoreHeader);
  EXPECT_TRUE(Violations.empty()) << Describe(Violations);
}

// Headers the planted files include; they keep to the table themselves.
const TSourceTree Support = {
    {"raster/QtImage.h", "#pragma once\n#include <QImage>\n"},
    {"scan/HiddenWindow.h", "#pragma once\n#include <QObject>\n"},
    {"app/ShellState.h", "#pragma once\n#include <string>\n"},
    {"imageio/tiff/TiffReader.h", "#pragma once\n#include \"imageio/Stream.h\"\n"},
};

// Support is checked by itself because the planted test drops violations of files other than the
// planted one.
TEST(Layering, SupportHeadersKeepToTheTable) {
  EXPECT_TRUE(CheckLayering(Support, IsQtCoreHeader).empty())
      << Describe(CheckLayering(Support, IsQtCoreHeader));
}

TEST(Layering, PlantedIncludesAreFound) {
  // Include is expected as written, not as resolved: app/Dots.cpp is judged by cli/Options.h but
  // reports "ocr/../cli/Options.h". scan/FormScanner.cpp shows that a file key must equal the
  // whole stem: "scan/FormScan" does not match, so "scan/" decides and allows QtCore alone.
  struct {
    const char* File;
    const char* Text;
    const char* Include; // nullptr: keeps to the table
    int Line;
    TBreach Breach;
  } Cases[] = {
      {"raster/Up.h", "#include \"imageio/ImageIO.h\"\n", "imageio/ImageIO.h", 1, TBreach::Upward},
      {"platform/Spaced.cpp", "  #  include\t \"raster/RasterBitmap.h\" // why\n",
       "raster/RasterBitmap.h", 1, TBreach::Upward},
      {"ocr/Third.cpp",
       "#include \"imageio/ImageIO.h\"\n#include \"platform/Files.h\"\n#include "
       "\"app/ShellState.h\"\n",
       "app/ShellState.h", 3, TBreach::Upward},
      {"ocr/Beside.cpp", "#include \"scan/TwainManager.h\"\n", "scan/TwainManager.h", 1,
       TBreach::Sideways},
      {"scan/Beside.cpp", "#include \"ocr/OcrRun.h\"\n", "ocr/OcrRun.h", 1, TBreach::Sideways},
      {"cli/Window.cpp", "#include \"app/ShellState.h\"\n", "app/ShellState.h", 1,
       TBreach::Sideways},
      {"app/Cli.cpp", "#include \"cli/Options.h\"\n", "cli/Options.h", 1, TBreach::Sideways},
      {"app/Dots.cpp", "#include \"ocr/../cli/Options.h\"\n", "ocr/../cli/Options.h", 1,
       TBreach::Sideways},
      {"imageio/Double.cpp", "#include \"tests/support/FakeUi.h\"\n", "tests/support/FakeUi.h", 1,
       TBreach::TestCode},
      {"raster/Bench.cpp", "#include \"bench/common/TextPage.h\"\n", "bench/common/TextPage.h", 1,
       TBreach::TestCode},
      {"imageio/Angled.cpp", "#include <ocr/OcrRun.h>\n", "ocr/OcrRun.h", 1, TBreach::Upward},
      {"imageio/tiff/Parent.cpp", "#include \"../../ocr/OcrRun.h\"\n", "../../ocr/OcrRun.h", 1,
       TBreach::Upward},
      {"imageio/tiff/Beside.cpp", "#include \"TiffReader.h\"\n", nullptr, 0, TBreach::Upward},
      {"ocr/Below.cpp", "#include \"imageio/tiff/TiffReader.h\"\n#include \"platform/Files.h\"\n",
       nullptr, 0, TBreach::Upward},
      {"app/Window.cpp",
       "#include \"ocr/OcrRun.h\"\n#include \"scan/FormScan.h\"\n#include "
       "\"raster/QtImage.h\"\n#include <QMainWindow>\n",
       nullptr, 0, TBreach::Upward},
      {"imageio/Comment.cpp", "// #include \"app/ShellState.h\"\n", nullptr, 0, TBreach::Upward},
      {"imageio/QtString.cpp", "#include <QString>\n", "<QString>", 1, TBreach::Qt},
      {"raster/QtModule.cpp", "#include <QtCore/QObject>\n", "<QtCore/QObject>", 1, TBreach::Qt},
      {"imageio/Adaptor.cpp", "#include \"raster/QtImage.h\"\n", "raster/QtImage.h", 1,
       TBreach::Qt},
      {"raster/QtImage.cpp", "#include \"raster/QtImage.h\"\n#include <QPainter>\n", nullptr, 0,
       TBreach::Qt},
      {"scan/Loop.cpp", "#include <QEventLoop>\n#include <QtCore/QTimer>\n", nullptr, 0,
       TBreach::Qt},
      {"scan/Widget.cpp", "#include <QWidget>\n", "<QWidget>", 1, TBreach::Qt},
      {"scan/Gui.cpp", "#include <QtGui/QImage>\n", "<QtGui/QImage>", 1, TBreach::Qt},
      {"scan/Image.cpp", "#include \"raster/QtImage.h\"\n", "raster/QtImage.h", 1, TBreach::Qt},
      {"scan/dsm/Source.cpp", "#include \"scan/HiddenWindow.h\"\n", "scan/HiddenWindow.h", 1,
       TBreach::Qt},
      {"scan/FormScan.h", "#include <QDialog>\n", nullptr, 0, TBreach::Qt},
      {"scan/FormScanner.cpp", "#include <QDialog>\n", "<QDialog>", 1, TBreach::Qt},
      {"cli/ScanCommand.cpp", "#include <QCoreApplication>\n", nullptr, 0, TBreach::Qt},
      {"cli/Info.cpp", "#include <QCoreApplication>\n", "<QCoreApplication>", 1, TBreach::Qt},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.File);
    TSourceTree Tree = Support;
    Tree[Case.File] = Case.Text;
    std::vector<TViolation> Found;
    // Only the planted file's own violations count for the case.
    for (TViolation& Violation : CheckLayering(Tree, IsQtCoreHeader))
      if (Violation.File == Case.File) Found.push_back(std::move(Violation));
    if (!Case.Include) {
      EXPECT_TRUE(Found.empty()) << Describe(Found);
      continue;
    }
    EXPECT_EQ(Found.size(), 1u) << Describe(Found);
    // Going on instead of asserting lets the remaining cases run, and keeps Found[0] from being
    // read when there is none.
    if (Found.size() != 1) continue;
    EXPECT_EQ(Found[0].Include, Case.Include);
    EXPECT_EQ(Found[0].Line, Case.Line);
    EXPECT_EQ(Found[0].Breach, Case.Breach) << Describe(Found);
  }
}

} // namespace
} // namespace vellora::layering
