#pragma once
// One row per image format: the names that reach it (format code, extensions,
// stream tag), the content tests that recognise it, and its codec, each part
// possibly missing. Every format folder registers its own row, so the facade's
// routing, detection, stream headers and the format table cannot disagree.

#include "imageio/FormatTable.h"
#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace vellora {

// The place of a content test in detection: the first test that recognises
// the stream wins, so cheap exact signatures come before loose guesses.
enum TDetectRank : int {
  drJfifTag,
  drGif,
  drPcxTag,
  drPcxName,
  drBmp,
  drPcxBytes,
  drTiffTag,
  drTiffByteOrder,
  drPng,
  drIcon,
  drCursor,
  drTga,
  drPnm,
  drJpeg,
  drJp2,
  drJ2k,
};

struct TContentTest {
  TDetectRank Rank = drJfifTag;
  // Reads from the stream's position; the caller puts the position back.
  bool (*Recognises)(TStream& Stream) = nullptr;
};

// One read of one image. Budget: the bytes from the stream's position that
// belong to the image (0 = not known).
struct TCodecRead {
  TStream& Stream;
  TRasterBitmap& Bitmap;
  TIOParams& Params;
  TProgressRec& Progress;
  int64_t Budget;
  std::unique_ptr<TAlphaMask>& Mask;
};

// Returns the pages or images the file holds; failures go through Progress.
using TCodecReader = int (*)(const TCodecRead& Read);
using TCodecWriter = void (*)(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params,
                              TProgressRec& Progress);

struct TCodecInfo {
  int32_t FileType = ftNone;
  std::string Name;        // how reasons name the format: "TIFF"
  std::string Description; // the format table's text
  // The format table's entry: its upper-case extension list and its place
  // among the built-in entries; a place below 0 keeps the format out of the table.
  std::string TableExtensions;
  int TablePlace = -1;
  // What LoadFile and SaveFile route here: lower case, with the dot.
  std::vector<std::string> LoadExtensions;
  std::vector<std::string> SaveExtensions;
  // Names the format in stream headers; formats without one have no stream loads or saves.
  std::string StreamTag;
  std::vector<TContentTest> Tests;
  TCodecReader Read = nullptr;       // none: "no reader in this build"
  TCodecReader ReadParams = nullptr; // fills Params only, the bitmap is scratch
  TCodecWriter Write = nullptr;      // none: "no writer in this build"
  // Decoding takes the whole image at once, at a cost the header cannot
  // bound: a description of the file stops at what ReadParams gives.
  bool DescribedByHeader = false;
};

// Registering a code again replaces its row (and its table entry), so start-up may run twice.
void RegisterCodec(const TCodecInfo& Info);
// Rows in registration order; rows never move.
const std::deque<TCodecInfo>& Codecs();
const TCodecInfo* FindCodec(int32_t FileType);
// The row LoadFile (Save false) or SaveFile (Save true) routes FileName's extension to.
const TCodecInfo* RouteFor(const std::string& FileName, bool Save);
// The code of the first row whose content test, taken by rank, recognises the
// stream, or 0; the stream's position is put back after every test.
int32_t DetectByContent(TStream& Stream);

// The extension of the name part, from its last dot, in lower case ("" without one).
std::string LowerExtension(const std::string& FileName);
// The format code LoadFile stores for FileName's extension, or 0 when the format table decides.
int32_t LoadCodeForExtension(const std::string& FileName);

} // namespace vellora
