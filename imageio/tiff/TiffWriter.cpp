/*
 * Writes one page to a stream, either as a new little-endian TIFF or linked into the page chain of
 * an existing one. WriteTiff builds a TTiffPageWriter, which first settles pixel format and
 * coding, then sends tag values and pixel data through a buffered TTiffSink while a TTagList
 * collects the directory entries. The directory follows the data it points to, and the header or
 * chain link that makes it reachable is written last. One abort flag is shared by the sink, the
 * row coders and the caller; once it is set, the remaining steps write nothing more through the
 * sink. Offsets count from the TIFF's first byte, while seeks take stream positions.
 */
#include "imageio/tiff/TiffWriter.h"

#include "imageio/BufferedStream.h"
#include "imageio/ByteWriter.h"
#include "imageio/fax/Fax.h"
#include "imageio/jpeg/Jpeg.h"
#include "imageio/packbits/PackBits.h"
#include "imageio/tiff/TiffTags.h"
#include "raster/Conversions.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace vellora {

namespace {

// Strips hold about this many bytes of buffer rows.
constexpr int64_t StripTargetBytes = 524288;
// Held in 64 bits, so that sums compared with it cannot wrap before the test.
constexpr int64_t MaxOffset = std::numeric_limits<uint32_t>::max();
// Goes with CCITT pages only, where 0 says that the data holds no faulty lines.
constexpr uint16_t tagCleanFaxData = 327;

// Numerator and denominator of a real value: six decimals where they fit in
// 31 bits, fewer for large values.
std::pair<uint32_t, uint32_t> EncodeRational(double Value) {
  // A NaN would pass through std::clamp unchanged, and converting it to an integer is undefined.
  if (!std::isfinite(Value)) Value = 0;
  int64_t Denominator = 1000000;
  // Drops one decimal at a time: 5000 times 1000000 is too large, so the denominator becomes
  // 100000 and the result is 500000000 over 100000.
  while (Denominator > 1 && std::fabs(Value) * double(Denominator) > 2147483640.0)
    Denominator /= 10;
  // Limits values that are too large even with denominator 1, where the loop stops.
  const double Numerator =
      std::clamp(std::nearbyint(Value * double(Denominator)), double(INT32_MIN), double(MaxOffset));
  // Passes through int64_t because converting a negative double straight to uint32_t is undefined.
  return {uint32_t(int64_t(Numerator)), uint32_t(Denominator)};
}

// Every write of the page goes through here, so that a short write anywhere
// sets the abort flag once and later writes are skipped. Offsets count from
// the TIFF's first byte, which need not be the stream's.
class TTiffSink {
public:
  // Keeps references only, so the stream and the flag must outlive the sink.
  TTiffSink(TStream& Stream, bool& Aborting) : FStream(Stream), FAborting(Aborting) {}

  // Row coders and the JPEG writer take this stream and the flag below directly. Their bytes still
  // move Position, so offsets taken afterwards are right.
  TStream& Stream() { return FStream; }
  bool& Aborting() { return FAborting; }
  int64_t Position() const { return FStream.Position(); }
  void SetStart(int64_t Start) { FStart = Start; }
  // With the TIFF starting at stream position 100, position 108 gives offset 8.
  uint32_t Offset() const { return uint32_t(Position() - FStart); }

  bool Write(const void* Data, size_t Count) {
    if (FAborting) return false;
    // Tests where the write would end, before any of it is done. Once the result is true the abort
    // flag is set as well, and the line above keeps later calls from overwriting it, so StopReason
    // can still tell the cause.
    FTooLarge = Position() - FStart + int64_t(Count) > MaxOffset;
    if (FTooLarge || !FStream.WriteAll(Data, Count)) FAborting = true;
    return !FAborting;
  }
  bool Write(const std::vector<uint8_t>& Bytes) { return Write(Bytes.data(), Bytes.size()); }

  // Takes a stream position, not an offset; callers working with offsets add the TIFF's start
  // themselves.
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

  // Directories must begin on an even offset: at 1001 one zero byte is written and the next offset
  // is 1002. At an even offset the result is true whatever the abort flag says; the WriteIfd that
  // follows checks it.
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

// One directory entry, 12 bytes in the file. Value is the field as a little-endian number, so a
// value shorter than four bytes sits in its low end, and a longer one is replaced by its offset.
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
  // Several lists may share a sink, as the page's and the EXIF directory's do: their outlying
  // values mix in the file, but each entry holds its own offset.
  explicit TTagList(TTiffSink& Sink) : FSink(Sink) {}

  void Long(uint16_t Tag, uint32_t Value) { Add(Tag, ttLong, 1, Value); }
  // The mask keeps the upper two bytes of the field zero; a -1 passed in is stored as 65535.
  void Short(uint16_t Tag, uint32_t Value) { Add(Tag, ttShort, 1, Value & 0xFFFF); }
  // The first value takes the low half and so comes first in the file: 3 and 12 give the bytes 03
  // 00 0C 00.
  void ShortPair(uint16_t Tag, uint32_t First, uint32_t Second) {
    Add(Tag, ttShort, 2, (First & 0xFFFF) | (Second & 0xFFFF) << 16);
  }

  // The count handed on is in values, not bytes: three SHORTs are count 3 and six bytes, too long
  // for the entry.
  void Shorts(uint16_t Tag, std::span<const uint16_t> Values) {
    std::vector<uint8_t> Bytes;
    for (uint16_t V : Values) PutLe16(Bytes, V);
    AddValues(Tag, ttShort, uint32_t(Values.size()), Bytes);
  }

  void Longs(uint16_t Tag, std::span<const uint32_t> Values) {
    std::vector<uint8_t> Bytes;
    for (uint32_t V : Values) PutLe32(Bytes, V);
    AddValues(Tag, ttLong, uint32_t(Values.size()), Bytes);
  }

  // Stores an exact fraction, while the overload taking a double goes through EncodeRational.
  void Rational(uint16_t Tag, uint32_t Numerator, uint32_t Denominator) {
    std::vector<uint8_t> Bytes;
    PutLe32(Bytes, Numerator);
    PutLe32(Bytes, Denominator);
    AddValues(Tag, ttRational, 1, Bytes);
  }

  void Rationals(uint16_t Tag, std::span<const double> Values) {
    std::vector<uint8_t> Bytes;
    for (double V : Values) {
      const auto [Numerator, Denominator] = EncodeRational(V);
      PutLe32(Bytes, Numerator);
      PutLe32(Bytes, Denominator);
    }
    AddValues(Tag, ttRational, uint32_t(Values.size()), Bytes);
  }
  void Rational(uint16_t Tag, double Value) { Rationals(Tag, std::span(&Value, 1)); }

  // An empty text leaves the tag out. The closing zero is part of the count, so a three-letter
  // text fills the entry exactly and a four-letter one is written outside it.
  void Ascii(uint16_t Tag, const std::string& Text) {
    if (Text.empty()) return;
    std::vector<uint8_t> Bytes(Text.begin(), Text.end());
    Bytes.push_back(0);
    AddValues(Tag, ttAscii, uint32_t(Bytes.size()), Bytes);
  }

  // Version texts live in the entry itself, cut to four bytes.
  void Version(uint16_t Tag, const std::string& Text) {
    if (Text.empty()) return;
    const size_t Length = std::min<size_t>(Text.size(), 4);
    uint32_t Value = 0;
    // The first character goes into the lowest byte, so the text reads in order in the file: 0210
    // becomes 0x30313230. The cast to uint8_t stops a negative char from setting the higher bytes.
    for (size_t I = 0; I < Length; ++I) Value |= uint32_t(uint8_t(Text[I])) << (8 * I);
    Add(Tag, ttUndefined, uint32_t(Length), Value);
  }

  void Bytes(uint16_t Tag, const std::vector<uint8_t>& Bytes) {
    if (Bytes.empty()) return;
    AddValues(Tag, ttByte, uint32_t(Bytes.size()), Bytes);
  }

  // The block is counted in LONGs, the last one padded.
  void LongBlock(uint16_t Tag, std::vector<uint8_t> Bytes) {
    if (Bytes.empty()) return;
    // Rounds up to whole LONGs: 10 bytes become count 3 and 12 bytes, the last two zero.
    const uint32_t Count = uint32_t((Bytes.size() + 3) / 4);
    Bytes.resize(size_t(Count) * 4, 0);
    AddValues(Tag, ttLong, Count, Bytes);
  }

  // Writes the entry count, the entries sorted by tag and NextIfd at the
  // current position.
  bool WriteIfd(uint32_t NextIfd) {
    // TIFF wants ascending tags, while the page writer adds them in the order their values become
    // known. Sorting here lets a tag be added anywhere before this call.
    std::stable_sort(FEntries.begin(), FEntries.end(),
                     [](const TIfdEntry& A, const TIfdEntry& B) { return A.Tag < B.Tag; });
    std::vector<uint8_t> Bytes;
    // The directory is built whole and sent in one write; with 20 entries it takes 2 + 240 + 4 =
    // 246 bytes.
    PutLe16(Bytes, uint32_t(FEntries.size()));
    for (const TIfdEntry& E : FEntries) {
      PutLe16(Bytes, E.Tag);
      PutLe16(Bytes, E.Type);
      PutLe32(Bytes, E.Count);
      PutLe32(Bytes, E.Value);
    }
    PutLe32(Bytes, NextIfd);
    return FSink.Write(Bytes);
  }

private:
  void Add(uint16_t Tag, uint16_t Type, uint32_t Count, uint32_t Value) {
    FEntries.push_back({Tag, Type, Count, Value});
  }

  // Values of up to four bytes live in the entry itself, as every TIFF
  // reader expects; longer ones are written now and the entry points to them.
  void AddValues(uint16_t Tag, uint16_t Type, uint32_t Count, const std::vector<uint8_t>& Bytes) {
    // The offset has to be taken before the write moves the position. After a failed write the
    // entry is still added, but the abort flag then stops WriteIfd, so it never reaches the file.
    uint32_t Value = 0;
    if (Bytes.size() <= 4) {
      for (size_t I = 0; I < Bytes.size(); ++I) Value |= uint32_t(Bytes[I]) << (8 * I);
    } else {
      Value = FSink.Offset();
      FSink.Write(Bytes);
    }
    Add(Tag, Type, Count, Value);
  }

  TTiffSink& FSink;
  std::vector<TIfdEntry> FEntries;
};

// The IPTC records in their interchange form: 1C, record, data set, length.
std::vector<uint8_t> IptcBlock(const std::vector<TIptcRecord>& Records) {
  std::vector<uint8_t> Bytes;
  for (const TIptcRecord& R : Records) {
    // Data is cut at 32767 bytes because a set top bit in the length marks the extended form of a
    // data set. The length is stored high byte first, unlike the TIFF around it: 300 becomes 01
    // 2C.
    const size_t Length = std::min<size_t>(R.Data.size(), 0x7FFF);
    Bytes.insert(Bytes.end(), {0x1C, R.Record, R.DataSet, uint8_t(Length >> 8), uint8_t(Length)});
    Bytes.insert(Bytes.end(), R.Data.begin(), R.Data.begin() + std::ptrdiff_t(Length));
  }
  return Bytes;
}

// Joins the blocks end to end with nothing between them; no blocks give an empty result, for which
// no tag is written.
std::vector<uint8_t> AnnotationBytes(const std::vector<std::vector<uint8_t>>& Annotations) {
  std::vector<uint8_t> Bytes;
  for (const auto& A : Annotations) Bytes.insert(Bytes.end(), A.begin(), A.end());
  return Bytes;
}

// Where an insertion goes: the 4-byte offset field to redirect, the IFD that
// follows, and the pages the chain holds.
struct TInsertionPoint {
  // A stream position, with -1 meaning not found yet; Successor, in contrast, is an offset from
  // the TIFF's start, ready to be stored as it is.
  int64_t Field = -1;
  uint32_t Successor = 0;
  int PageCount = 0;
};

// Moves the stream. Value is set only after a full read, and the bytes are put together by hand so
// the result does not depend on the machine's byte order.
bool ReadU32At(TStream& Stream, int64_t Position, uint32_t& Value) {
  uint8_t B[4];
  if (!Stream.Seek(Position) || Stream.Read(B, 4) != 4) return false;
  Value = uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
  return true;
}

// Returns the 16-bit number in a uint32_t, ready for the entry count it is used for.
bool ReadU16At(TStream& Stream, int64_t Position, uint32_t& Value) {
  uint8_t B[2];
  if (!Stream.Seek(Position) || Stream.Read(B, 2) != 2) return false;
  Value = uint32_t(B[0]) | uint32_t(B[1]) << 8;
  return true;
}

// Walks the chain of the TIFF at Start, whose offsets count from Start. False
// when the chain leaves the stream or returns to an IFD already met: such a
// file is not ours to extend.
bool FindInsertionPoint(TStream& Stream, int64_t Start, int Index, TInsertionPoint& Point) {
  const int64_t Size = Stream.Size();
  std::set<uint32_t> Visited;
  // The header's offset field at byte 4 is treated as the link before page 0, so inserting in
  // front of the first page needs no special case.
  int64_t Field = Start + 4;
  int K = 0;
  for (;;) {
    uint32_t Offset = 0;
    if (!ReadU32At(Stream, Field, Offset)) return false;
    // Remembers the link that leads to page Index, or the final zero link if the chain is shorter.
    // With three pages, Index 1 gives the link inside the first directory and the second page as
    // successor; Index 9 gives the last link and successor 0. The walk goes on afterwards to count
    // and check the remaining pages.
    if (Point.Field < 0 && (K == Index || (Offset == 0 && K < Index))) {
      Point.Field = Field;
      Point.Successor = Offset;
    }
    if (Offset == 0) break;
    uint32_t Count = 0;
    // An offset already in the set means a loop, which would otherwise never end.
    if (!Visited.insert(Offset).second || !ReadU16At(Stream, Start + Offset, Count)) return false;
    // The link to the next directory follows the entry count and the 12-byte entries: a directory
    // at offset 1000 with 15 entries has it at 1000 + 2 + 180 = 1182.
    Field = Start + int64_t(Offset) + 2 + 12 * int64_t(Count);
    if (Field + 4 > Size) return false;
    ++K;
  }
  // A negative index never matches; such a page goes to the end.
  if (Point.Field < 0) Point.Field = Field;
  // Set only after a complete walk, so a damaged chain leaves the count at 0.
  Point.PageCount = K;
  return true;
}

// How the page is coded, fixed before the first pixel is written.
struct TPageCoding {
  uint16_t CompressionTag = tcNone;
  // Besides marking a CCITT page it picks the row coder, since codes 2 and 3 share one compression
  // tag.
  int Ccitt = 0;           // TiffCompression 1..4 for a CCITT page, else 0
  int Photometric = tpRgb; // the interpretation written (W)
  // 1 stores samples as they are, 2 stores each as the difference from the same sample of the
  // pixel to its left.
  int Predictor = 1;
  TTiffLzwCompress Lzw = nullptr;
  // Together with Samples it fixes the coded row length, so both must be final before
  // CodedRowBytes is used.
  int SampleBits = 8; // bits of one sample in the coded rows
  int Samples = 3;    // samples per pixel in the coded rows
};

// Writes a single page; one object serves one call of WriteNew or Insert. The order inside is
// fixed: PreparePixels may build a palette and change the parameters, CorrectParams settles
// contradictions among them, ChooseCoding derives FCoding, and only then are tags and rows
// written.
class TTiffPageWriter {
public:
  TTiffPageWriter(TStream& Stream, TRasterBitmap* Bitmap, TProgressRec& Progress, TIOParams& Params,
                  bool& Aborting)
      : FTarget(Stream), FBuffer(Stream), FSink(FBuffer, Aborting), FSource(Bitmap),
        FProgress(Progress), FParams(Params) {}

  // Returns 1 for a written page and 0 otherwise; Insert returns the number of pages the file's
  // chain holds.
  int WriteNew();
  int Insert();
  void ExplainStop();

private:
  std::string PreparePixels();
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

  // The stream beneath the buffer, asked only for its position when a stop is explained.
  TStream& FTarget;
  TBufferedStream FBuffer; // written out by the final seek of every complete page
  TTiffSink FSink;
  TRasterBitmap* FSource;
  TProgressRec& FProgress;
  // The caller's own object: preparing the page changes compression, photometric and sample
  // settings in it, and the caller sees the changes.
  TIOParams& FParams;

  std::unique_ptr<TRasterBitmap> FCopy; // converted copy, when one is needed
  // The pixels to code: the caller's bitmap, or FCopy when a conversion was needed.
  const TRasterBitmap* FPixels = nullptr;
  std::unique_ptr<TColorQuantizer> FQuantizer;
  std::array<TBgr, 256> FPalette{};
  int FPaletteCount = 0;
  // True when grey levels are written directly as indexes, without a colour map.
  bool FGray = false;
  TPageCoding FCoding;

  std::vector<uint8_t> FWorkRow;
  FaxStripState FFaxState;
  // Belongs to the LZW coder, which gets it by reference on every call; a value other than null
  // after the rows means a strip was left open.
  void* FLzwState = nullptr;
  bool FCancelled = false; // by the progress handler
};

bool IsBilevel(const TRasterBitmap& B) {
  return B.PixelFormat() == pf1bw;
}

// Empty when the pixels are ready, else why they cannot be.
std::string TTiffPageWriter::PreparePixels() {
  TRasterBitmap& Source = *FSource;
  if (Source.Width() <= 0 || Source.Height() <= 0 || Source.PixelFormat() == pfNoFormat)
    return "TIFF: the image is empty";
  FPixels = &Source;
  if (FParams.BitsPerSample == 1 && FParams.SamplesPerPixel == 1) {
    if (IsBilevel(Source)) return {};
    TBgr Dark, Light;
    FCopy = ReduceToTwoColours(Source, Dark, Light);
    // No result from the two-colour reduction means falling back to the general conversion to 1
    // bit.
    if (!FCopy) {
      FCopy = std::make_unique<TRasterBitmap>();
      FCopy->Assign(Source);
      FCopy->ConvertPixelFormat(pf1bw);
    }
  } else if (Source.PixelFormat() != pf24bgr) {
    FCopy = std::make_unique<TRasterBitmap>();
    FCopy->Assign(Source);
    FCopy->ConvertPixelFormat(pf24bgr);
  }
  if (FCopy) FPixels = FCopy.get();
  // A conversion that gave no usable image shows up as a difference in size.
  if (FPixels->Width() != Source.Width() || FPixels->Height() != Source.Height())
    return "TIFF: the image could not be converted for writing";
  // One bit per sample needs no palette, its pixels being bilevel by now. 16 bits is let in for
  // grey pages.
  const int Bits = FParams.BitsPerSample;
  if (FParams.SamplesPerPixel == 1 && ((Bits >= 2 && Bits <= 8) || Bits == 16)) BuildPalette();
  return {};
}

void TTiffPageWriter::BuildPalette() {
  // 4 bits give 16 colours; 16 bits would give 65536 and are held to the 256 entries of FPalette.
  FPaletteCount = std::min(1 << FParams.BitsPerSample, 256);
  FQuantizer = std::make_unique<TColorQuantizer>(*FPixels, FPalette.data(), FPaletteCount, -1);
  // Index rows can be coded with LZW (5) or PackBits (8); any other choice becomes uncompressed.
  if (FParams.TiffCompression != 5 && FParams.TiffCompression != 8) FParams.TiffCompression = 0;
  // Needs all 256 entries, because only then can a pixel's grey level serve as its index. A grey
  // picture asked for in 4 bits therefore stays a palette page.
  FGray = FPaletteCount == 256 && FQuantizer->GrayOnly();
  if (FGray) {
    FParams.TiffPhotometric = 1;
  } else {
    FParams.TiffPhotometric = 3;
    // An index into 256 colours fits in 8 bits, so 16-bit samples remain for grey pages alone.
    if (FParams.BitsPerSample == 16) FParams.BitsPerSample = 8;
  }
}

// Resolves settings that exclude each other, after BuildPalette has had its say. The order
// matters: a later test sees what an earlier one changed, so 16 bits with 4 samples first becomes
// 8-bit RGB with 3 samples.
void TTiffPageWriter::CorrectParams() {
  TIOParams& P = FParams;
  // A palette index is a single sample, so several samples per pixel mean RGB.
  if (P.TiffPhotometric == 3 && P.SamplesPerPixel > 1) P.TiffPhotometric = 2;
  if (P.BitsPerSample > 8 && P.SamplesPerPixel != 1) {
    P.SamplesPerPixel = 3;
    P.BitsPerSample = 8;
    P.TiffPhotometric = 2;
  }
  if ((P.TiffPhotometric == 0 || P.TiffPhotometric == 1) && P.BitsPerSample == 8 &&
      P.SamplesPerPixel == 3)
    P.TiffPhotometric = 2;
  if (P.TiffPhotometric == 2 && P.SamplesPerPixel == 1 && P.BitsPerSample == 1)
    P.TiffPhotometric = 1;
  // YCbCr is produced only by the JPEG path, compression 7.
  if (P.TiffPhotometric == 6 && P.TiffCompression != 7) P.TiffPhotometric = 2;
}

// Translates the parameter's own numbering, which differs from the tag's: 7 stands for CIE Lab,
// stored as 8. Both grey choices give black as zero; 6 falls to RGB here, and the JPEG case of
// ChooseCoding sets YCbCr itself.
int PhotometricFor(int TiffPhotometric) {
  switch (TiffPhotometric) {
  case 0:
  case 1:
    return tpBlackIsZero;
  case 3:
    return tpPalette;
  case 5:
    return tpSeparated;
  case 7:
    return tpCieLab;
  default:
    return tpRgb;
  }
}

// Goes from interpretation to compression to sample layout, since a compression may overrule the
// interpretation and the layout follows from the final one.
void TTiffPageWriter::ChooseCoding() {
  TPageCoding& C = FCoding;
  const bool Bilevel = IsBilevel(*FPixels);
  C.Photometric = PhotometricFor(FParams.TiffPhotometric);
  if (Bilevel) {
    // Only the two grey interpretations describe 1-bit pixels; any other
    // choice would make readers show the page inverted or not at all.
    C.Photometric = tpBlackIsZero;
  } else if (C.Photometric == tpSeparated) {
    // Four ink samples per pixel; the predictor test at the end then fails, so CMYK rows are
    // stored without differencing.
    FParams.SamplesPerPixel = 4;
  } else if ((C.Photometric == tpBlackIsZero || C.Photometric == tpPalette) && !FQuantizer) {
    // Grey and palette rows come from the quantizer; without one the page stays colour.
    C.Photometric = tpRgb;
  }
  switch (FParams.TiffCompression) {
  case 1:
    C.CompressionTag = tcCcittRle;
    break;
  // Both use the same tag value; two-dimensional coding is told apart later by a bit in the T4
  // options.
  case 2:
  case 3:
    C.CompressionTag = tcCcittFax3;
    break;
  case 4:
    C.CompressionTag = tcCcittFax4;
    break;
  case 5:
    // The caller's coder comes first, then the default one. With neither, the page is uncompressed
    // and the predictor goes back to 1.
    C.Lzw = FParams.TiffLzwCompress ? FParams.TiffLzwCompress : DefaultTiffLzwCompress;
    C.CompressionTag = C.Lzw ? tcLzw : tcNone;
    C.Predictor = C.Lzw ? 2 : 1;
    break;
  case 7:
    C.CompressionTag = tcJpeg;
    C.Photometric = tpYCbCr;
    break;
  case 8:
    C.CompressionTag = tcPackBits;
    break;
  default:
    C.CompressionTag = tcNone;
  }
  // JPEG codes no 1-bit pixels: a bilevel page is written uncompressed.
  if (C.CompressionTag == tcJpeg && Bilevel) {
    C.CompressionTag = tcNone;
    C.Photometric = tpBlackIsZero;
  }
  // Fax coding exists only for 1-bit pixels, so a colour page falls back to uncompressed RGB. For
  // a bilevel page zero must mean white, because CodeBilevelRow inverts the rows for the fax
  // coders.
  if (C.CompressionTag >= tcCcittRle && C.CompressionTag <= tcCcittFax4) {
    if (Bilevel) {
      C.Photometric = tpWhiteIsZero;
      C.Ccitt = FParams.TiffCompression;
    } else {
      C.CompressionTag = tcNone;
      C.Photometric = tpRgb;
    }
  }
  const bool Indexed = C.Photometric == tpBlackIsZero || C.Photometric == tpPalette;
  if (Bilevel) {
    C.SampleBits = 1;
    C.Samples = 1;
  } else if (Indexed) {
    C.SampleBits = FParams.BitsPerSample;
    C.Samples = 1;
  } else {
    C.SampleBits = 8;
    C.Samples = C.Photometric == tpSeparated ? 4 : 3;
  }
  // Differencing stays only for three 8-bit samples per pixel; Predictor is 2 at this point only
  // if LZW was chosen.
  if (!(FParams.BitsPerSample == 8 &&
        (FParams.SamplesPerPixel == 1 || FParams.SamplesPerPixel == 3) && !Indexed && !Bilevel &&
        C.Samples == 3))
    C.Predictor = 1;
}

// Prepares the page; empty when it can be written, else why not.
std::string TTiffPageWriter::Unwritable() {
  // Without a bitmap there is nothing to prepare, and the page will consist of its descriptive
  // tags.
  if (!FSource) return {};
  if (std::string Why = PreparePixels(); !Why.empty()) return Why;
  CorrectParams();
  ChooseCoding();
  // The row coders count a row's bytes in an int.
  if (const int64_t Row = CodedRowBytes(); Row > INT_MAX)
    return "TIFF: rows of " + std::to_string(Row) + " bytes are too long to write";
  return {};
}

// For pages turned down before any of their data is written; the flag also keeps later sink calls
// from writing.
void TTiffPageWriter::Refuse(std::string Why) {
  FSink.Aborting() = true;
  FProgress.Fail(std::move(Why));
}

void TTiffPageWriter::ExplainStop() {
  // A stop asked for by the progress handler is no failure and gets no message. The position comes
  // from the target stream, because the buffer's own would include bytes that never arrived.
  if (!FCancelled) FProgress.Fail(FSink.StopReason(FTarget.Position()));
}

int TTiffPageWriter::WriteNew() {
  if (std::string Why = Unwritable(); !Why.empty()) {
    Refuse(std::move(Why));
    return 0;
  }
  // The TIFF may begin in the middle of a stream, so the start is noted before the first write and
  // offsets are counted from it.
  const int64_t Start = FSink.Position();
  FSink.SetStart(Start);
  // Holds the place of the 8-byte header: byte order mark, the number 42 and the first directory's
  // offset.
  const std::array<uint8_t, 8> Reserved{};
  FSink.Write(Reserved.data(), Reserved.size());
  TTagList Tags(FSink);
  if (!WritePage(Tags) || !FSink.PadToEven()) return 0;
  const uint32_t IfdOffset = FSink.Offset();
  if (!Tags.WriteIfd(0)) return 0;
  // Noted so that the stream can be left behind the finished TIFF after the jump back to the
  // header.
  const int64_t End = FSink.Position();
  // The header goes last, so that a failed write never leaves a header
  // pointing at a missing directory.
  std::vector<uint8_t> Header{'I', 'I'};
  PutLe16(Header, 42);
  PutLe32(Header, IfdOffset);
  if (!FSink.Seek(Start) || !FSink.Write(Header) || !FSink.Seek(End)) return 0;
  return 1;
}

int TTiffPageWriter::Insert() {
  TStream& Stream = FSink.Stream();
  const int64_t Start = Stream.Position();
  uint8_t Magic[4];
  // Values are written low byte first, so they can join only a file of the same byte order; one
  // that begins with MM is refused.
  if (Stream.Read(Magic, 4) != 4 || Magic[0] != 'I' || Magic[1] != 'I') {
    Refuse("TIFF: pages can be added only to a TIFF that begins with II");
    return 0;
  }
  FSink.SetStart(Start);
  TInsertionPoint Point;
  // The chain is checked before the pixels are prepared, so a damaged file costs no conversion and
  // leaves Params unchanged.
  if (!FindInsertionPoint(Stream, Start, FParams.TiffImageIndex, Point)) {
    Refuse("TIFF: the chain of pages is damaged, so no page can be added");
    return 0;
  }
  if (std::string Why = Unwritable(); !Why.empty()) {
    Refuse(std::move(Why));
    return Point.PageCount;
  }
  TTagList Tags(FSink);
  // The new page's bytes go to the end of the stream whatever its index; only the links decide its
  // place in the order.
  if (!FSink.Seek(Stream.Size()) || !WritePage(Tags) || !FSink.PadToEven()) return Point.PageCount;
  const uint32_t IfdOffset = FSink.Offset();
  // The new directory already points to the page that will follow it, so redirecting a single link
  // completes the insertion.
  if (!Tags.WriteIfd(Point.Successor)) return Point.PageCount;
  // The chain is redirected only once the new directory is complete.
  const int64_t End = FSink.Position();
  std::vector<uint8_t> Link;
  PutLe32(Link, IfdOffset);
  // Overwrites four bytes of the existing file. Up to this step the old chain is intact, and a
  // failure before it leaves the former pages readable.
  if (!FSink.Seek(Point.Field) || !FSink.Write(Link) || !FSink.Seek(End)) return Point.PageCount;
  return Point.PageCount + 1;
}

// Long tag values are written as their tags are added, so they lie before and after the pixel
// data. The directory itself is left to the caller, who knows its successor.
bool TTiffPageWriter::WritePage(TTagList& Tags) {
  if (FParams.ExifPresent)
    WriteExifTags(Tags);
  else
    WritePlainTags(Tags);
  if (FSource) {
    WriteLayoutTags(Tags);
    WritePixelData(Tags);
    if (!FSink.Aborting()) WriteTrailingTags(Tags);
  }
  return !FSink.Aborting();
}

void TTiffPageWriter::WritePlainTags(TTagList& Tags) {
  Tags.Ascii(tagImageDescription, FParams.TiffImageDescription);
  // Resolution is cut to whole dots per inch, over a denominator of 1; unit 2 below means inches.
  Tags.Rational(tagXResolution, uint32_t(FParams.DpiX()), 1);
  Tags.Rational(tagYResolution, uint32_t(FParams.DpiY()), 1);
  Tags.Short(tagResolutionUnit, 2);
}

void TTiffPageWriter::WriteExifTags(TTagList& Tags) {
  const TIOParams& P = FParams;
  Tags.Ascii(tagImageDescription, P.ExifImageDescription);
  Tags.Rational(tagXResolution, uint32_t(int64_t(P.ExifXResolution)), 1);
  Tags.Rational(tagYResolution, uint32_t(int64_t(P.ExifYResolution)), 1);
  Tags.Short(tagOrientation, uint32_t(P.TiffOrientation()));
  Tags.Short(tagResolutionUnit, 2);
  Tags.Ascii(tagSoftware, P.ExifSoftware);
  Tags.Ascii(tagMake, P.ExifMake);
  Tags.Ascii(tagModel, P.ExifModel);
  Tags.Ascii(tagDateTime, P.ExifDateTime);
  Tags.Rationals(tagWhitePoint, P.ExifWhitePoint);
  Tags.Short(tagYCbCrPositioning, uint32_t(P.ExifYCbCrPositioning));
  Tags.Rationals(tagPrimaryChromaticities, P.ExifPrimaryChromaticities);
  Tags.Rationals(tagYCbCrCoefficients, P.ExifYCbCrCoefficients);
  Tags.Rationals(tagReferenceBlackWhite, P.ExifReferenceBlackWhite);
  Tags.Ascii(tagCopyright, P.ExifCopyright);
  // Puts a complete second directory into the file here, before the page's own, which then holds
  // its offset.
  WriteExifIfd(Tags);
}

void TTiffPageWriter::WriteExifIfd(TTagList& Tags) {
  const TIOParams& P = FParams;
  // A separate list keeps the EXIF tags out of the page's directory, though both write through the
  // same sink.
  TTagList Exif(FSink);
  Exif.Rational(tagExposureTime, P.ExifExposureTime);
  Exif.Rational(tagFNumber, P.ExifFNumber);
  Exif.Short(tagExposureProgram, uint32_t(P.ExifExposureProgram));
  Exif.ShortPair(tagIsoSpeedRatings, uint32_t(P.ExifISOSpeedRatings[0]),
                 uint32_t(P.ExifISOSpeedRatings[1]));
  // Four version characters fit in the entry, so neither version tag needs data outside it.
  Exif.Version(tagExifVersion, P.ExifExifVersion);
  Exif.Ascii(tagDateTimeOriginal, P.ExifDateTimeOriginal);
  Exif.Ascii(tagDateTimeDigitized, P.ExifDateTimeDigitized);
  Exif.Rational(tagCompressedBitsPerPixel, P.ExifCompressedBitsPerPixel);
  Exif.Rational(tagShutterSpeedValue, P.ExifShutterSpeedValue);
  Exif.Rational(tagApertureValue, P.ExifApertureValue);
  Exif.Rational(tagBrightnessValue, P.ExifBrightnessValue);
  Exif.Rational(tagExposureBiasValue, P.ExifExposureBiasValue);
  Exif.Rational(tagMaxApertureValue, P.ExifMaxApertureValue);
  Exif.Rational(tagSubjectDistance, P.ExifSubjectDistance);
  Exif.Short(tagMeteringMode, uint32_t(P.ExifMeteringMode));
  Exif.Short(tagLightSource, uint32_t(P.ExifLightSource));
  Exif.Short(tagFlash, uint32_t(P.ExifFlash));
  Exif.Rational(tagFocalLength, P.ExifFocalLength);
  Exif.Ascii(tagSubsecTime, P.ExifSubsecTime);
  Exif.Ascii(tagSubsecTimeOriginal, P.ExifSubsecTimeOriginal);
  Exif.Ascii(tagSubsecTimeDigitized, P.ExifSubsecTimeDigitized);
  Exif.Version(tagFlashpixVersion, P.ExifFlashPixVersion);
  Exif.Short(tagColorSpace, uint32_t(P.ExifColorSpace));
  Exif.Short(tagPixelXDimension, uint32_t(P.ExifPixelXDimension));
  Exif.Short(tagPixelYDimension, uint32_t(P.ExifPixelYDimension));
  Exif.Ascii(tagRelatedSoundFile, P.ExifRelatedSoundFile);
  Exif.Rational(tagFocalPlaneXResolution, P.ExifFocalPlaneXResolution);
  Exif.Rational(tagFocalPlaneYResolution, P.ExifFocalPlaneYResolution);
  Exif.Short(tagFocalPlaneResolutionUnit, uint32_t(P.ExifFocalPlaneResolutionUnit));
  Exif.Rational(tagExposureIndex, P.ExifExposureIndex);
  Exif.Short(tagSensingMethod, uint32_t(P.ExifSensingMethod));
  Exif.Short(tagFileSource, uint32_t(P.ExifFileSource));
  Exif.Short(tagSceneType, uint32_t(P.ExifSceneType));
  if (!P.ExifUserCommentCode.empty() || !P.ExifUserComment.empty()) {
    std::string Code = P.ExifUserCommentCode;
    // The code takes exactly eight characters in front of the comment, padded with spaces or cut:
    // ASCII gets three spaces.
    Code.resize(8, ' ');
    Exif.Ascii(tagUserComment, Code + P.ExifUserComment);
  }
  if (!FSink.PadToEven()) return;
  // Taken after the padding, or the page would point one byte before the directory.
  const uint32_t ExifOffset = FSink.Offset();
  // The link is added only when the directory was written; the 0 says that no further directory
  // follows.
  if (Exif.WriteIfd(0)) Tags.Long(tagExifIfd, ExifOffset);
}

// Records what FCoding settled, not what the caller asked for. Strip tags cannot be added yet, as
// offsets and lengths are known only after coding.
void TTiffPageWriter::WriteLayoutTags(TTagList& Tags) {
  const TPageCoding& C = FCoding;
  Tags.Long(tagImageWidth, uint32_t(FPixels->Width()));
  Tags.Long(tagImageLength, uint32_t(FPixels->Height()));
  if (IsBilevel(*FPixels) || C.Samples == 1) {
    Tags.Short(tagBitsPerSample, uint32_t(C.SampleBits));
  } else {
    // With several samples the tag holds one depth for each: three or four SHORTs, written outside
    // the entry.
    const std::array<uint16_t, 4> Eights{8, 8, 8, 8};
    Tags.Shorts(tagBitsPerSample, std::span(Eights.data(), size_t(C.Samples)));
  }
  Tags.Short(tagCompression, C.CompressionTag);
  Tags.Short(tagPhotometricInterpretation, uint32_t(C.Photometric));
  Tags.Ascii(tagDocumentName, FParams.TiffDocumentName);
  if (C.Ccitt) {
    // Order 1 puts the leftmost pixel in the highest bit of a byte.
    Tags.Short(tagFillOrder, 1);
    Tags.Short(tagPlanarConfiguration, 1);
    Tags.Short(tagCleanFaxData, 0);
  }
}

int64_t TTiffPageWriter::CodedRowBytes() const {
  // Rows end on a whole byte: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes. The product is
  // formed in 64 bits so that Unwritable can reject rows that do not fit an int.
  return (int64_t(FPixels->Width()) * FCoding.SampleBits * FCoding.Samples + 7) / 8;
}

void TTiffPageWriter::WritePixelData(TTagList& Tags) {
  if (FCoding.CompressionTag == tcJpeg) {
    WriteJpegStrip(Tags);
    return;
  }
  const int Height = FPixels->Height();
  // 1000 rows of 3000 bytes make 3000000 / 524288 = 5 strips of 200 rows. With 1003 rows the
  // strips still have 200, and a sixth takes the last 3. The outer limits give a small image one
  // strip and a very wide one a row per strip.
  const int64_t Strips =
      std::max<int64_t>(1, int64_t(Height) * FPixels->RowLen() / StripTargetBytes);
  const int RowsPerStrip = int(std::max<int64_t>(1, Height / Strips));
  // Room for the widest work row: 16-bit indexes or four CMYK bytes per pixel.
  FWorkRow.assign(size_t(std::max<int64_t>(CodedRowBytes(), int64_t(FPixels->Width()) * 4)), 0);
  std::vector<uint32_t> Offsets, Counts;
  // PreparePixels has refused images without rows, so Height is not zero.
  FProgress.PerUnit = 100.0 / Height;
  WriteRows(Offsets, Counts, RowsPerStrip);
  if (FLzwState) EndStrip(); // releases the coder of an interrupted strip
  // Strip tags are added only for complete data, when Offsets and Counts have the same length.
  if (FSink.Aborting()) return;
  Tags.Long(tagRowsPerStrip, uint32_t(RowsPerStrip));
  if (Offsets.size() == 1) {
    Tags.Long(tagStripOffsets, Offsets[0]);
    Tags.Long(tagStripByteCounts, Counts[0]);
  } else {
    Tags.Longs(tagStripOffsets, Offsets);
    Tags.Longs(tagStripByteCounts, Counts);
  }
}

// The whole page as one JPEG image in one strip, at the page's own quality.
void TTiffPageWriter::WriteJpegStrip(TTagList& Tags) {
  const TAccessScope ReadOnly(*FSource, amRead);
  const uint32_t Start = FSink.Offset();
  // A fresh parameter set, so that apart from quality and DCT method none of the page's TIFF
  // settings reach the JPEG writer.
  TIOParams Jpeg;
  Jpeg.JpegQuality = FParams.TiffJpegQuality;
  Jpeg.JpegDctMethod = FParams.JpegDctMethod;
  TProgressRec Progress = FProgress;
  // The caller's record may carry no flag at all, so the copy is pointed at the one the sink uses.
  Progress.Aborting = &FSink.Aborting();
  WriteJpeg(FSink.Stream(), FCopy ? *FCopy : *FSource, Jpeg, Progress);
  if (FSink.Aborting()) return;
  Tags.Long(tagRowsPerStrip, uint32_t(FPixels->Height()));
  Tags.Long(tagStripOffsets, Start);
  // The JPEG writer reports no length; it follows from how far the position moved.
  Tags.Long(tagStripByteCounts, FSink.Offset() - Start);
}

// Codes the rows into strips of RowsPerStrip rows, noting where each strip
// starts and how long it is.
void TTiffPageWriter::WriteRows(std::vector<uint32_t>& Offsets, std::vector<uint32_t>& Counts,
                                int RowsPerStrip) {
  const TAccessScope ReadOnly(*FSource, amRead);
  const int Height = FPixels->Height();
  int RowsInStrip = 0;
  for (int Y = 0; Y < Height; ++Y) {
    if (RowsInStrip == 0) Offsets.push_back(FSink.Offset());
    // Only notes that the user cancelled. The loop itself ends on the abort flag, tested after the
    // row.
    if (!FProgress.Report(Y)) FCancelled = true;
    CodeRow(FPixels->Scanline(Y));
    // Leaves the current strip without a count; WritePixelData then closes an LZW coder that is
    // still open.
    if (FSink.Aborting()) return;
    if (++RowsInStrip == RowsPerStrip || Y == Height - 1) {
      // Comes before the count is taken, because finishing a strip may write the coder's last
      // bytes. The final strip closes at the last row even when it is short.
      EndStrip();
      Counts.push_back(FSink.Offset() - Offsets.back());
      RowsInStrip = 0;
    }
  }
}

void TTiffPageWriter::CodeRow(const uint8_t* Source) {
  if (IsBilevel(*FPixels))
    CodeBilevelRow(Source);
  else
    CodeColourRow(Source);
}

void TTiffPageWriter::CodeBilevelRow(const uint8_t* Source) {
  const int Width = FPixels->Width();
  const int Length = int(CodedRowBytes());
  bool& Aborting = FSink.Aborting();
  TStream& Stream = FSink.Stream();
  if (FCoding.Ccitt) {
    // The fax coders take 1 = black.
    uint8_t* Row = FWorkRow.data();
    // The pixels hold 1 for white, so the row is inverted into the work row and the source stays
    // untouched.
    for (int I = 0; I < Length; ++I) Row[I] = uint8_t(~Source[I]);
    switch (FCoding.Ccitt) {
    case 1:
      // The only fax coder here that takes no strip state; the others pass FFaxState from row to
      // row.
      FaxEncodeRowMH(Row, Width, Stream, Aborting);
      break;
    case 2:
      FaxEncodeRow1D(Row, Width, Stream, FFaxState, Aborting);
      break;
    case 3:
      FaxEncodeRowMR(Row, Width, Stream, FFaxState, Aborting);
      break;
    default:
      FaxEncodeRowMMR(Row, Width, Stream, FFaxState, Aborting);
    }
  } else if (FCoding.CompressionTag == tcLzw) {
    FCoding.Lzw(Source, Length, Stream, FLzwState, Aborting);
  } else if (FCoding.CompressionTag == tcPackBits) {
    EncodePackBits(Source, Length, Stream, Aborting);
  } else {
    FSink.Write(Source, size_t(Length));
  }
}

// Turns a BGR row into palette indexes or grey levels of SampleBits each, in the work row.
void TTiffPageWriter::MakeIndexRow(const uint8_t* Source) {
  const int Width = FPixels->Width();
  const int Bits = FCoding.SampleBits;
  uint8_t* Row = FWorkRow.data();
  auto IndexOf = [&](const uint8_t* Pixel) {
    // For a grey picture the three bytes of a pixel are equal, so one of them is the index.
    return FGray ? int(Pixel[2]) : FQuantizer->ColorIndex(TBgr{Pixel[0], Pixel[1], Pixel[2]});
  };
  if (Bits == 8 || Bits == 16) {
    for (int X = 0; X < Width; ++X, Source += 3) {
      const uint8_t Index = uint8_t(IndexOf(Source));
      if (Bits == 8) {
        Row[X] = Index;
      } else {
        // The index becomes the high byte of a little-endian 16-bit sample: level 128 is stored as
        // 00 80, that is 32768.
        Row[2 * X] = 0;
        Row[2 * X + 1] = Index;
      }
    }
    return;
  }
  const uint32_t Mask = (1u << Bits) - 1;
  uint32_t Accumulator = 0;
  int Pending = 0;
  for (int X = 0; X < Width; ++X, Source += 3) {
    // Indexes are packed from the high bit down. With 3 bits, 5, 2 and 7 make 101010111: the first
    // eight bits go out as 0xAB and one bit stays pending. Old bits shifted out at the top have
    // been written already.
    Accumulator = Accumulator << Bits | (uint32_t(IndexOf(Source)) & Mask);
    Pending += Bits;
    if (Pending >= 8) {
      Pending -= 8;
      *Row++ = uint8_t(Accumulator >> Pending);
    }
  }
  // Moves the leftover bits to the top of a last byte; the single 1 of that example becomes 0x80.
  if (Pending > 0) *Row = uint8_t(Accumulator << (8 - Pending));
}

// Builds the row in FWorkRow in the file's sample order, applies the predictor, then compresses;
// differencing has to see the final samples.
void TTiffPageWriter::CodeColourRow(const uint8_t* Source) {
  const int Width = FPixels->Width();
  const int Length = int(CodedRowBytes());
  uint8_t* Row = FWorkRow.data();
  const TColorConvertHook Convert = ColorConvertHook ? ColorConvertHook : DefaultColorConvert;
  switch (FCoding.Photometric) {
  case tpSeparated:
    Convert(Source, ckBgr, Row, Width, ckCmyk);
    // Complements the ink bytes, four per pixel, so 40 becomes 215.
    for (int I = 0; I < Length; ++I) Row[I] = uint8_t(255 - Row[I]);
    break;
  case tpCieLab:
    Convert(Source, ckBgr, Row, Width, ckLab);
    break;
  case tpBlackIsZero:
  case tpPalette:
    MakeIndexRow(Source);
    break;
  default:
    for (int X = 0; X < Width; ++X) {
      // The source has blue first, RGB in the file has red first.
      Row[3 * X] = Source[3 * X + 2];
      Row[3 * X + 1] = Source[3 * X + 1];
      Row[3 * X + 2] = Source[3 * X];
    }
  }
  if (FCoding.Predictor == 2) {
    const int Step = FCoding.Samples;
    // Runs from right to left, so that each subtraction still finds its left neighbour unchanged.
    // In one channel 10, 12, 15 becomes 10, 2, 3; a negative difference wraps, 5 after 10 giving
    // 251. The first pixel stays as it is.
    for (int64_t I = int64_t(Width) * Step - 1; I >= Step; --I)
      Row[I] = uint8_t(Row[I] - Row[I - Step]);
  }
  bool& Aborting = FSink.Aborting();
  if (FCoding.CompressionTag == tcLzw)
    FCoding.Lzw(Row, Length, FSink.Stream(), FLzwState, Aborting);
  else if (FCoding.CompressionTag == tcPackBits)
    EncodePackBits(Row, Length, FSink.Stream(), Aborting);
  else
    FSink.Write(Row, size_t(Length));
}

// Closes the coder's output for the strip: the fax coders through FaxFinishStrip, LZW through a
// call with a null row. The other codings keep nothing back between rows.
void TTiffPageWriter::EndStrip() {
  bool& Aborting = FSink.Aborting();
  if (FCoding.CompressionTag == tcCcittFax3 || FCoding.CompressionTag == tcCcittFax4)
    FaxFinishStrip(FCoding.Ccitt, FSink.Stream(), FFaxState, Aborting);
  else if (FCoding.CompressionTag == tcLzw)
    FCoding.Lzw(nullptr, 0, FSink.Stream(), FLzwState, Aborting);
  // A fresh state keeps the next strip from depending on rows of this one, as strips must be
  // decodable on their own.
  FFaxState = FaxStripState{};
}

void TTiffPageWriter::WriteTrailingTags(TTagList& Tags) {
  const TPageCoding& C = FCoding;
  const TIOParams& P = FParams;
  // The count actually coded, which can differ from the SamplesPerPixel the caller set.
  Tags.Short(tagSamplesPerPixel, uint32_t(C.Samples));
  if (C.Predictor == 2) Tags.Short(tagPredictor, 2);
  Tags.Ascii(tagPageName, P.TiffPageName);
  // The position is cut to a whole number and scaled: 3 is stored as 30000 over 10000. At 0 the
  // tag is left out.
  if (P.TiffXPos != 0) Tags.Rational(tagXPosition, uint32_t(int64_t(P.TiffXPos) * 10000), 10000);
  if (P.TiffYPos != 0) Tags.Rational(tagYPosition, uint32_t(int64_t(P.TiffYPos) * 10000), 10000);
  // Written for pages of any compression; the bit is set only for two-dimensional Group 3 rows.
  Tags.Long(tagT4Options, C.Ccitt == 3 ? T4Option2D : 0);
  if (C.CompressionTag == tcCcittFax3 || C.CompressionTag == tcCcittFax4)
    Tags.Long(tagT6Options, 0);
  Tags.ShortPair(tagPageNumber, uint32_t(P.TiffPageNumber), uint32_t(P.TiffPageCount));
  Tags.Long(tagNewSubfileType, 0);
  // This block and the annotations are left out when they are empty.
  Tags.LongBlock(tagIptc, IptcBlock(P.IptcInfo));
  Tags.Bytes(tagImagingAnnotations, AnnotationBytes(P.ImagingAnnotations));
  if (C.Photometric == tpPalette) {
    // A colour map lists first the reds, then the greens, then the blues. With 16 colours there
    // are 48 values, and colour 2 has its parts at 2, 18 and 34.
    std::vector<uint16_t> Map(size_t(3 * FPaletteCount));
    for (int I = 0; I < FPaletteCount; ++I) {
      // Map values have 16 bits, so an 8-bit level moves to the high byte: 255 becomes 65280.
      Map[size_t(I)] = uint16_t(FPalette[size_t(I)].R * 256);
      Map[size_t(FPaletteCount + I)] = uint16_t(FPalette[size_t(I)].G * 256);
      Map[size_t(2 * FPaletteCount + I)] = uint16_t(FPalette[size_t(I)].B * 256);
    }
    Tags.Shorts(tagColorMap, Map);
  }
}

} // namespace

int WriteTiff(TStream& Stream, bool Insert, TRasterBitmap* Bitmap, TProgressRec& Progress,
              TIOParams& Params) {
  bool OwnFlag = false;
  // A caller without a flag gets a local one, so the code below can rely on having one. It must
  // outlive Writer, which keeps a reference to it.
  bool& Aborting = Progress.Aborting ? *Progress.Aborting : OwnFlag;
  // If the flag was set on entry, the stop is not this page's doing and no reason is reported.
  const bool StoppedBefore = Aborting;
  TTiffPageWriter Writer(Stream, Bitmap, Progress, Params, Aborting);
  const int Pages = Insert ? Writer.Insert() : Writer.WriteNew();
  if (Aborting && !StoppedBefore) Writer.ExplainStop();
  return Pages;
}

} // namespace vellora
