#pragma once
// Which folder of the product may include which, and where Qt may be used:
// the tables, and a check of a source tree against them.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::layering {

// Source paths relative to the source root ("imageio/tiff/TiffReader.h") and their text.
using TSourceTree = std::map<std::string, std::string>;

struct TInclude {
  std::string Name; // as written between the quotes or the angle brackets
  bool Angled = false;
  int Line = 0;
};

// Every #include line of a source text, in order.
std::vector<TInclude> IncludesOf(std::string_view Text);

// The folders of the product, lowest layer first.
const std::vector<std::string_view>& ProductFolders();

// Every .h and .cpp under the product folders of Root, read whole; a file that
// cannot be read is named in Unreadable.
TSourceTree ReadProductTree(const std::string& Root, std::vector<std::string>& Unreadable);

enum class TBreach {
  Upward,   // into a layer built on the including one
  Sideways, // into a layer beside it (ocr and scan, app and cli)
  TestCode, // product code into tests/, bench/ or fuzz/
  Qt,       // a Qt header, directly or through a project header, where Qt is not allowed
};

struct TViolation {
  std::string File;
  int Line = 0;
  std::string Include; // "imageio/ImageIO.h", or "<QWidget>" for a Qt header included directly
  TBreach Breach = TBreach::Upward;
  std::string Reason;
};

// Whether a Qt header named without its module ("QObject") is one of QtCore's.
using TQtCoreLookup = std::function<bool(std::string_view Header)>;

std::vector<TViolation> CheckLayering(const TSourceTree& Tree, const TQtCoreLookup& IsQtCore);

} // namespace vellora::layering
