/*
 * Turns one page of a TIFF stream into tag values, image parameters and pixels, and counts the
 * pages of the document on the way. ReadTiff checks the header and fixes the byte order, WalkPages
 * follows the chain of directories and loads the wanted one, and ReadPage carries its entries into
 * TTIFFVars and TIOParams before the page decoder runs. All these steps share one TTiffIfd, whose
 * Data may be filled on demand, so a range has to be requested through TChainReader::Need before
 * it is read from there. Failures are reported through the progress record, whose reason is
 * diverted while a page is being read.
 */
#include "imageio/tiff/TiffReader.h"

#include "imageio/ByteReader.h"
#include "imageio/tiff/TiffReaderInternal.h"
#include "imageio/tiff/TiffTags.h"
#include "raster/Conversions.h"
#include "raster/Orientation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

namespace vellora {

// The search is linear in file order, so the first of several entries with the same tag wins. The
// pointer leads into Entries and lasts only until that vector changes.
const TTiffEntry* TTiffIfd::Find(uint16_t Tag) const {
  for (const auto& Entry : Entries)
    if (Entry.Tag == Tag) return &Entry;
  return nullptr;
}

namespace {

// Longest text taken from an ASCII entry.
constexpr uint32_t MaxTextCount = 1048575;

// Reads tag values of one directory; every read is bounded by the file.
class TTagReader {
public:
  explicit TTagReader(const TTiffIfd& Ifd) : FIfd(Ifd) {}

  const TTiffEntry* Find(uint16_t Tag) const { return FIfd.Find(Tag); }

  // Values of at most 4 bytes live in the value field, longer ones at its offset.
  static uint64_t DataPos(const TTiffEntry& Entry, uint64_t ByteLength) {
    // Two SHORTs (4 bytes) sit in the field itself, while three (6 bytes) lie at the offset that
    // the field holds.
    return ByteLength <= 4 ? Entry.ValuePos : Entry.Value;
  }

  // The bytes of an entry when they all lie in the file; empty otherwise.
  std::span<const uint8_t> Bytes(const TTiffEntry& Entry, int ElementSize) const {
    // The product is formed in 64 bits because a count near 2^32 times the element size would wrap
    // in 32.
    const uint64_t Length = uint64_t(Entry.Count) * ElementSize;
    const uint64_t Pos = DataPos(Entry, Length);
    // Pos is compared first, so the subtraction cannot go below zero, and no sum is formed that
    // could wrap.
    if (Pos > FIfd.Data.size() || Length > FIfd.Data.size() - Pos) return {};
    return FIfd.Data.subspan(Pos, Length);
  }

  // Element Index of a BYTE, SHORT or LONG entry; 0 for other types, indexes
  // beyond the count and elements outside the file.
  uint32_t Element(const TTiffEntry& Entry, uint32_t Index) const {
    const int Size = ElementSize(Entry.Type);
    if (Size == 0 || Index >= Entry.Count) return 0;
    // The length of the whole entry, not of the one element, decides where the data lies. For
    // three SHORTs at offset 200, element 2 is read at 200 + 2 * 2 = 204.
    const uint64_t Pos = DataPos(Entry, uint64_t(Entry.Count) * Size) + uint64_t(Index) * Size;
    if (Pos + Size > FIfd.Data.size()) return 0;
    TByteReader Reader(FIfd.Data);
    Reader.Seek(Pos);
    if (Size == 1) return Reader.U8();
    if (Size == 2) return Reader.U16(FIfd.LittleEndian);
    return Reader.U32(FIfd.LittleEndian);
  }

  // One- and two-byte types go through Element because they fill only the first bytes of the
  // field: a big-endian SHORT 1 is stored as 00 01 00 00, which Value holds as 65536. Four-byte
  // types and types without an integer size return Value as it stands. Default stands in for a
  // missing tag only; a SHORT entry with count 0 gives 0.
  uint32_t Int(uint16_t Tag, uint32_t Default) const {
    const TTiffEntry* Entry = Find(Tag);
    if (!Entry) return Default;
    return ElementSize(Entry->Type) == 4 || ElementSize(Entry->Type) == 0 ? Entry->Value
                                                                          : Element(*Entry, 0);
  }

  // A missing tag and a missing element both give 0, so a caller that needs another default must
  // call Find first.
  uint32_t IntAt(uint16_t Tag, uint32_t Index) const {
    const TTiffEntry* Entry = Find(Tag);
    return Entry ? Element(*Entry, Index) : 0;
  }

  // The elements that lie in the file (a count beyond it is cut there).
  std::vector<uint32_t> IntArray(uint16_t Tag) const {
    const TTiffEntry* Entry = Find(Tag);
    if (!Entry) return {};
    // At least 1, since the size divides below. Types without an integer size thus give a list of
    // zeros.
    const int Size = std::max(ElementSize(Entry->Type), 1);
    const uint64_t Pos = DataPos(*Entry, uint64_t(Entry->Count) * Size);
    // Only whole elements count: with 22 bytes left, a LONG entry claiming 10 values yields 5.
    // This also keeps a huge claimed count from causing a huge allocation.
    const uint64_t Available = Pos < FIfd.Data.size() ? (FIfd.Data.size() - Pos) / Size : 0;
    const uint32_t Count = uint32_t(std::min<uint64_t>(Entry->Count, Available));
    std::vector<uint32_t> Values(Count);
    for (uint32_t I = 0; I < Count; ++I) Values[I] = Element(*Entry, I);
    return Values;
  }

  // A rational takes 8 bytes and so never fits the value field; Value is always its offset. A
  // missing or unreadable number gives 0, and a denominator of 0 counts as 1, so 72/0 becomes 72
  // instead of infinity.
  double Rational(uint16_t Tag, uint32_t Index = 0) const {
    const TTiffEntry* Entry = Find(Tag);
    if (!Entry || Index >= Entry->Count) return 0;
    TByteReader Reader(FIfd.Data);
    if (!Reader.Seek(uint64_t(Entry->Value) + uint64_t(Index) * 8)) return 0;
    const uint32_t Numerator = Reader.U32(FIfd.LittleEndian);
    const uint32_t Denominator = Reader.U32(FIfd.LittleEndian);
    if (Reader.Short()) return 0;
    return double(Numerator) / double(Denominator ? Denominator : 1);
  }

  // Standard TIFF keeps texts of up to 4 bytes in the value field; a text
  // written out of line anyway is recognised by an unreadable value field.
  std::string Text(uint16_t Tag) const {
    const TTiffEntry* Entry = Find(Tag);
    if (!Entry || Entry->Count > MaxTextCount) return {};
    if (Entry->Count > 4) return UpToNul(Bytes(*Entry, 1));
    // At most 4 bytes from ValuePos, which are sure to be in Data because LoadEntries keeps only
    // entries that lie there completely.
    std::string Inline = UpToNul(FIfd.Data.subspan(Entry->ValuePos, Entry->Count));
    // Four letters without a closing NUL fail this test, and their bytes are then tried as an
    // offset. If that offset leads out of the file, the letters are returned after all.
    if (Entry->Count == 0 || PlausibleInlineText(Inline, Entry->Count)) return Inline;
    if (Entry->Value > FIfd.Data.size() || Entry->Count > FIfd.Data.size() - Entry->Value)
      return Inline;
    return UpToNul(FIfd.Data.subspan(Entry->Value, Entry->Count));
  }

  // The bytes of the value field itself as a short text.
  std::string ValueFieldText(uint16_t Tag) const {
    // For tags whose four characters fill the field without a NUL, such as an Exif version of
    // "0230". Text could mistake these characters for an offset.
    const TTiffEntry* Entry = Find(Tag);
    if (!Entry) return {};
    return UpToNul(FIfd.Data.subspan(Entry->ValuePos, std::min<uint32_t>(Entry->Count, 4)));
  }

  // A result of 0 marks a type that is not read as a whole number, texts and rationals among them.
  // Element, Int and IntArray each have their own way of handling it.
  static int ElementSize(uint16_t Type) {
    switch (Type) {
    case ttByte:
    case ttSByte:
    case ttUndefined:
      return 1;
    case ttShort:
    case ttSShort:
      return 2;
    case ttLong:
    case ttSLong:
      return 4;
    default:
      return 0;
    }
  }

private:
  // Without a NUL the whole span becomes the text.
  static std::string UpToNul(std::span<const uint8_t> Bytes) {
    auto End = std::find(Bytes.begin(), Bytes.end(), uint8_t(0));
    return std::string(Bytes.begin(), End);
  }

  // The only NUL must be the last byte, with no control characters before it. "AB" plus NUL with
  // count 3 passes; the little-endian offset 0x800 with count 4 is stored as 00 08 00 00, gives an
  // empty text and fails. The cast lets bytes from 0x80 up pass even where char is signed.
  static bool PlausibleInlineText(const std::string& Text, uint32_t Count) {
    if (Text.size() + 1 != Count) return false;
    return std::all_of(Text.begin(), Text.end(), [](char C) { return uint8_t(C) >= 0x20; });
  }

  // Held by reference: the directory must outlive this reader and the entry pointers it gives out.
  const TTiffIfd& FIfd;
};

// Loads the Count entries of a directory at the reader's position (those that lie in the file).
void LoadEntries(TByteReader& Reader, uint16_t Count, TTiffIfd& Ifd) {
  // An entry takes 12 bytes, so a claimed count of 100 with 30 bytes left loads 2 entries.
  const size_t Available = std::min<size_t>(Count, Reader.Remaining() / 12);
  Ifd.Entries.resize(Available);
  for (auto& Entry : Ifd.Entries) {
    Entry.Tag = Reader.U16(Ifd.LittleEndian);
    Entry.Type = Reader.U16(Ifd.LittleEndian);
    Entry.Count = Reader.U32(Ifd.LittleEndian);
    // Taken before Value is read, while the reader still stands on the field. Short values are
    // later read from this position in their own size.
    Entry.ValuePos = uint32_t(Reader.Position());
    Entry.Value = Reader.U32(Ifd.LittleEndian);
  }
}

// Reads the two fields of each directory that the walk needs, and nothing
// else, through the stream's own reads: a document read page by page walks
// the chain once per page, so a skipped directory costs its 6 bytes alone.
// Positions are relative to the base and bounded by the file.
class TChainReader {
public:
  // The stream's position is kept here and put back by the destructor, so early returns also leave
  // the stream where it was. The directory is held by reference and must outlive this object.
  TChainReader(TStream& Stream, uint64_t Base, const TTiffIfd& Ifd)
      : FStream(Stream), FBase(Base), FIfd(Ifd), FStart(Stream.Position()) {}
  ~TChainReader() { FStream.Seek(FStart); }
  TChainReader(const TChainReader&) = delete;
  TChainReader& operator=(const TChainReader&) = delete;

  // The entry count of the directory at Pos.
  bool CountAt(uint64_t Pos, uint16_t& Entries) {
    uint8_t B[2];
    if (!ReadAt(Pos, B, 2)) return false;
    Entries = FIfd.LittleEndian ? uint16_t(B[0] | B[1] << 8) : uint16_t(B[0] << 8 | B[1]);
    return true;
  }
  // The next-directory field at Pos.
  bool U32At(uint64_t Pos, uint32_t& Value) {
    uint8_t B[4];
    if (!ReadAt(Pos, B, 4)) return false;
    // Each byte is widened to uint32_t before the shift, as a byte of 0x80 or more shifted by 24
    // would not fit an int.
    Value =
        FIfd.LittleEndian
            ? uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24
            : uint32_t(B[0]) << 24 | uint32_t(B[1]) << 16 | uint32_t(B[2]) << 8 | uint32_t(B[3]);
    return true;
  }
  // Makes Count bytes from Pos hold the file's bytes in the data; 0 means to
  // the end, as a block without its size is read.
  void Need(uint64_t Pos, uint64_t Count) {
    // Pos counts from the TIFF's first byte, so the base is added to get the stream position. The
    // cap keeps a large count from turning negative in the signed argument.
    FStream.Need(int64_t(FBase + Pos),
                 Count ? int64_t(std::min<uint64_t>(Count, INT64_MAX)) : INT64_MAX);
  }

private:
  bool ReadAt(uint64_t Pos, uint8_t* Out, size_t Count) {
    // The check is made against Data even when the stream serves the read, which is what keeps the
    // memcpy below inside the span.
    if (Pos > FIfd.Data.size() || Count > FIfd.Data.size() - Pos) return false;
    if (FStream.Seek(int64_t(FBase + Pos)) && FStream.Read(Out, Count) == Count) return true;
    std::memcpy(Out, FIfd.Data.data() + Pos, Count); // a stream that cannot move: its copy
    return true;
  }

  TStream& FStream;
  uint64_t FBase;
  const TTiffIfd& FIfd;
  int64_t FStart;
};

// The directory of the page to read and every value it keeps out of line:
// all of a page's tags that the data must hold, whatever the file's length.
void NeedDirectory(TChainReader& Chain, uint32_t Offset, uint16_t Entries, TTiffIfd& Ifd) {
  // The entry count, 12 bytes for each entry and the next-directory field: 126 bytes for 10
  // entries. This must come before LoadEntries, which reads from Data and not through the stream.
  Chain.Need(Offset, 2 + uint64_t(Entries) * 12 + 4);
  TByteReader Reader(Ifd.Data);
  Reader.Seek(size_t(Offset) + 2);
  LoadEntries(Reader, Entries, Ifd);
  for (const TTiffEntry& Entry : Ifd.Entries) {
    // TiffTypeSize is used here, not ElementSize, because texts and rationals must be requested
    // too. A type of unknown size counts as 1 byte per element.
    const uint64_t Bytes = uint64_t(Entry.Count) * uint64_t(std::max(TiffTypeSize(Entry.Type), 1));
    // Values of up to 4 bytes came with the directory itself.
    if (Bytes > 4) Chain.Need(Entry.Value, Bytes);
  }
}

// The page's strips or tiles; old-style JPEG points at its tables from
// tags of its own, so that page takes the whole file.
void NeedPageData(TChainReader& Chain, const TTIFFVars& V) {
  if (V.Compression == tcOldJpeg) return Chain.Need(0, 0);
  for (const auto* Blocks : {&V.StripOffsets, &V.TileOffsets}) {
    // Comparing the addresses pairs each offset list with its own byte counts.
    const auto& Counts = Blocks == &V.StripOffsets ? V.StripByteCounts : V.TileByteCounts;
    // The two lists may differ in length. A block without a count, or with a count of 0, is
    // requested up to the end of the file.
    for (size_t I = 0; I < Blocks->size(); ++I)
      Chain.Need((*Blocks)[I], I < Counts.size() ? Counts[I] : 0);
  }
}

// Walks the directory chain from FirstOffset, counting pages and loading the
// entries of page Wanted into Ifd. Other directories are only seeked over.
// A chain returning to any directory already met ends there.
int WalkPages(TChainReader& Chain, TTiffIfd& Ifd, uint32_t FirstOffset, int Wanted, bool& Found) {
  // The offset is noted before its successor is looked up, so a directory that points at itself
  // also ends the walk. A chain 8, 200, 8 gives two pages.
  std::unordered_set<uint32_t> Seen;
  uint32_t Offset = FirstOffset;
  int Count = 0;
  Found = false;
  for (;;) {
    Seen.insert(Offset);
    uint16_t Entries = 0;
    if (!Chain.CountAt(Offset, Entries)) break;
    // A negative Wanted matches no page, so the walk then only counts. The walk goes on after the
    // wanted page because the total is still needed.
    if (Count == Wanted) {
      NeedDirectory(Chain, Offset, Entries, Ifd);
      Found = true;
    }
    // With 10 entries at offset 8 the field lies at 8 + 2 + 120 = 130. The sum is 64 bits wide, so
    // offsets near 2^32 do not wrap.
    const uint64_t NextField = uint64_t(Offset) + 2 + uint64_t(Entries) * 12;
    if (NextField >= Ifd.Data.size()) break; // this directory is not counted
    uint32_t Next = 0;
    // An unreadable, out-of-file or repeated offset, or one from 2 GiB up, is treated as the end
    // of the chain. The present directory still counts as a page.
    if (!Chain.U32At(NextField, Next) || int32_t(Next) < 0 || Next >= Ifd.Data.size() ||
        Seen.count(Next))
      Next = 0;
    ++Count;
    if (Next == 0) break;
    Offset = Next;
  }
  return Count;
}

// Gives the caller's number for a compression tag. Group 3 fax has two of them, 3 with the
// two-dimensional option bit and 2 without, and tags not listed share 9.
uint8_t CompressionParam(uint16_t Compression, int32_t T4Options) {
  switch (Compression) {
  case tcNone:
    return 0;
  case tcCcittRle:
    return 1;
  case tcCcittFax3:
    return T4Options & T4Option2D ? 3 : 2;
  case tcCcittFax4:
    return 4;
  case tcLzw:
    return 5;
  case tcOldJpeg:
    return 6;
  case tcJpeg:
    return 7;
  case tcPackBits:
    return 8;
  default:
    return 9;
  }
}

// Resolutions and positions as whole numbers, whatever the file claims.
int TruncToInt(double Value) {
  // Written as a negated comparison so that NaN lands here too and becomes 0. Converting a double
  // outside int's range is undefined, so 1e12 is held at INT_MAX and -1e12 at INT_MIN, while 299.9
  // becomes 299.
  if (!(Value > double(INT_MIN))) return Value < 0 ? INT_MIN : 0;
  if (Value >= double(INT_MAX)) return INT_MAX;
  return int(Value);
}

// Reads the IPTC datasets (marker 0x1C, record, dataset, 16-bit length, data).
std::vector<TIptcRecord> ParseIptc(std::span<const uint8_t> Block) {
  std::vector<TIptcRecord> Records;
  TByteReader Reader(Block);
  // The first byte that is not a marker ends the list, which also stops at padding after the last
  // dataset.
  while (Reader.Remaining() >= 5 && Reader.U8() == 0x1C) {
    TIptcRecord Record;
    Record.Record = Reader.U8();
    Record.DataSet = Reader.U8();
    // Lengths are big-endian here whatever the byte order of the TIFF. The bytes 1C 02 78 00 05
    // announce record 2, dataset 120, with 5 bytes of data.
    const uint16_t Length = Reader.U16(false);
    // A last dataset that claims more than the block holds keeps the bytes that are there.
    auto Data = Reader.Take(std::min<size_t>(Length, Reader.Remaining()));
    Record.Data.assign(Data.begin(), Data.end());
    Records.push_back(std::move(Record));
  }
  return Records;
}

// Later tags depend on earlier ones: the length of the image serves as default for the strip
// height, and the bit depth sizes the colour map. When the depths differ, V is left partly filled,
// so the caller must check Aborted before using it.
void ReadPageTags(const TTagReader& Tags, TTIFFVars& V, TProgressRec& Progress) {
  V.ImageWidth = int32_t(Tags.Int(tagImageWidth, 0));
  V.ImageLength = int32_t(Tags.Int(tagImageLength, 0));
  V.SamplesPerPixel = int32_t(Tags.Int(tagSamplesPerPixel, 1));
  V.BitsPerSample = int32_t(Tags.Int(tagBitsPerSample, 1));
  // For several LONGs, Int above returned their offset, so element 0 replaces that value before
  // the others are compared with it. Depths of 5, 6 and 5 fail at the second sample.
  if (const TTiffEntry* Bits = Tags.Find(tagBitsPerSample); Bits && Bits->Count > 1) {
    const uint32_t Count = std::min<uint32_t>(Bits->Count, 65536);
    for (uint32_t I = 0; I < Count; ++I) {
      const int32_t Value = int32_t(Tags.Element(*Bits, I));
      if (I > 0 && Value != V.BitsPerSample) {
        Progress.Fail("samples of " + std::to_string(V.BitsPerSample) + " and " +
                      std::to_string(Value) + " bits in one page are not supported");
        return;
      }
      V.BitsPerSample = Value;
    }
  }
  const uint32_t Rows = Tags.Int(tagRowsPerStrip, uint32_t(V.ImageLength));
  // A missing, zero or negative height means one strip for the whole image. The standard's
  // "infinite" value 0xFFFFFFFF is negative as int32_t and so ends up here.
  V.RowsPerStrip = Rows == 0 || int32_t(Rows) < 0 ? V.ImageLength : int32_t(Rows);
  V.TileWidth = int32_t(Tags.Int(tagTileWidth, uint32_t(-1)));
  V.TileLength = int32_t(Tags.Int(tagTileLength, uint32_t(-1)));
  V.PhotometricInterpretation = uint16_t(Tags.Int(tagPhotometricInterpretation, tpRgb));
  V.PlanarConfiguration = uint16_t(Tags.Int(tagPlanarConfiguration, 1));
  V.Orientation = uint16_t(Tags.Int(tagOrientation, 1));
  V.Compression = uint16_t(Tags.Int(tagCompression, tcNone));
  V.Predictor = int32_t(Tags.Int(tagPredictor, 1));
  V.ResolutionUnit = int32_t(Tags.Int(tagResolutionUnit, 2));
  V.XResolution = Tags.Rational(tagXResolution);
  V.YResolution = Tags.Rational(tagYResolution);
  V.T4Options = int32_t(Tags.Int(tagT4Options, 0));
  V.T6Options = int32_t(Tags.Int(tagT6Options, 0));
  V.FillOrder = int32_t(Tags.Int(tagFillOrder, 1));
  V.XPosition = Tags.Rational(tagXPosition);
  V.YPosition = Tags.Rational(tagYPosition);
  V.DocumentName = Tags.Text(tagDocumentName);
  V.ImageDescription = Tags.Text(tagImageDescription);
  V.PageName = Tags.Text(tagPageName);
  V.Software = Tags.Text(tagSoftware);
  V.PageNumber[0] = int32_t(Tags.IntAt(tagPageNumber, 0));
  V.PageNumber[1] = int32_t(Tags.IntAt(tagPageNumber, 1));
  V.JpegProc = int32_t(Tags.Int(tagJpegProc, 0));
  V.JpegInterchangeFormat = int32_t(Tags.Int(tagJpegInterchangeFormat, 0));
  V.JpegInterchangeFormatLength = int32_t(Tags.Int(tagJpegInterchangeFormatLength, 0));
  V.JpegRestartInterval = int32_t(Tags.Int(tagJpegRestartInterval, 0));
  V.JpegQTables = Tags.IntArray(tagJpegQTables);
  V.JpegDcTables = Tags.IntArray(tagJpegDcTables);
  V.JpegAcTables = Tags.IntArray(tagJpegAcTables);
  // Tested first because IntAt gives 0 for a missing tag, which would overwrite the default of 2
  // by 2.
  if (Tags.Find(tagYCbCrSubSampling)) {
    V.YCbCrSubSampling[0] = int32_t(Tags.IntAt(tagYCbCrSubSampling, 0));
    V.YCbCrSubSampling[1] = int32_t(Tags.IntAt(tagYCbCrSubSampling, 1));
  }
  // A view into Data, not a copy, so the file's bytes must stay in place for as long as V is used.
  if (const TTiffEntry* Tables = Tags.Find(tagJpegTables)) V.JpegTables = Tags.Bytes(*Tables, 1);
  V.ExtraSamples = int32_t(Tags.IntAt(tagExtraSamples, 0));
  V.StripOffsets = Tags.IntArray(tagStripOffsets);
  V.StripByteCounts = Tags.IntArray(tagStripByteCounts);
  V.TileOffsets = Tags.IntArray(tagTileOffsets);
  V.TileByteCounts = Tags.IntArray(tagTileByteCounts);

  if (const TTiffEntry* Map = Tags.Find(tagColorMap);
      Map && V.BitsPerSample >= 1 && V.BitsPerSample <= 16) {
    // The tag holds all reds, then all greens, then all blues, as 16-bit values of which the high
    // byte is kept. With 4 bits there are 16 colours, and colour 3 comes from elements 3, 19 and
    // 35. Elements missing from the file give 0.
    const uint32_t Entries = 1u << V.BitsPerSample;
    V.ColorMap.resize(Entries);
    for (uint32_t I = 0; I < Entries; ++I) {
      V.ColorMap[I].R = uint8_t(Tags.Element(*Map, I) >> 8);
      V.ColorMap[I].G = uint8_t(Tags.Element(*Map, I + Entries) >> 8);
      V.ColorMap[I].B = uint8_t(Tags.Element(*Map, I + 2 * Entries) >> 8);
    }
  }

  const bool Bilevel = V.SamplesPerPixel == 1 && V.BitsPerSample == 1;
  // A single 1-bit sample cannot be RGB; that value mostly stems from the default used when the
  // tag is absent.
  if (Bilevel && V.Compression >= tcNone && V.Compression <= tcCcittFax4 &&
      V.PhotometricInterpretation == tpRgb)
    V.PhotometricInterpretation = tpWhiteIsZero;
}

void FillPageParams(const TTagReader& Tags, const TTIFFVars& V, int PageCount, TIOParams& P) {
  P.BitsPerSample = V.BitsPerSample;
  P.SamplesPerPixel = V.SamplesPerPixel;
  P.Width = V.ImageWidth;
  P.Height = V.ImageLength;
  P.TiffImageCount = PageCount;
  P.TiffCompression = CompressionParam(V.Compression, V.T4Options);
  // Other values leave the caller's field as it was, apart from CIELab, which has its own number
  // on the next line.
  if (V.PhotometricInterpretation <= 6) P.TiffPhotometric = uint8_t(V.PhotometricInterpretation);
  if (V.PhotometricInterpretation == tpCieLab) P.TiffPhotometric = 7;
  P.TiffPlanarConfig = V.PlanarConfiguration;
  P.TiffDocumentName = V.DocumentName;
  P.TiffImageDescription = V.ImageDescription;
  P.TiffPageName = V.PageName;
  P.TiffPageNumber = V.PageNumber[0];
  P.TiffPageCount = V.PageNumber[1];
  P.SetTiffOrientation(V.Orientation);

  P.ExifMake = Tags.Text(tagMake);
  P.ExifModel = Tags.Text(tagModel);
  P.ExifSoftware = V.Software;
  P.ExifDateTime = Tags.Text(tagDateTime);
  P.ExifCopyright = Tags.Text(tagCopyright);
  P.ExifResolutionUnit = V.ResolutionUnit;
  for (uint32_t I = 0; I < P.ExifWhitePoint.size(); ++I)
    P.ExifWhitePoint[I] = Tags.Rational(tagWhitePoint, I);
  for (uint32_t I = 0; I < P.ExifPrimaryChromaticities.size(); ++I)
    P.ExifPrimaryChromaticities[I] = Tags.Rational(tagPrimaryChromaticities, I);
  for (uint32_t I = 0; I < P.ExifYCbCrCoefficients.size(); ++I)
    P.ExifYCbCrCoefficients[I] = Tags.Rational(tagYCbCrCoefficients, I);
  P.ExifYCbCrPositioning = int32_t(Tags.Int(tagYCbCrPositioning, 0));
  for (uint32_t I = 0; I < P.ExifReferenceBlackWhite.size(); ++I)
    P.ExifReferenceBlackWhite[I] = Tags.Rational(tagReferenceBlackWhite, I);

  P.FreeColorMap();
  if (!V.ColorMap.empty()) P.SetColorMap(V.ColorMap.data(), int(V.ColorMap.size()));

  // Unit 3 is the centimetre, so a resolution of 118.11 per centimetre gives 299.9994 per inch,
  // which is truncated to 299.
  const double Factor = V.ResolutionUnit == 3 ? 2.54 : 1.0;
  const int DpiX = TruncToInt(V.XResolution * Factor);
  const int DpiY = TruncToInt(V.YResolution * Factor);
  // A resolution that is missing or truncates to 0 is replaced by the default.
  P.SetDpiX(DpiX ? DpiX : DefaultDpiX());
  P.SetDpiY(DpiY ? DpiY : DefaultDpiY());
  P.TiffXPos = TruncToInt(V.XPosition * Factor);
  P.TiffYPos = TruncToInt(V.YPosition * Factor);

  P.IptcInfo.clear();
  if (const TTiffEntry* Iptc = Tags.Find(tagIptc))
    P.IptcInfo = ParseIptc(Tags.Bytes(*Iptc, std::max(TiffTypeSize(Iptc->Type), 1)));
  if (const TTiffEntry* Notes = Tags.Find(tagImagingAnnotations)) {
    auto Bytes = Tags.Bytes(*Notes, 1);
    if (!Bytes.empty()) P.ImagingAnnotations.emplace_back(Bytes.begin(), Bytes.end());
  }
}

// Pairs a tag with the parameter field it fills. The tables built from this struct and the two
// below let one loop serve each kind of value.
struct TExifDouble {
  uint16_t Tag;
  double TIOParams::*Field;
};
struct TExifInt {
  uint16_t Tag;
  int32_t TIOParams::*Field;
};
struct TExifText {
  uint16_t Tag;
  std::string TIOParams::*Field;
};

void FillExifParams(const TTagReader& Tags, TIOParams& P) {
  static const TExifDouble Doubles[] = {
      {tagExposureTime, &TIOParams::ExifExposureTime},
      {tagFNumber, &TIOParams::ExifFNumber},
      {tagCompressedBitsPerPixel, &TIOParams::ExifCompressedBitsPerPixel},
      {tagShutterSpeedValue, &TIOParams::ExifShutterSpeedValue},
      {tagApertureValue, &TIOParams::ExifApertureValue},
      {tagBrightnessValue, &TIOParams::ExifBrightnessValue},
      {tagExposureBiasValue, &TIOParams::ExifExposureBiasValue},
      {tagMaxApertureValue, &TIOParams::ExifMaxApertureValue},
      {tagSubjectDistance, &TIOParams::ExifSubjectDistance},
      {tagFocalLength, &TIOParams::ExifFocalLength},
      {tagFocalPlaneXResolution, &TIOParams::ExifFocalPlaneXResolution},
      {tagFocalPlaneYResolution, &TIOParams::ExifFocalPlaneYResolution},
      {tagExposureIndex, &TIOParams::ExifExposureIndex},
  };
  static const TExifInt Ints[] = {
      {tagExposureProgram, &TIOParams::ExifExposureProgram},
      {tagMeteringMode, &TIOParams::ExifMeteringMode},
      {tagLightSource, &TIOParams::ExifLightSource},
      {tagFlash, &TIOParams::ExifFlash},
      {tagColorSpace, &TIOParams::ExifColorSpace},
      {tagPixelXDimension, &TIOParams::ExifPixelXDimension},
      {tagPixelYDimension, &TIOParams::ExifPixelYDimension},
      {tagFocalPlaneResolutionUnit, &TIOParams::ExifFocalPlaneResolutionUnit},
      {tagSensingMethod, &TIOParams::ExifSensingMethod},
      {tagFileSource, &TIOParams::ExifFileSource},
      {tagSceneType, &TIOParams::ExifSceneType},
  };
  static const TExifText Texts[] = {
      {tagDateTimeOriginal, &TIOParams::ExifDateTimeOriginal},
      {tagDateTimeDigitized, &TIOParams::ExifDateTimeDigitized},
      {tagSubsecTime, &TIOParams::ExifSubsecTime},
      {tagSubsecTimeOriginal, &TIOParams::ExifSubsecTimeOriginal},
      {tagSubsecTimeDigitized, &TIOParams::ExifSubsecTimeDigitized},
      {tagRelatedSoundFile, &TIOParams::ExifRelatedSoundFile},
  };
  // Each listed field is written even when its tag is absent, so values from an earlier directory
  // do not linger.
  for (const auto& D : Doubles) P.*D.Field = Tags.Rational(D.Tag);
  for (const auto& I : Ints) P.*I.Field = int32_t(Tags.Int(I.Tag, 0));
  for (const auto& T : Texts) P.*T.Field = Tags.Text(T.Tag);
  P.ExifISOSpeedRatings[0] = int32_t(Tags.IntAt(tagIsoSpeedRatings, 0));
  P.ExifISOSpeedRatings[1] = int32_t(Tags.IntAt(tagIsoSpeedRatings, 1));
  P.ExifExifVersion = Tags.ValueFieldText(tagExifVersion);
  P.ExifFlashPixVersion = Tags.ValueFieldText(tagFlashpixVersion);

  // The first 8 bytes name the character code, the comment follows.
  std::string Comment;
  if (const TTiffEntry* Entry = Tags.Find(tagUserComment); Entry && Entry->Count <= MaxTextCount) {
    auto Bytes = Tags.Bytes(*Entry, 1);
    // The raw bytes are kept, since the code is usually padded with NULs and stopping at the first
    // one would lose the comment. "ASCII", three NULs and "Hello" are split into the code "ASCII"
    // and the comment "Hello".
    Comment.assign(Bytes.begin(), Bytes.end());
  }
  auto Cut = [](const std::string& S) { return S.substr(0, S.find('\0')); };
  P.ExifUserCommentCode = Cut(Comment.substr(0, std::min<size_t>(8, Comment.size())));
  P.ExifUserComment = Comment.size() > 8 ? Cut(Comment.substr(8)) : std::string();
}

void ReadExifDirectory(TChainReader& Chain, const TTiffIfd& Page, const TTagReader& PageTags,
                       TIOParams& P) {
  const uint32_t Offset = PageTags.Int(tagExifIfd, 0);
  if (Offset == 0) return;
  TTiffIfd Exif;
  Exif.Data = Page.Data;
  Exif.LittleEndian = Page.LittleEndian;
  bool Found = false;
  // An Exif directory has the layout of a page directory, so the page walk loads it as page 0 of
  // its own chain. The count is of no use here, and a directory that cannot be read leaves Exif
  // without entries.
  WalkPages(Chain, Exif, Offset, 0, Found);
  P.ExifPresent = true;
  FillExifParams(TTagReader(Exif), P);
}

bool NeedsAlphaMask(const TTIFFVars& V) {
  // Four samples need a mask when the extra one is marked as unassociated alpha (2) or the page is
  // RGB. Four samples of another kind with no such mark, as in plain CMYK, get none.
  return (V.SamplesPerPixel == 4 && V.ExtraSamples == 2) ||
         (V.SamplesPerPixel == 2 && V.BitsPerSample == 8) ||
         (V.SamplesPerPixel == 4 && V.PhotometricInterpretation == tpRgb);
}

// The stream's bytes, read as the walk and the page ask for them: its own
// view when it offers one, else a copy of the whole.
std::span<const uint8_t> StreamBytes(TStream& Stream, std::vector<uint8_t>& Copy) {
  auto Contents = Stream.ContentsOnDemand();
  // A size of 0 or less must not reach the cast to size_t below.
  if (!Contents.empty() || Stream.Size() <= 0) return Contents;
  const int64_t Position = Stream.Position();
  Copy.resize(size_t(Stream.Size()));
  Stream.Seek(0);
  // Shortens the copy to what was really read. The returned span points into Copy, which the
  // caller has to keep alive.
  Copy.resize(Stream.Read(Copy.data(), Copy.size()));
  // ReadTiff takes the TIFF's base from the position afterwards, so it must be restored.
  Stream.Seek(Position);
  return Copy;
}

void DecodeAndTurn(const TTiffIfd& Ifd, TTIFFVars& V, TRasterBitmap& Bitmap, TProgressRec& Progress,
                   bool AdjustTurn) {
  {
    // The inner block ends the write-only access before the bitmap is turned.
    const TAccessScope WriteOnly(Bitmap, amWrite);
    DecodeTiffPage(Ifd, V, Bitmap, Progress);
  }
  if (AdjustTurn && Bitmap.Width() > 0 && Bitmap.Height() > 0) TurnUpright(Bitmap, V.Orientation);
}

// The page's decoders say what went wrong; this says on which page. Reasons
// given while it lives are held back until Pass puts the page in front.
class TPageReasons {
public:
  TPageReasons(TProgressRec& Progress, int Page)
      : FProgress(Progress), FOuter(Progress.Reason), FPage(Page) {
    // From here on, reasons are collected in FDetail. The destructor must undo this on every way
    // out, or the progress record would keep a pointer to a dead string.
    FProgress.Reason = &FDetail;
  }
  ~TPageReasons() { FProgress.Reason = FOuter; }
  TPageReasons(const TPageReasons&) = delete;
  TPageReasons& operator=(const TPageReasons&) = delete;

  void Pass() {
    // The outer target is restored first; otherwise Fail would write the finished message into
    // FDetail again.
    FProgress.Reason = FOuter;
    if (!FDetail.empty()) FProgress.Fail("TIFF page " + std::to_string(FPage) + ": " + FDetail);
  }

private:
  TProgressRec& FProgress;
  std::string* FOuter;
  int FPage;
  std::string FDetail;
};

// Bundles references to the caller's objects, so it is only valid during the ReadTiff call that
// builds it.
struct TPageRequest {
  TRasterBitmap& Bitmap;
  TIOParams& Params;
  std::unique_ptr<TAlphaMask>& AlphaMask;
  bool ParamsOnly, NoAlpha, AllowMissingSize;
};

void ReadPage(TChainReader& Chain, const TTiffIfd& Ifd, int PageCount, const TPageRequest& R,
              TProgressRec& Progress) {
  TTIFFVars V;
  V.LittleEndian = Ifd.LittleEndian;
  V.Params = &R.Params;
  V.NoAlpha = R.NoAlpha;
  const TTagReader Tags(Ifd);
  ReadPageTags(Tags, V, Progress);
  if (Progress.Aborted()) return;

  ReadExifDirectory(Chain, Ifd, Tags, R.Params);
  FillPageParams(Tags, V, PageCount, R.Params);

  // Checked after the parameters are filled, so the caller has the page's tag values even when the
  // size is rejected.
  if ((V.ImageWidth == 0 || V.ImageLength == 0) && !R.AllowMissingSize) {
    Progress.Fail(V.ImageWidth == 0 ? "the width is missing or 0" : "the height is missing or 0");
    return;
  }
  // This comes before the ParamsOnly return, so a missing decoder also fails a request for
  // parameters alone. A decoder set in the parameters takes precedence over the default one.
  if (V.Compression == tcLzw) {
    V.LzwDecompress =
        R.Params.TiffLzwDecompress ? R.Params.TiffLzwDecompress : DefaultTiffLzwDecompress;
    if (!V.LzwDecompress) {
      Progress.Fail("no LZW decoder is installed");
      return;
    }
  }
  if (R.ParamsOnly) return;

  // The decoder sizes the mask once the page has its store.
  const bool NewMask = !R.NoAlpha && NeedsAlphaMask(V) && !R.AlphaMask;
  if (NewMask) R.AlphaMask = std::make_unique<TAlphaMask>();
  V.AlphaMask = R.AlphaMask.get();
  // The decoder is handed Data and not the chain, so the strips or tiles must be requested before
  // it starts.
  NeedPageData(Chain, V);
  try {
    DecodeAndTurn(Ifd, V, R.Bitmap, Progress, R.Params.TiffAdjustOrientation);
  } catch (const ERasterError& Error) {
    Progress.Fail(Error.what());
  } catch (const std::bad_alloc&) {
    Progress.Fail("not enough memory for a page of " + std::to_string(V.ImageWidth) + " x " +
                  std::to_string(V.ImageLength) + " pixels");
  }
  // Drops a mask made above that the decoder never sized. A mask the caller brought along is left
  // alone.
  if (NewMask && R.AlphaMask->Width() == 0) R.AlphaMask.reset();
}

} // namespace

int ReadTiff(TRasterBitmap& Bitmap, TStream& Stream, TIOParams* Params, TProgressRec& Progress,
             bool ParamsOnly, std::unique_ptr<TAlphaMask>& AlphaMask, bool NoAlpha,
             bool AllowMissingSize) {
  std::vector<uint8_t> Copy;
  const auto Whole = StreamBytes(Stream, Copy);
  const uint64_t Base = uint64_t(std::max<int64_t>(Stream.Position(), 0));

  TTiffIfd Ifd;
  // A base beyond the contents gives an empty span, as subspan may not start past the end; the
  // header check then reports the short file.
  Ifd.Data = Base <= Whole.size() ? Whole.subspan(Base) : std::span<const uint8_t>();
  Stream.Need(int64_t(Base), 8);
  TByteReader Header(Ifd.Data);
  // Both marks consist of two equal bytes, so they read the same in either byte order.
  const uint16_t Order = Header.U16(true);
  if (Header.Short() || (Order != 0x4949 && Order != 0x4D4D)) {
    Progress.Fail(Header.Short() ? "TIFF: the file ends inside its header"
                                 : "TIFF: the file does not begin with II or MM");
    return 0;
  }
  Ifd.LittleEndian = Order == 0x4949;
  Header.Skip(2);
  const uint32_t FirstOffset = Header.U32(Ifd.LittleEndian);
  if (Header.Short()) {
    Progress.Fail("TIFF: the file ends inside its header");
    return 0;
  }
  // Page -1 never matches, so without parameters the pages are only counted.
  const int Wanted = Params ? Params->TiffImageIndex : -1;
  bool Found = false;
  TChainReader Chain(Stream, Base, Ifd);
  const int PageCount = FirstOffset ? WalkPages(Chain, Ifd, FirstOffset, Wanted, Found) : 0;
  if (PageCount == 0) {
    Progress.Fail("TIFF: the file has no pages"); // a TIFF without a page is no image
    return 0;
  }
  // An index beyond the last page is not a failure: the count is returned and the bitmap stays
  // untouched. Past this line Params cannot be null, since a page is found only for an index taken
  // from it.
  if (!Found) return PageCount;

  // Indexes start at 0, but messages number pages from 1.
  TPageReasons Reasons(Progress, Wanted + 1);
  ReadPage(Chain, Ifd, PageCount,
           {Bitmap, *Params, AlphaMask, ParamsOnly, NoAlpha, AllowMissingSize}, Progress);
  Reasons.Pass();
  return PageCount;
}

} // namespace vellora
