/*
 * Holds one process-wide list of image formats and looks entries up by code or by extension.
 * Built-in entries form a block at the front that is replaced as a whole, and run-time entries are
 * appended behind it. Lookups scan from the front, so a built-in entry wins when both kinds match.
 * They return pointers into the list itself.
 */
#include "imageio/FormatTable.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <vector>

namespace vellora {

namespace {

// Reaching a built-in format through its table entry means no codec ran, so
// these report failure rather than success with nothing read or written.
void BuiltinRead(TStream&, TRasterBitmap&, TIOParams&, bool, TProgressRec& Progress) {
  Progress.Fail("no reader takes this file name");
}
void BuiltinWrite(TStream&, TRasterBitmap&, TIOParams&, TProgressRec& Progress) {
  Progress.Fail("no writer takes this file name");
}
bool BuiltinTest(TStream&) {
  return false;
}

struct TFormatTable {
  // A deque, because appending leaves pointers to its elements valid; a vector could move them
  // under a caller.
  std::deque<FileFormatEntry> Entries;
  size_t BuiltinCount = 0; // the first entries, made from the codec registry's rows
};

TFormatTable& Table() {
  static TFormatTable Formats;
  return Formats;
}

FileFormatEntry Cut(FileFormatEntry Entry) {
  constexpr size_t MaxText = 80;
  if (Entry.Description.size() > MaxText) Entry.Description.resize(MaxText);
  if (Entry.Extensions.size() > MaxText) Entry.Extensions.resize(MaxText);
  return Entry;
}

std::string Lower(std::string Text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold above 127.
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char C) { return char(std::tolower(C)); });
  return Text;
}

// Wanted must already be lower case. Whole pieces are compared: in "JPG;JPEG", "jpeg" fails
// against characters 0 to 2, then matches from 4.
bool ListsExtension(const std::string& Extensions, const std::string& Wanted) {
  size_t Start = 0;
  while (Start <= Extensions.size()) {
    size_t End = Extensions.find(';', Start);
    if (End == std::string::npos) End = Extensions.size();
    if (Lower(Extensions.substr(Start, End - Start)) == Wanted) return true;
    Start = End + 1;
  }
  return false;
}

} // namespace

const std::deque<FileFormatEntry>& FormatTable() {
  return Table().Entries;
}

void RegisterFormat(const FileFormatEntry& Entry) {
  Table().Entries.push_back(Cut(Entry));
}

FileFormatEntry BuiltinFormatEntry(int32_t FileType, const std::string& Description,
                                   const std::string& Extensions, bool Readable, bool Writable) {
  FileFormatEntry Entry;
  Entry.FileType = FileType;
  Entry.Description = Description;
  Entry.Extensions = Extensions;
  Entry.Read = Readable ? BuiltinRead : nullptr;
  Entry.Write = Writable ? BuiltinWrite : nullptr;
  Entry.Test = BuiltinTest;
  return Cut(Entry);
}

void SetBuiltinFormats(const std::vector<FileFormatEntry>& Builtin) {
  auto& [Entries, BuiltinCount] = Table();
  // Only the old block goes, so run-time entries keep their order and addresses, while pointers to
  // old built-in entries become invalid.
  Entries.erase(Entries.begin(), Entries.begin() + std::ptrdiff_t(BuiltinCount));
  Entries.insert(Entries.begin(), Builtin.begin(), Builtin.end());
  BuiltinCount = Builtin.size();
}

const FileFormatEntry* FindFormatByCode(int32_t FileType) {
  for (const auto& Entry : Table().Entries)
    if (Entry.FileType == FileType) return &Entry;
  return nullptr;
}

const FileFormatEntry* FindFormatByExtension(const std::string& Extension) {
  // An empty name would otherwise match an entry with an empty list.
  if (Extension.empty()) return nullptr;
  std::string Wanted = Lower(Extension);
  for (const auto& Entry : Table().Entries)
    if (ListsExtension(Entry.Extensions, Wanted)) return &Entry;
  return nullptr;
}

} // namespace vellora
