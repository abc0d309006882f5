#pragma once
// One row per image format: the names that reach it (format code, extensions,
// stream tag), the sniffers that recognise it, its pages and its codec, each
// part possibly missing. Every format folder registers its own rows, and the
// facade's routing, detection, stream headers, the format table and the open
// dialog's filter are all made from them, so they cannot disagree.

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

// Where one of a row's extensions is used.
enum TExtensionUse : unsigned {
  euListed = 1, // the format table's extension text and, for an offered row, the open dialog
  euRouted = 2, // what LoadFile and SaveFile route to the row, as far as the row loads and saves
  euEverywhere = euListed | euRouted,
};

struct TExtension {
  std::string Name; // lower case, without the dot
  unsigned Use = euEverywhere;
};

// Which of LoadFile and SaveFile route the row's extensions to it.
enum TRoute : unsigned { roLoad = 1, roSave = 2, roLoadAndSave = roLoad | roSave };

struct TSniffer {
  // The place in detection: the first sniffer that recognises the stream
  // wins, lower ranks first, so cheap exact signatures come before loose
  // guesses. The built-in ranks are steps of ten, leaving room between them.
  int Rank = 0;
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
  // The one list of the format's extensions: the format table's text, the
  // routing of LoadFile and SaveFile and the open dialog's filter come from it.
  std::vector<TExtension> Extensions{};
  unsigned Routes = roLoadAndSave;
  // The place among the format table's built-in entries; below 0 keeps the
  // format out of the table. The open dialog offers the rows it is told to, in table order.
  int TablePlace = -1;
  bool OfferedToOpen = false;
  // Names the format in stream headers; formats without one have no stream loads or saves.
  std::string StreamTag{};
  std::vector<TSniffer> Sniffers{};
  TCodecReader Read = nullptr;       // none: "no reader in this build"
  TCodecReader ReadParams = nullptr; // fills Params only, the bitmap is scratch
  // A format of several pages: CountPages does what ReadParams does and
  // returns how many pages the file holds (a row has one of the two), and
  // SelectPage makes page Index (from 0) the one the next read takes.
  // Without them a file is one page.
  TCodecReader CountPages = nullptr;
  void (*SelectPage)(TIOParams& Params, int Index) = nullptr;
  TCodecWriter Write = nullptr; // none: "no writer in this build"
  // The writer takes a grey page (pf8gray) as it stands; any other writer is
  // handed such a page converted to colour.
  bool WritesGrey = false;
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
// The code of the first row whose sniffer, taken by rank, recognises the
// stream, or 0; the stream's position is put back after every sniffer.
int32_t DetectByContent(TStream& Stream);

// The extensions LoadFile or SaveFile route to Row, with their dots, in the row's order.
std::vector<std::string> RoutedExtensions(const TCodecInfo& Row);
// The format table's extension text of Row: "TIF;TIFF;FAX;G3N;G3F".
std::string TableExtensions(const TCodecInfo& Row);
// What the open dialog offers: "*.tif;*.tiff;...", the offered rows' listed
// extensions in table order.
std::string OpenDialogPatterns();
// Makes page Page (from 1) the one the next load or parameter read takes,
// whichever format of several pages the file turns out to be.
void SelectPage(TIOParams& Params, int Page);

// The extension of the name part, from its last dot, in lower case ("" without one).
std::string LowerExtension(const std::string& FileName);
// The format code LoadFile stores for FileName's extension, or 0 when the format table decides.
int32_t LoadCodeForExtension(const std::string& FileName);

} // namespace vellora
