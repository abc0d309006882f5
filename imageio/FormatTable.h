#pragma once
// The list of image formats the facade knows: the built-in ones, made from
// the codec registry's rows, and any added at run time.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vellora {

using TFormatReadFunction = void (*)(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params,
                                     bool Preview, TProgressRec& Progress);
using TFormatWriteFunction = void (*)(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params,
                                      TProgressRec& Progress);
using TFormatTestFunction = bool (*)(TStream& Stream);

struct FileFormatEntry {
  int32_t FileType = 0;
  std::string Description;              // at most 80 characters
  std::string Extensions;               // upper case, separated by ";", at most 80 characters
  uint16_t DialogPages = 0;             // pages of the platform's parameter dialog
  TFormatReadFunction Read = nullptr;   // none: the format cannot be read this way
  TFormatWriteFunction Write = nullptr; // none: the format cannot be written this way
  TFormatTestFunction Test = nullptr;
};

// Codes of the formats the facade reads and writes itself.
enum TFileTypeCode : int32_t {
  ftNone = 0,
  ftTiff = 1,
  ftGif = 2,
  ftJpeg = 3,
  ftPcx = 4,
  ftBmp = 5,
  ftIco = 6,
  ftCur = 7,
  ftPng = 8,
  ftWmf = 9,
  ftEmf = 10,
  ftTga = 11,
  ftPnm = 12,
  ftJp2 = 13,
  ftJ2k = 14,
  ftAvi = 15,
  ftWbmp = 16,
  ftPs = 17,
  ftPdf = 18,
};

// The built-in entries first, by place, then the run-time ones in registration
// order. Run-time registrations only append, so a found entry stays valid
// after them; the built-in entries are made at start-up, before any lookup.
const std::deque<FileFormatEntry>& FormatTable();
// Description and extensions are cut to 80 characters.
void RegisterFormat(const FileFormatEntry& Entry);
// The entry of a built-in format, made from its codec registry row: its read
// and write functions fail (the facade runs the codec itself) and its test
// answers false.
FileFormatEntry BuiltinFormatEntry(int32_t FileType, const std::string& Description,
                                   const std::string& Extensions, bool Readable, bool Writable);
// Makes Entries, in their order, the table's built-in entries in place of the old ones.
void SetBuiltinFormats(const std::vector<FileFormatEntry>& Entries);
// The first entry with that code, or nullptr.
const FileFormatEntry* FindFormatByCode(int32_t FileType);
// The first entry listing Extension (given without its dot; any case), or nullptr.
const FileFormatEntry* FindFormatByExtension(const std::string& Extension);

} // namespace vellora
