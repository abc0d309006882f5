/*
 * Keeps one process-wide list of format rows and answers lookups by code, by file extension and by
 * stream content from it. Registration is the only step here that changes the list, and it
 * rebuilds the format table's built-in entries at once, so a lookup finds only the rows registered
 * before it. Routing turns a file name into a lower-case extension and takes the first row that
 * accepts it for that direction, while detection pools the sniffers of all rows and tries them by
 * rank.
 */
#include "imageio/CodecRegistry.h"

#include <algorithm>
#include <cctype>

namespace vellora {

namespace {

std::deque<TCodecInfo>& Rows() {
  // Built on the first call, so a row can be registered during static initialisation. A deque's
  // push_back leaves existing elements where they are, which keeps the row pointers handed out by
  // the lookups valid.
  static std::deque<TCodecInfo> Registered;
  return Registered;
}

bool Routes(const TCodecInfo& Row, const std::string& Extension, bool Save) {
  if (!(Row.Routes & (Save ? roSave : roLoad))) return false;
  return std::any_of(Row.Extensions.begin(), Row.Extensions.end(), [&](const TExtension& Known) {
    // Extension carries its dot and the registered name does not, so "tif" matches ".tif". The
    // comparison is exact: a name registered in upper case would never match.
    return (Known.Use & euRouted) && "." + Known.Name == Extension;
  });
}

std::string Upper(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char C) { return char(std::toupper(C)); });
  return Text;
}

// The rows the format table lists, by place.
std::vector<const TCodecInfo*> TableRows() {
  std::vector<const TCodecInfo*> Listed;
  for (const auto& Row : Rows())
    if (Row.TablePlace >= 0) Listed.push_back(&Row);
  // Rows sharing a place stay in registration order.
  std::stable_sort(Listed.begin(), Listed.end(), [](const TCodecInfo* A, const TCodecInfo* B) {
    return A->TablePlace < B->TablePlace;
  });
  return Listed;
}

// The table's built-in entries are the rows' own: made again from them
// whenever a row arrives or changes.
void PlaceRowsInTable() {
  std::vector<FileFormatEntry> Entries;
  for (const TCodecInfo* Row : TableRows())
    Entries.push_back(BuiltinFormatEntry(Row->FileType, Row->Description, TableExtensions(*Row),
                                         Row->Routes & roLoad, Row->Routes & roSave));
  SetBuiltinFormats(Entries);
}

} // namespace

void RegisterCodec(const TCodecInfo& Info) {
  // A known code is overwritten in place, so it keeps its position in the search order and
  // pointers to the row then show the new contents.
  auto Same = std::find_if(Rows().begin(), Rows().end(),
                           [&](const TCodecInfo& Row) { return Row.FileType == Info.FileType; });
  if (Same != Rows().end())
    *Same = Info;
  else
    Rows().push_back(Info);
  PlaceRowsInTable();
}

const std::deque<TCodecInfo>& Codecs() {
  return Rows();
}

const TCodecInfo* FindCodec(int32_t FileType) {
  for (const auto& Row : Rows())
    if (Row.FileType == FileType) return &Row;
  return nullptr;
}

const TCodecInfo* RouteFor(const std::string& FileName, bool Save) {
  std::string Extension = LowerExtension(FileName);
  if (Extension.empty()) return nullptr;
  for (const auto& Row : Rows())
    if (Routes(Row, Extension, Save)) return &Row;
  return nullptr;
}

int32_t DetectByContent(TStream& Stream) {
  struct TRowSniffer {
    TSniffer Sniffer;
    int32_t FileType;
  };
  std::vector<TRowSniffer> Sniffers;
  for (const auto& Row : Rows())
    for (const auto& Sniffer : Row.Sniffers) Sniffers.push_back({Sniffer, Row.FileType});
  // Stable, so sniffers of equal rank run in registration order, and those of one row in the order
  // it lists them.
  std::stable_sort(
      Sniffers.begin(), Sniffers.end(),
      [](const TRowSniffer& A, const TRowSniffer& B) { return A.Sniffer.Rank < B.Sniffer.Rank; });
  int64_t Start = Stream.Position();
  for (const auto& [Sniffer, FileType] : Sniffers) {
    bool Hit = Sniffer.Recognises(Stream);
    Stream.Seek(Start);
    if (Hit) return FileType;
  }
  return ftNone;
}

std::string LowerExtension(const std::string& FileName) {
  size_t NameStart = FileName.find_last_of('/');
  NameStart = NameStart == std::string::npos ? 0 : NameStart + 1;
  size_t Dot = FileName.find_last_of('.');
  // A dot in a directory name does not count: in "scans.v2/page" the dot is at 5 and the name
  // starts at 9, giving "".
  if (Dot == std::string::npos || Dot < NameStart) return {};
  std::string Extension = FileName.substr(Dot);
  std::transform(Extension.begin(), Extension.end(), Extension.begin(),
                 [](unsigned char C) { return char(std::tolower(C)); });
  return Extension;
}

int32_t LoadCodeForExtension(const std::string& FileName) {
  const TCodecInfo* Row = RouteFor(FileName, false);
  return Row ? Row->FileType : ftNone;
}

std::vector<std::string> RoutedExtensions(const TCodecInfo& Row) {
  std::vector<std::string> Names;
  if (Row.Routes == 0) return Names;
  for (const TExtension& Extension : Row.Extensions)
    if (Extension.Use & euRouted) Names.push_back("." + Extension.Name);
  return Names;
}

std::string TableExtensions(const TCodecInfo& Row) {
  std::string Text;
  for (const TExtension& Extension : Row.Extensions)
    if (Extension.Use & euListed) Text += (Text.empty() ? "" : ";") + Upper(Extension.Name);
  return Text;
}

std::string OpenDialogPatterns() {
  std::string Patterns;
  for (const TCodecInfo* Row : TableRows()) {
    if (!Row->OfferedToOpen) continue;
    for (const TExtension& Extension : Row->Extensions)
      if (Extension.Use & euListed) Patterns += (Patterns.empty() ? "*." : ";*.") + Extension.Name;
  }
  return Patterns;
}

void SelectPage(TIOParams& Params, int Page) {
  // The file's format is not known yet, so every row that has a selector gets the page; page 1
  // becomes index 0.
  for (const auto& Row : Rows())
    if (Row.SelectPage) Row.SelectPage(Params, Page - 1);
}

} // namespace vellora
