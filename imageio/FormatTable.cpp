#include "imageio/FormatTable.h"

#include <algorithm>
#include <cctype>
#include <deque>

namespace vellora {

namespace {

// The built-in formats are read and written by the facade itself. Reaching one
// of these through the table means no codec ran, so they report failure rather
// than success with nothing read or written.
void BuiltinRead(TStream&, TRasterBitmap&, TIOParams&, bool, TProgressRec& Progress) {
  Progress.Abort();
}
void BuiltinWrite(TStream&, TRasterBitmap&, TIOParams&, TProgressRec& Progress) {
  Progress.Abort();
}
bool BuiltinTest(TStream&) {
  return false;
}

FileFormatEntry Builtin(int32_t Code, const char* Description, const char* Extensions,
                        bool Readable, bool Writable) {
  FileFormatEntry Entry;
  Entry.FileType = Code;
  Entry.Description = Description;
  Entry.Extensions = Extensions;
  Entry.Read = Readable ? BuiltinRead : nullptr;
  Entry.Write = Writable ? BuiltinWrite : nullptr;
  Entry.Test = BuiltinTest;
  return Entry;
}

std::deque<FileFormatEntry> BuiltinFormats() {
  return {
      Builtin(ftTiff, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F", true, true),
      Builtin(ftGif, "CompuServe Bitmap", "GIF", true, true),
      Builtin(ftJpeg, "JPEG Bitmap", "JPG;JPEG;JPE", true, true),
      Builtin(ftPcx, "PaintBrush", "PCX", true, true),
      Builtin(ftBmp, "Windows Bitmap", "BMP;DIB;RLE", true, true),
      Builtin(ftIco, "Windows Icon", "ICO", true, true),
      Builtin(ftCur, "Windows Cursor", "CUR", true, false),
      Builtin(ftPng, "Portable Network Graphics", "PNG", true, true),
      Builtin(ftWmf, "Windows Metafile", "WMF", true, false),
      Builtin(ftEmf, "Enhanced Windows Metafile", "EMF", true, false),
      Builtin(ftTga, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true),
      Builtin(ftPnm, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, true),
      Builtin(ftWbmp, "Wireless Bitmap", "WBMP", true, true),
      Builtin(ftJp2, "JPEG2000", "JP2", true, true),
      Builtin(ftJ2k, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true),
      Builtin(ftPs, "PostScript Level 2", "PS;EPS", false, true),
      Builtin(ftPdf, "Adobe PDF", "PDF", false, true),
  };
}

std::deque<FileFormatEntry>& Table() {
  static std::deque<FileFormatEntry> Entries = BuiltinFormats();
  return Entries;
}

std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char C) { return char(std::tolower(C)); });
  return Text;
}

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
  return Table();
}

void RegisterFormat(const FileFormatEntry& Entry) {
  constexpr size_t MaxText = 80;
  FileFormatEntry Copy = Entry;
  if (Copy.Description.size() > MaxText) Copy.Description.resize(MaxText);
  if (Copy.Extensions.size() > MaxText) Copy.Extensions.resize(MaxText);
  Table().push_back(std::move(Copy));
}

const FileFormatEntry* FindFormatByCode(int32_t FileType) {
  for (const auto& Entry : Table())
    if (Entry.FileType == FileType) return &Entry;
  return nullptr;
}

const FileFormatEntry* FindFormatByExtension(const std::string& Extension) {
  if (Extension.empty()) return nullptr;
  std::string Wanted = Lower(Extension);
  for (const auto& Entry : Table())
    if (ListsExtension(Entry.Extensions, Wanted)) return &Entry;
  return nullptr;
}

} // namespace vellora
