#pragma once
// The page writer of the TIFF writer, shared by the files that hold its
// parts: TiffWriter.cpp (a new file), TiffWriterInsert.cpp (a page added to
// a file), TiffDirectory.cpp (the tags and their directories),
// TiffWriterCoding.cpp (how the page is coded) and TiffWriterStrips.cpp (its
// rows coded into strips).

#include "imageio/BufferedStream.h"
#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "imageio/fax/Fax.h"
#include "imageio/tiff/TiffTags.h"
#include "raster/Conversions.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vellora::tiffwriter {

inline constexpr int64_t MaxOffset = std::numeric_limits<uint32_t>::max();

// Every write of the page goes through here, so that a short write anywhere
// sets the abort flag once and later writes are skipped. Offsets count from
// the TIFF's first byte, which need not be the stream's.
class TTiffSink {
public:
  TTiffSink(TStream& Stream, bool& Aborting) : FStream(Stream), FAborting(Aborting) {}

  TStream& Stream() { return FStream; }
  bool& Aborting() { return FAborting; }
  int64_t Position() const { return FStream.Position(); }
  void SetStart(int64_t Start) { FStart = Start; }
  uint32_t Offset() const { return uint32_t(Position() - FStart); }

  bool Write(const void* Data, size_t Count) {
    if (FAborting) return false;
    FTooLarge = Position() - FStart + int64_t(Count) > MaxOffset;
    if (FTooLarge || !FStream.WriteAll(Data, Count)) FAborting = true;
    return !FAborting;
  }
  bool Write(const std::vector<uint8_t>& Bytes) { return Write(Bytes.data(), Bytes.size()); }

  bool Seek(int64_t Position) {
    if (!FAborting && !FStream.Seek(Position)) FAborting = true;
    return !FAborting;
  }

  // Why the writing stopped: the offset limit, or else a short write of this
  // sink or of a row coder writing to Stream() directly (a failed seek is
  // one too: it writes the buffered bytes first). Reached is where the
  // stream under the buffering got to.
  std::string StopReason(int64_t Reached) const {
    if (FTooLarge) return "TIFF: the file would grow past the 4 GiB a TIFF can address";
    return "TIFF: writing stopped after " + std::to_string(Reached - FStart) + " bytes";
  }

  bool PadToEven() {
    const uint8_t Zero = 0;
    return Offset() % 2 == 0 || Write(&Zero, 1);
  }

private:
  TStream& FStream;
  bool& FAborting;
  int64_t FStart = 0;
  bool FTooLarge = false;
};

struct TIfdEntry {
  uint16_t Tag;
  uint16_t Type;
  uint32_t Count;
  uint32_t Value;
};

// A directory under construction: values that do not fit the entry are
// written at once and the entry keeps their position.
class TTagList {
public:
  explicit TTagList(TTiffSink& Sink) : FSink(Sink) {}

  void Long(uint16_t Tag, uint32_t Value) { Add(Tag, ttLong, 1, Value); }
  void Short(uint16_t Tag, uint32_t Value) { Add(Tag, ttShort, 1, Value & 0xFFFF); }
  void ShortPair(uint16_t Tag, uint32_t First, uint32_t Second) {
    Add(Tag, ttShort, 2, (First & 0xFFFF) | (Second & 0xFFFF) << 16);
  }
  void Shorts(uint16_t Tag, std::span<const uint16_t> Values);
  void Longs(uint16_t Tag, std::span<const uint32_t> Values);
  void Rational(uint16_t Tag, uint32_t Numerator, uint32_t Denominator);
  void Rationals(uint16_t Tag, std::span<const double> Values);
  void Rational(uint16_t Tag, double Value) { Rationals(Tag, std::span(&Value, 1)); }
  void Ascii(uint16_t Tag, const std::string& Text);
  // Version texts live in the entry itself, cut to four bytes.
  void Version(uint16_t Tag, const std::string& Text);
  void Bytes(uint16_t Tag, const std::vector<uint8_t>& Bytes);
  // The block is counted in LONGs, the last one padded.
  void LongBlock(uint16_t Tag, std::vector<uint8_t> Bytes);
  // Writes the entry count, the entries sorted by tag and NextIfd at the
  // current position.
  bool WriteIfd(uint32_t NextIfd);

private:
  void Add(uint16_t Tag, uint16_t Type, uint32_t Count, uint32_t Value) {
    FEntries.push_back({Tag, Type, Count, Value});
  }
  void AddValues(uint16_t Tag, uint16_t Type, uint32_t Count, const std::vector<uint8_t>& Bytes);

  TTiffSink& FSink;
  std::vector<TIfdEntry> FEntries;
};

// How the page is coded, fixed before the first pixel is written.
struct TPageCoding {
  uint16_t CompressionTag = tcNone;
  int Ccitt = 0;           // TiffCompression 1..4 for a CCITT page, else 0
  int Photometric = tpRgb; // the interpretation written (W)
  int Predictor = 1;
  TTiffLzwCompress Lzw = nullptr;
  int SampleBits = 8; // bits of one sample in the coded rows
  int Samples = 3;    // samples per pixel in the coded rows
};

class TTiffPageWriter {
public:
  TTiffPageWriter(TStream& Stream, TRasterBitmap* Bitmap, TProgressRec& Progress, TIOParams& Params,
                  bool& Aborting)
      : FTarget(Stream), FBuffer(Stream), FSink(FBuffer, Aborting), FSource(Bitmap),
        FProgress(Progress), FParams(Params) {}

  int WriteNew();
  int Insert();
  void ExplainStop();

private:
  std::string PreparePixels();
  bool WritesGreyLevels() const;
  void UseGreyLevels();
  void KeepIndexedCompression();
  void BuildPalette();
  void CorrectParams();
  void ChooseCoding();
  std::string Unwritable();
  void Refuse(std::string Why);

  // Descriptive tags, the pixels and the tags that follow them; false on abort.
  bool WritePage(TTagList& Tags);
  void WritePlainTags(TTagList& Tags);
  void WriteExifTags(TTagList& Tags);
  void WriteExifIfd(TTagList& Tags);
  void WriteLayoutTags(TTagList& Tags);
  void WritePixelData(TTagList& Tags);
  void WriteJpegStrip(TTagList& Tags);
  void WriteRows(std::vector<uint32_t>& Offsets, std::vector<uint32_t>& Counts, int RowsPerStrip);
  void WriteTrailingTags(TTagList& Tags);

  void CodeRow(const uint8_t* Source);
  void CodeBilevelRow(const uint8_t* Source);
  void CodeColourRow(const uint8_t* Source);
  void MakeIndexRow(const uint8_t* Source);
  void EndStrip();
  int64_t CodedRowBytes() const;

  TStream& FTarget;
  TBufferedStream FBuffer; // written out by the final seek of every complete page
  TTiffSink FSink;
  TRasterBitmap* FSource;
  TProgressRec& FProgress;
  TIOParams& FParams;

  std::unique_ptr<TRasterBitmap> FCopy; // converted copy, when one is needed
  const TRasterBitmap* FPixels = nullptr;
  std::unique_ptr<TColorQuantizer> FQuantizer;
  std::array<TBgr, 256> FPalette{};
  int FPaletteCount = 0;
  bool FGray = false;
  TPageCoding FCoding;

  std::vector<uint8_t> FWorkRow;
  FaxStripState FFaxState;
  void* FLzwState = nullptr;
  bool FCancelled = false; // by the progress handler
};

inline bool IsBilevel(const TRasterBitmap& B) {
  return B.PixelFormat() == pf1bw;
}

} // namespace vellora::tiffwriter
