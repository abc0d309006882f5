/*
 * Keeps the single table of image formats and answers lookups over it by format code, file
 * extension or stream content. Registration fills the table, and extension lookups scan it in
 * registration order, so the earliest row wins when two list the same extension. Content detection
 * goes by test rank instead and leaves the stream where it found it.
 */
#include "imageio/CodecRegistry.h"

#include <algorithm>
#include <cctype>

namespace vellora {

namespace {

std::deque<TCodecInfo>& Rows() {
  static std::deque<TCodecInfo> Registered;
  return Registered;
}

bool Lists(const std::vector<std::string>& Extensions, const std::string& Extension) {
  return std::find(Extensions.begin(), Extensions.end(), Extension) != Extensions.end();
}

} // namespace

void RegisterCodec(const TCodecInfo& Info) {
  if (Info.TablePlace >= 0)
    PlaceBuiltinFormat(Info.TablePlace, Info.FileType, Info.Description, Info.TableExtensions,
                       !Info.LoadExtensions.empty(), !Info.SaveExtensions.empty());
  for (auto& Row : Rows())
    if (Row.FileType == Info.FileType) {
      // Overwriting in place keeps the row's turn in the search order and leaves pointers from
      // FindCodec and RouteFor pointing at it.
      Row = Info;
      return;
    }
  Rows().push_back(Info);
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
    if (Lists(Save ? Row.SaveExtensions : Row.LoadExtensions, Extension)) return &Row;
  return nullptr;
}

int32_t DetectByContent(TStream& Stream) {
  struct TRowTest {
    TContentTest Test;
    int32_t FileType;
  };
  std::vector<TRowTest> Tests;
  for (const auto& Row : Rows())
    for (const auto& Test : Row.Tests) Tests.push_back({Test, Row.FileType});
  // The sort must be stable: tests of equal rank keep registration order, so the row registered
  // first wins a tie.
  std::stable_sort(Tests.begin(), Tests.end(),
                   [](const TRowTest& A, const TRowTest& B) { return A.Test.Rank < B.Test.Rank; });
  int64_t Start = Stream.Position();
  for (const auto& [Test, FileType] : Tests) {
    bool Hit = Test.Recognises(Stream);
    Stream.Seek(Start);
    if (Hit) return FileType;
  }
  return ftNone;
}

std::string LowerExtension(const std::string& FileName) {
  size_t NameStart = FileName.find_last_of('/');
  NameStart = NameStart == std::string::npos ? 0 : NameStart + 1;
  size_t Dot = FileName.find_last_of('.');
  // A dot in a folder name does not count: a.b/file has its last dot at 1 and its name at 4, so
  // the result is empty.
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

} // namespace vellora
