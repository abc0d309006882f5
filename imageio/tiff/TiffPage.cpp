#include "imageio/ByteReader.h"
#include "imageio/fax/Fax.h"
#include "imageio/jpeg/Jpeg.h"
#include "imageio/packbits/PackBits.h"
#include "imageio/tiff/TiffInflate.h"
#include "imageio/tiff/TiffReaderInternal.h"
#include "imageio/tiff/TiffTags.h"
#include "raster/Conversions.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellora {

namespace {

// Pages up to this many pixels are allocated whatever their data (12 MiB at 24 bits).
constexpr int64_t FreePixels = int64_t(4) << 20;
// Tiles larger than this on either side are refused (TIFF tiles are a few hundred pixels).
constexpr int64_t MaxTileSide = int64_t(1) << 16;
// The row coders count a row's bytes in an int; only uncompressed rows may be longer.
constexpr int64_t MaxCodedRow = INT_MAX;

bool IsFax(uint16_t Compression) {
  return Compression == tcCcittRle || Compression == tcCcittFax3 || Compression == tcCcittFax4;
}

bool IsDeflate(uint16_t Compression) {
  return Compression == tcAdobeDeflate || Compression == tcDeflate;
}

bool IsKnownCompression(uint16_t Compression) {
  return IsFax(Compression) || Compression == tcNone || Compression == tcLzw ||
         Compression == tcPackBits || IsDeflate(Compression) || Compression == tcJpeg;
}

bool IsJpeg(uint16_t Compression) {
  return Compression == tcJpeg || Compression == tcOldJpeg;
}

// Old-style JPEG pages of the baseline process (JPEGProc 1; 14 is lossless).
bool IsOldJpeg(const TTIFFVars& V) {
  return V.Compression == tcOldJpeg && V.JpegProc < 2;
}

// The layouts a JPEG block can carry: one grey, three colour or four ink components.
bool IsJpegLayout(const TTIFFVars& V) {
  const int P = V.PhotometricInterpretation, S = V.SamplesPerPixel;
  if (V.BitsPerSample != 8 || V.PlanarConfiguration != 1) return false;
  if (P == tpWhiteIsZero || P == tpBlackIsZero) return S == 1;
  if (P == tpRgb || P == tpYCbCr) return S == 3;
  return P == tpSeparated && S == 4;
}

bool IsTiled(const TTIFFVars& V) {
  return V.TileWidth > 0 || V.TileLength > 0;
}

bool IsPlanar(const TTIFFVars& V) {
  return V.PlanarConfiguration == 2 && V.SamplesPerPixel > 1;
}

// The bytes of one strip or tile: Count bytes at Offset, or everything to the
// end of the file when Count is 0; cut at the end of the file.
std::span<const uint8_t> BlockAt(std::span<const uint8_t> Data, uint32_t Offset, uint32_t Count) {
  if (Offset >= Data.size()) return {};
  const size_t Available = Data.size() - Offset;
  return Data.subspan(Offset, Count ? std::min<size_t>(Count, Available) : Available);
}

uint32_t CountAt(const std::vector<uint32_t>& Counts, size_t Index) {
  return Index < Counts.size() ? Counts[Index] : 0;
}

// The most a page's data can decode to, so that no page is allocated that its
// data cannot fill. PackBits: a 2-byte record repeats a byte 128 times, 64
// bytes per byte. LZW: a code of n bits (9 to 12) names one of the first 2^n
// table entries, and entry k (from 258 on) is at most k - 256 bytes long; the
// best ratio is 3839 bytes per 12-bit code, under 2560 bytes per input byte.
// Deflate: a match repeats at most 258 bytes and costs at least 2 bits (a
// 1-bit length code and a 1-bit distance code), 1032 bytes per input byte.
// JPEG bounds pixels (JpegPixelsPerByte). CCITT bounds rows rather than bytes: Group 4 and 2-D
// Group 3 code a row equal to the row above as one bit (V0 with b1 past the row end), a 1-D Group 3
// row holds at least one terminating code (4 bits), and a Modified Huffman row starts on a byte
// boundary, so takes a byte.
int64_t MaxExpansion(uint16_t Compression) {
  switch (Compression) {
  case tcPackBits:
    return 64;
  case tcLzw:
    return 2560;
  case tcAdobeDeflate:
  case tcDeflate:
    return 1032;
  default:
    return 1;
  }
}

// Every scan of a JPEG image spends at least one bit (the shortest Huffman
// code) on each 8 x 8 block of its most finely sampled component, so each
// byte codes at most 512 pixels; a larger page could only be filled by the
// grey the JPEG library puts where data are missing.
constexpr int64_t JpegPixelsPerByte = 512;

int64_t MinBitsPerFaxRow(const TTIFFVars& V) {
  if (V.Compression == tcCcittRle) return 8;
  if (V.Compression == tcCcittFax3 && !(V.T4Options & T4Option2D)) return 4;
  return 1;
}

// Rule: a page is allocated when it has at most FreePixels pixels, or when its
// strips or tiles hold enough bytes to fill it at the compression's largest
// expansion (MaxExpansion, MinBitsPerFaxRow).
bool PageSizeJustified(const TTiffIfd& Ifd, const TTIFFVars& V) {
  if (V.ImageWidth <= 0 || V.ImageLength <= 0) return true;
  if (IsTiled(V) && (V.TileWidth > MaxTileSide || V.TileLength > MaxTileSide)) return false;
  const int64_t Pixels = int64_t(V.ImageWidth) * V.ImageLength;
  if (Pixels <= FreePixels) return true;
  const bool Tiles = IsTiled(V) && !V.TileOffsets.empty();
  const auto& Offsets = Tiles ? V.TileOffsets : V.StripOffsets;
  const auto& Counts = Tiles ? V.TileByteCounts : V.StripByteCounts;
  int64_t Bytes = 0;
  for (size_t I = 0; I < Offsets.size() && Bytes < int64_t(Ifd.Data.size()); ++I)
    Bytes += int64_t(BlockAt(Ifd.Data, Offsets[I], CountAt(Counts, I)).size());
  Bytes = std::min<int64_t>(Bytes, Ifd.Data.size());
  if (IsFax(V.Compression))
    return V.ImageLength <= Bytes * 8 / MinBitsPerFaxRow(V) && V.ImageWidth <= 65536;
  if (IsJpeg(V.Compression)) return Pixels <= Bytes * JpegPixelsPerByte;
  const double BitsPerPixel =
      double(std::max(V.SamplesPerPixel, 1)) * double(std::max(V.BitsPerSample, 1));
  return double(Pixels) * BitsPerPixel / 8 <= double(Bytes) * double(MaxExpansion(V.Compression));
}

// What one page row becomes, chosen once per page by photometric, samples and
// bits. Samples of other depths than 8 and 16 reach the conversions spread to
// one byte each (see SpreadSamples).
enum class TConversion {
  None,
  Rgb8,
  Rgb16,
  Rgb555,
  PaletteAlpha,
  Palette,
  Grey8,
  GreyAlpha8,
  Grey16,
  Bilevel,
  Cmyk,
  Cmyk16,
  Lab,
};

bool IsSpreadDepth(int Bits) {
  return Bits >= 1 && Bits <= 15 && Bits != 8;
}

TConversion ChooseConversion(const TTIFFVars& V) {
  const int P = V.PhotometricInterpretation, S = V.SamplesPerPixel, B = V.BitsPerSample;
  const bool Grey = P == tpWhiteIsZero || P == tpBlackIsZero;
  const bool AnyDepth = B == 8 || IsSpreadDepth(B);
  if (IsFax(V.Compression) && !(Grey && S == 1 && B == 1)) return TConversion::None;
  if (P == tpRgb && (S == 3 || S == 4) && B == 16) return TConversion::Rgb16;
  if (P == tpRgb && (S == 3 || S == 4) && AnyDepth) return TConversion::Rgb8;
  if (P == tpRgb && S == 1 && B == 16) return TConversion::Rgb555;
  if (P == tpPalette && S == 2 && B == 8) return TConversion::PaletteAlpha;
  if (P == tpPalette && S == 1 && B >= 1 && B <= 8) return TConversion::Palette;
  if (Grey && S == 1 && B == 1) return TConversion::Bilevel;
  if (Grey && S == 1 && B == 16) return TConversion::Grey16;
  if (Grey && S == 1 && AnyDepth) return TConversion::Grey8;
  if (Grey && S == 2 && B == 8) return TConversion::GreyAlpha8;
  if (P == tpSeparated && S == 4 && B == 16) return TConversion::Cmyk16;
  if (P == tpSeparated && S == 4 && AnyDepth) return TConversion::Cmyk;
  if (P == tpCieLab && S == 3 && B == 8) return TConversion::Lab;
  return TConversion::None;
}

// MSB-first samples of Bits bits (1 to 15) each, one per byte: the value
// itself up to 8 bits, its 8 most significant bits above. Reads no byte past
// the last sample.
void SpreadSamples(const uint8_t* Packed, int64_t Count, int Bits, uint8_t* Out) {
  const uint32_t Mask = (1u << Bits) - 1;
  const int Drop = std::max(Bits - 8, 0);
  int64_t BitPos = 0;
  for (int64_t I = 0; I < Count; ++I, BitPos += Bits) {
    const uint8_t* Byte = Packed + (BitPos >> 3);
    const int Shift = int(BitPos & 7), End = Shift + Bits;
    uint32_t Word = uint32_t(Byte[0]) << 16;
    if (End > 8) Word |= uint32_t(Byte[1]) << 8;
    if (End > 16) Word |= Byte[2];
    Out[I] = uint8_t((Word >> (24 - End) & Mask) >> Drop);
  }
}

// Complements Count bytes, eight at a time.
void InvertBytes(const uint8_t* Source, uint8_t* Dest, int Count) {
  int I = 0;
  for (; I + 8 <= Count; I += 8) {
    uint64_t Word;
    std::memcpy(&Word, Source + I, 8);
    Word = ~Word;
    std::memcpy(Dest + I, &Word, 8);
  }
  for (; I < Count; ++I) Dest[I] = uint8_t(~Source[I]);
}

uint32_t BigEndian16(std::span<const uint8_t> Bytes, size_t At) {
  return uint32_t(Bytes[At]) << 8 | Bytes[At + 1];
}

// The position of the first marker segment from Low to High among those that
// follow the start of image, or npos.
size_t FindSegment(std::span<const uint8_t> Header, uint8_t Low, uint8_t High) {
  for (size_t Pos = 2; Pos + 4 <= Header.size() && Header[Pos] == 0xFF;) {
    if (Header[Pos + 1] >= Low && Header[Pos + 1] <= High) return Pos;
    const size_t Length = BigEndian16(Header, Pos + 2);
    if (Length < 2) break;
    Pos += 2 + Length;
  }
  return std::string::npos;
}

// The pixels one MCU covers and the image width, from the frame header; zeros
// when there is none.
struct TFrame {
  int McuWidth = 0, McuHeight = 0, Width = 0;
};

TFrame ReadFrame(std::span<const uint8_t> Header) {
  const size_t Pos = FindSegment(Header, 0xC0, 0xC2);
  if (Pos == std::string::npos || Pos + 10 > Header.size()) return {};
  const size_t Components = Header[Pos + 9];
  if (Pos + 10 + 3 * Components > Header.size()) return {};
  int H = 1, V = 1;
  for (size_t C = 0; C < Components; ++C) {
    H = std::max(H, Header[Pos + 11 + 3 * C] >> 4);
    V = std::max(V, Header[Pos + 11 + 3 * C] & 15);
  }
  return {8 * H, 8 * V, int(BigEndian16(Header, Pos + 7))};
}

// The old-style JPEG image at the interchange format. Some writers put only
// the tables and the frame header there, the scan header after them, and each
// strip as an entropy-coded segment of its own: restart markers between the
// strips, at an interval of one strip, make those one image.
std::vector<uint8_t> OldJpegImage(const TTiffIfd& Ifd, const TTIFFVars& V) {
  const uint32_t Start = uint32_t(V.JpegInterchangeFormat);
  const auto Format =
      BlockAt(Ifd.Data, Start, uint32_t(std::max(V.JpegInterchangeFormatLength, 0)));
  std::vector<uint8_t> Image(Format.begin(), Format.end());
  const auto& Offsets = V.StripOffsets;
  const size_t FormatEnd = Start + Format.size();
  if (Format.empty() || FindSegment(Format, 0xDA, 0xDA) != std::string::npos || IsTiled(V) ||
      Offsets.empty() || Offsets[0] < FormatEnd || Offsets[0] > Ifd.Data.size())
    return Image;
  // The scan header lies between the interchange format and the end of the first strip.
  const auto First = BlockAt(Ifd.Data, Offsets[0], CountAt(V.StripByteCounts, 0));
  const auto Lead = Ifd.Data.subspan(FormatEnd, Offsets[0] + First.size() - FormatEnd);
  static constexpr uint8_t StartOfScan[] = {0xFF, 0xDA};
  const size_t Scan =
      size_t(std::search(Lead.begin(), Lead.end(), std::begin(StartOfScan), std::end(StartOfScan)) -
             Lead.begin());
  if (Scan + 4 > Lead.size()) return Image;
  const size_t ScanEnd = Scan + 2 + BigEndian16(Lead, Scan + 2);
  const TFrame Frame = ReadFrame(Format);
  if (ScanEnd > Lead.size() || Frame.McuWidth == 0 || V.RowsPerStrip % Frame.McuHeight != 0)
    return Image;
  const int64_t Interval = (int64_t(Frame.Width) + Frame.McuWidth - 1) / Frame.McuWidth *
                           (V.RowsPerStrip / Frame.McuHeight);
  if (Interval <= 0 || Interval > 0xFFFF) return Image;
  Image.insert(Image.end(), {0xFF, 0xDD, 0x00, 0x04, uint8_t(Interval >> 8), uint8_t(Interval)});
  Image.insert(Image.end(), Lead.begin() + Scan, Lead.begin() + ScanEnd);
  // Strips do not overlap: more bytes than the file holds are not strips.
  for (size_t I = 0; I < Offsets.size() && Image.size() <= Ifd.Data.size(); ++I) {
    auto Strip = BlockAt(Ifd.Data, Offsets[I], CountAt(V.StripByteCounts, I));
    if (I == 0 && FormatEnd + ScanEnd > Offsets[0])
      Strip = Strip.subspan(std::min(Strip.size(), FormatEnd + ScanEnd - Offsets[0]));
    if (I > 0) Image.insert(Image.end(), {0xFF, uint8_t(0xD0 + (I - 1) % 8)});
    Image.insert(Image.end(), Strip.begin(), Strip.end());
  }
  Image.insert(Image.end(), {0xFF, 0xD9});
  return Image;
}

// Old-style pages without an interchange format keep their tables at the
// offsets of JPEGQTables, JPEGDCTables and JPEGACTables (one per component) and
// code each strip or tile as an entropy-coded segment: the headers around one
// block make it a JPEG image of Width x Height pixels. Empty when a table lies
// outside the file.
class TOldJpegHeaders {
public:
  TOldJpegHeaders(const TTiffIfd& Ifd, const TTIFFVars& V) : FIfd(Ifd), V(V) {}

  std::vector<uint8_t> Wrap(std::span<const uint8_t> Block, int Width, int Height) {
    const int Components = V.SamplesPerPixel;
    FOut = {0xFF, 0xD8};
    for (int C = 0; C < Components; ++C) {
      const auto Q = Table(V.JpegQTables, C, 64);
      if (Q.empty()) return {};
      Segment(0xDB, {uint8_t(C)}, Q);
      for (int Class : {0, 1}) {
        const auto& Offsets = Class ? V.JpegAcTables : V.JpegDcTables;
        const auto Counts = Table(Offsets, C, 16);
        if (Counts.empty()) return {};
        size_t Values = 0;
        for (uint8_t N : Counts) Values += N;
        const auto Huffman = Table(Offsets, C, 16 + Values);
        if (Huffman.empty() || Values > 256) return {};
        Segment(0xC4, {uint8_t(Class << 4 | C)}, Huffman);
      }
    }
    if (V.JpegRestartInterval > 0 && V.JpegRestartInterval <= 0xFFFF)
      Segment(0xDD, {uint8_t(V.JpegRestartInterval >> 8), uint8_t(V.JpegRestartInterval)}, {});
    const bool Subsampled = V.PhotometricInterpretation == tpYCbCr;
    const int H = Subsampled ? std::clamp(V.YCbCrSubSampling[0], 1, 4) : 1;
    const int Vert = Subsampled ? std::clamp(V.YCbCrSubSampling[1], 1, 4) : 1;
    std::vector<uint8_t> Frame = {8,
                                  uint8_t(Height >> 8),
                                  uint8_t(Height),
                                  uint8_t(Width >> 8),
                                  uint8_t(Width),
                                  uint8_t(Components)};
    std::vector<uint8_t> Scan = {uint8_t(Components)};
    for (int C = 0; C < Components; ++C) {
      Frame.insert(Frame.end(),
                   {uint8_t(C + 1), uint8_t(C == 0 ? H << 4 | Vert : 0x11), uint8_t(C)});
      Scan.insert(Scan.end(), {uint8_t(C + 1), uint8_t(C << 4 | C)});
    }
    Scan.insert(Scan.end(), {0, 63, 0});
    Segment(0xC0, Frame, {});
    Segment(0xDA, Scan, {});
    FOut.insert(FOut.end(), Block.begin(), Block.end());
    FOut.insert(FOut.end(), {0xFF, 0xD9});
    return std::move(FOut);
  }

private:
  std::span<const uint8_t> Table(const std::vector<uint32_t>& Offsets, int Component,
                                 size_t Length) const {
    if (Offsets.empty()) return {};
    const uint32_t Offset = Offsets[std::min<size_t>(size_t(Component), Offsets.size() - 1)];
    if (Offset >= FIfd.Data.size() || FIfd.Data.size() - Offset < Length) return {};
    return FIfd.Data.subspan(Offset, Length);
  }

  void Segment(uint8_t Marker, std::vector<uint8_t> Head, std::span<const uint8_t> Body) {
    const size_t Length = 2 + Head.size() + Body.size();
    FOut.insert(FOut.end(), {0xFF, Marker, uint8_t(Length >> 8), uint8_t(Length)});
    FOut.insert(FOut.end(), Head.begin(), Head.end());
    FOut.insert(FOut.end(), Body.begin(), Body.end());
  }

  const TTiffIfd& FIfd;
  const TTIFFVars& V;
  std::vector<uint8_t> FOut;
};

// The JPEG library gives RGB data in the order they were coded.
void SwapRedAndBlue(TRasterBitmap& Image) {
  for (int Y = 0; Y < Image.Height(); ++Y) {
    uint8_t* Pixel = Image.Scanline(Y);
    for (int X = 0; X < Image.Width(); ++X, Pixel += 3) std::swap(Pixel[0], Pixel[2]);
  }
}

// Where one strip or tile stands while its rows are decoded.
struct TRowSource {
  std::span<const uint8_t> Data;
  size_t BytePos = 0;
  int64_t BitPos = 0;
  std::vector<uint8_t> RefLine;
  TTiffLzwDecompress Lzw = nullptr;
  void* LzwState = nullptr;
  std::unique_ptr<TRowInflater> Inflater;

  TRowSource(std::span<const uint8_t> Block, TTiffLzwDecompress Decoder, uint16_t Compression,
             int Width)
      : Data(Block), Lzw(Decoder) {
    if (IsFax(Compression)) RefLine.assign(size_t((int64_t(Width) + 31) / 32 * 4 + 4), 0xFF);
    if (IsDeflate(Compression)) Inflater = std::make_unique<TRowInflater>(Block);
  }
  ~TRowSource() {
    if (Lzw) Lzw(nullptr, 0, 0, LzwState);
  }
  TRowSource(const TRowSource&) = delete;
  TRowSource& operator=(const TRowSource&) = delete;

  bool BitsLeft() const { return BitPos < int64_t(Data.size()) * 8; }
};

class TPageDecoder {
public:
  TPageDecoder(const TTiffIfd& Ifd, TTIFFVars& Vars, TRasterBitmap& Bitmap, TProgressRec& Progress)
      : FIfd(Ifd), V(Vars), FBitmap(Bitmap), FProgress(Progress) {}

  void Run();

private:
  std::string Undecodable() const;
  std::string UnreadableLayout() const;
  std::string UnreadableBlocks() const;
  void Allocate();
  void Prepare();
  void DecodeStrips();
  void DecodePlanarStrips();
  void DecodeTiles(const std::vector<uint32_t>& Offsets, const std::vector<uint32_t>& Counts);
  void DecodeBlock(std::span<const uint8_t> Block, int Rows, int Width, int Y, int X);
  void DecodeJpegBlock(std::span<const uint8_t> Block, int Rows, int Width, int Y, int X);
  bool JpegFitsBlock(const TIOParams& Header, int Rows, int Width, int X);
  void DecodeOldJpeg();
  const uint8_t* Decompress(TRowSource& Source, int Width, int64_t Length, uint8_t* Row);
  const uint8_t* PostProcess(const uint8_t* Row, uint8_t* Buffer, int Width, int Samples);
  void UndoPredictor(uint8_t* Row, int Width, int Samples) const;
  void ConvertRow(const uint8_t* Row, int Width, int Y, int X);
  void ConvertInto(const uint8_t* Row, int Width, int Y, int X, uint8_t* Dest);
  void PlaceRow(const uint8_t* Converted, int Width, int Y, int X);
  void RowDone();
  void BlockMissing(size_t Index);
  void RowFailed(int Row, int Plane, const TRowSource& Source);
  std::string BlockName(size_t Index) const;
  int64_t RowLength(int Width, int Samples) const {
    return (int64_t(Samples) * Width * V.BitsPerSample + 7) / 8;
  }
  int BlockWidth() const { return IsTiled(V) ? V.TileWidth : V.ImageWidth; }
  void SizeBuffers(int Width);
  void FillWhite();

  const TTiffIfd& FIfd;
  TTIFFVars& V;
  TRasterBitmap& FBitmap;
  TProgressRec& FProgress;
  TConversion FConversion = TConversion::None;
  bool FInvertBits = false;
  int FGreyShift = 8;
  std::array<TBgr, 256> FPalette{};
  std::array<uint8_t, 256> FGreyLevel{}, FSampleLevel{};
  std::vector<uint8_t> FRow, FSpread, FScratch, FTileRow;
  size_t FBlock = 0;  // the strip or tile being decoded, for reasons
  size_t FBlocks = 0; // strips or tiles of the page
};

void TPageDecoder::Run() {
  if (IsOldJpeg(V) && V.JpegInterchangeFormat > 0) {
    DecodeOldJpeg();
    return;
  }
  FConversion = ChooseConversion(V);
  // A page that cannot be decoded is a failure, not a blank page.
  if (const std::string Why = Undecodable(); !Why.empty()) {
    FProgress.Fail(Why);
    return;
  }
  Allocate();
  FillWhite();
  Prepare();

  FProgress.Counter = 0;
  FProgress.PerUnit = 100.0 / V.ImageLength;
  if (IsTiled(V)) {
    if (!V.TileOffsets.empty())
      DecodeTiles(V.TileOffsets, V.TileByteCounts);
    else
      DecodeTiles(V.StripOffsets, V.StripByteCounts);
  } else if (IsPlanar(V)) {
    DecodePlanarStrips();
  } else {
    DecodeStrips();
  }
}

std::string Number(int64_t Value) {
  return std::to_string(Value);
}

// Why the page's values are not ones a TIFF can have, in a layout this
// decoder reads, with data enough for its size; empty when they are.
std::string TPageDecoder::Undecodable() const {
  if (!IsKnownCompression(V.Compression) && !IsOldJpeg(V))
    return "compression " + Number(V.Compression) + " is not supported";
  if (IsOldJpeg(V) && (V.JpegQTables.empty() || V.JpegDcTables.empty() || V.JpegAcTables.empty()))
    return "old-style JPEG data without an interchange format or tables are not supported";
  if (IsJpeg(V.Compression) ? !IsJpegLayout(V) : FConversion == TConversion::None)
    return UnreadableLayout();
  if (V.ImageWidth <= 0 || V.ImageLength <= 0)
    return Number(V.ImageWidth) + " x " + Number(V.ImageLength) + " is not a valid image size";
  if (!PageSizeJustified(FIfd, V)) {
    if (IsTiled(V) && (V.TileWidth > MaxTileSide || V.TileLength > MaxTileSide))
      return "tiles of " + Number(V.TileWidth) + " x " + Number(V.TileLength) +
             " pixels are too large";
    return "the file holds too little data for " + Number(V.ImageWidth) + " x " +
           Number(V.ImageLength) + " pixels";
  }
  if (V.FillOrder != 1 && V.FillOrder != 2)
    return "fill order " + Number(V.FillOrder) + " is not valid";
  if (V.PlanarConfiguration != 1 && V.PlanarConfiguration != 2)
    return "planar configuration " + Number(V.PlanarConfiguration) + " is not valid";
  if ((V.Compression == tcLzw || IsDeflate(V.Compression)) && V.Predictor != 1 && V.Predictor != 2)
    return "predictor " + Number(V.Predictor) + " is not supported";
  if (const int64_t Row = RowLength(BlockWidth(), V.SamplesPerPixel);
      V.Compression != tcNone && Row > MaxCodedRow)
    return "compressed rows of " + Number(Row) + " bytes are too long";
  return UnreadableBlocks();
}

std::string TPageDecoder::UnreadableLayout() const {
  const std::string Layout = Number(V.BitsPerSample) + " bits per sample with " +
                             Number(V.SamplesPerPixel) + " samples per pixel and photometric " +
                             Number(V.PhotometricInterpretation);
  if (IsFax(V.Compression))
    return Layout + " cannot be CCITT compressed (compression " + Number(V.Compression) + ")";
  if (IsJpeg(V.Compression))
    return Layout + (V.PlanarConfiguration == 1 ? "" : " in planes") + " cannot be JPEG compressed";
  return Layout + " is not a valid layout";
}

std::string TPageDecoder::UnreadableBlocks() const {
  if (IsTiled(V)) {
    if (V.TileWidth <= 0 || V.TileLength <= 0)
      return "tiles of " + Number(V.TileWidth) + " x " + Number(V.TileLength) +
             " pixels are not valid";
    if (IsPlanar(V)) return "planar tiles are not supported";
    if (FConversion == TConversion::Bilevel && V.TileWidth % 8 != 0)
      return "bilevel tiles " + Number(V.TileWidth) + " pixels wide are not supported";
    if (V.TileOffsets.empty() && V.StripOffsets.empty()) return "the page has no tile offsets";
    return {};
  }
  if (V.StripOffsets.empty()) return "the page has no strip offsets";
  if (!IsPlanar(V)) return {};
  if (V.BitsPerSample != 8 && V.BitsPerSample != 16)
    return "planar pages of " + Number(V.BitsPerSample) + " bits per sample are not supported";
  if (V.StripOffsets.size() < size_t(V.SamplesPerPixel))
    return "the page has " + Number(int64_t(V.StripOffsets.size())) + " strips for " +
           Number(V.SamplesPerPixel) + " planes";
  return {};
}

// The mask is sized only once the page has its store, so that a page too
// large for memory fails before its mask costs anything.
void TPageDecoder::Allocate() {
  FBitmap.Allocate(V.ImageWidth, V.ImageLength,
                   FConversion == TConversion::Bilevel ? pf1bw : pf24bgr);
  if (V.AlphaMask) {
    V.AlphaMask->Allocate(V.ImageWidth, V.ImageLength, 8);
    V.AlphaMask->Fill(255);
  }
}

// Rows no strip reaches stay white rather than undefined.
void TPageDecoder::FillWhite() {
  for (int Y = 0; Y < FBitmap.Height(); ++Y)
    std::memset(FBitmap.Scanline(Y), 0xFF, FBitmap.RowLen());
}

void TPageDecoder::Prepare() {
  const int P = V.PhotometricInterpretation;
  FInvertBits =
      P == tpWhiteIsZero ? V.Compression == tcNone || V.Compression >= tcLzw : IsFax(V.Compression);
  FGreyShift = V.Software.rfind("Look@Molli v1.1", 0) == 0 ? 4 : 8;
  std::copy_n(V.ColorMap.begin(), std::min<size_t>(V.ColorMap.size(), 256), FPalette.begin());
  // Spread samples above 8 bits already hold their top 8 bits. 4-bit grey keeps
  // its 16-step scale; other depths below 8 span 0..255.
  const int B = V.BitsPerSample > 8 ? 8 : std::max(V.BitsPerSample, 1);
  const int Top = (1 << B) - 1;
  for (int Level = 0; Level < 256; ++Level) {
    const int Full = (Level & Top) * 255 / Top;
    const int Grey = B == 4 ? (Level & 15) * 16 : Full;
    FSampleLevel[size_t(Level)] = uint8_t(Full);
    FGreyLevel[size_t(Level)] = uint8_t(P == tpWhiteIsZero ? 255 - Grey : Grey);
  }
}

void TPageDecoder::SizeBuffers(int Width) {
  const size_t Samples = size_t(V.SamplesPerPixel) * size_t(Width);
  const size_t Bytes = size_t(RowLength(Width, V.SamplesPerPixel));
  FRow.assign(std::max(Bytes, size_t((int64_t(Width) + 31) / 32 * 4)) + 8, 0);
  FSpread.assign(IsSpreadDepth(V.BitsPerSample) ? Samples + 8 : 0, 0);
  FScratch.assign(size_t(Width) * 4 + 8, 0);
}

void TPageDecoder::RowDone() {
  ++FProgress.Counter;
  FProgress.Report(FProgress.Counter);
}

std::string TPageDecoder::BlockName(size_t Index) const {
  return (IsTiled(V) ? "tile " : "strip ") + Number(int64_t(Index) + 1);
}

void TPageDecoder::BlockMissing(size_t Index) {
  FProgress.Fail(BlockName(Index) + " lies outside the file");
}

// Rows are counted from 1, as a user counts them; Plane is -1 on chunky pages.
void TPageDecoder::RowFailed(int Row, int Plane, const TRowSource& Source) {
  const std::string Where = (Plane >= 0 ? "plane " + Number(Plane + 1) + " of " : std::string()) +
                            BlockName(FBlock) + " at row " + Number(int64_t(Row) + 1);
  switch (V.Compression) {
  case tcLzw:
    FProgress.Fail("LZW data is damaged in " + Where);
    return;
  case tcPackBits:
    FProgress.Fail("PackBits data end early in " + Where);
    return;
  case tcNone:
    FProgress.Fail("the data end early in " + Where);
    return;
  case tcAdobeDeflate:
  case tcDeflate:
    FProgress.Fail((Source.Inflater->State() == TRowInflater::isDamaged
                        ? "Deflate data is damaged in "
                        : "Deflate data end early in ") +
                   Where);
    return;
  default:
    FProgress.Fail("CCITT data end early in " + Where);
  }
}

void TPageDecoder::DecodeStrips() {
  const auto& Offsets = V.StripOffsets;
  FBlocks = Offsets.size();
  FProgress.Second = 100.0 / Offsets.size();
  SizeBuffers(V.ImageWidth);
  int64_t Y = 0;
  for (size_t I = 0; I < Offsets.size() && Y < V.ImageLength; ++I, Y += V.RowsPerStrip) {
    const auto Block = BlockAt(FIfd.Data, Offsets[I], CountAt(V.StripByteCounts, I));
    FBlock = I;
    if (Block.empty()) {
      if (Offsets[I] >= FIfd.Data.size()) BlockMissing(I);
    } else {
      const int Rows = int(std::min<int64_t>(V.RowsPerStrip, V.ImageLength - Y));
      DecodeBlock(Block, Rows, V.ImageWidth, int(Y), 0);
    }
    if (FProgress.Aborted()) return;
  }
}

void TPageDecoder::DecodeTiles(const std::vector<uint32_t>& Offsets,
                               const std::vector<uint32_t>& Counts) {
  FBlocks = Offsets.size();
  FProgress.Second = 100.0 / Offsets.size();
  SizeBuffers(V.TileWidth);
  int64_t X = 0, Y = 0;
  // Tiles beyond the last tile row are not read.
  for (size_t I = 0; I < Offsets.size() && Y < V.ImageLength; ++I) {
    const auto Block = BlockAt(FIfd.Data, Offsets[I], CountAt(Counts, I));
    FBlock = I;
    if (Block.empty()) {
      if (Offsets[I] >= FIfd.Data.size()) BlockMissing(I);
    } else {
      const int Rows = int(std::min<int64_t>(V.TileLength, V.ImageLength - Y));
      DecodeBlock(Block, Rows, V.TileWidth, int(Y), int(X));
    }
    if (FProgress.Aborted()) return;
    X += V.TileWidth;
    if (X >= V.ImageWidth) {
      X = 0;
      Y += V.TileLength;
    }
  }
}

void TPageDecoder::DecodeBlock(std::span<const uint8_t> Block, int Rows, int Width, int Y, int X) {
  if (IsJpeg(V.Compression)) {
    DecodeJpegBlock(Block, Rows, Width, Y, X);
    return;
  }
  TRowSource Source(Block, V.Compression == tcLzw ? V.LzwDecompress : nullptr, V.Compression,
                    Width);
  const int64_t Length = RowLength(Width, V.SamplesPerPixel);
  for (int K = 0; K < Rows; ++K) {
    const uint8_t* Row = Decompress(Source, Width, Length, FRow.data());
    if (!Row) {
      RowFailed(Y + K, -1, Source);
      return;
    }
    ConvertRow(PostProcess(Row, FRow.data(), Width, V.SamplesPerPixel), Width, Y + K, X);
    RowDone();
    if (FProgress.Aborted()) return;
  }
}

// A JPEG block is an image of its own, placed where the block lies. Its header
// is read first and only an image that fits the block is decoded: a block of
// a few bytes could otherwise make the library paint a large image of grey.
void TPageDecoder::DecodeJpegBlock(std::span<const uint8_t> Block, int Rows, int Width, int Y,
                                   int X) {
  std::vector<uint8_t> Coded(Block.begin(), Block.end());
  if (V.Compression == tcOldJpeg) {
    const int Length = IsTiled(V) ? V.TileLength : std::min(V.RowsPerStrip, V.ImageLength - Y);
    Coded = TOldJpegHeaders(FIfd, V).Wrap(Block, Width, Length);
    if (Coded.empty()) return FProgress.Fail("the old-style JPEG tables lie outside the file");
  }
  TMemoryStream Data(std::move(Coded));
  std::optional<TMemoryStream> Tables;
  if (!V.JpegTables.empty()) Tables.emplace(V.JpegTables.data(), V.JpegTables.size());
  // The block's own record: the page keeps the sizes and resolution of its tags.
  TIOParams Header;
  if (V.Params) Header.JpegDctMethod = V.Params->JpegDctMethod;
  Header.JpegScale = 1;
  std::string Why;
  TProgressRec Progress = FProgress;
  Progress.Reason = &Why;
  if (FBlocks > 1) Progress.Handler = nullptr;
  const bool Rgb = V.PhotometricInterpretation == tpRgb;
  TRasterBitmap Image;
  ReadJpeg(Data, Tables ? &*Tables : nullptr, Image, Rgb, true, Progress, Header);
  if (Why.empty() && JpegFitsBlock(Header, Rows, Width, X)) {
    Data.Seek(0);
    if (Tables) Tables->Seek(0);
    ReadJpeg(Data, Tables ? &*Tables : nullptr, Image, Rgb, false, Progress, Header);
  }
  if (!Why.empty()) FProgress.Fail(BlockName(FBlock) + ": " + Why);
  if (FProgress.Aborted()) return;
  if (Rgb) SwapRedAndBlue(Image);
  Image.CopyRectTo(FBitmap, 0, 0, X, Y, std::min(Width, V.ImageWidth - X), Rows);
  ++FProgress.Counter;
  TProgressRec PerBlock = FProgress;
  PerBlock.PerUnit = FProgress.Second;
  if (FBlocks > 1) PerBlock.Report(FProgress.Counter);
}

// The image must cover the block's part of the page and be no larger than a
// whole block: edge tiles are coded whole, the last strip whole or cut.
bool TPageDecoder::JpegFitsBlock(const TIOParams& Header, int Rows, int Width, int X) {
  const int Length = IsTiled(V) ? V.TileLength : V.RowsPerStrip;
  const int Visible = std::min(Width, V.ImageWidth - X);
  if (Header.Width >= Visible && Header.Width <= Width && Header.Height >= Rows &&
      Header.Height <= std::max(Length, Rows))
    return true;
  FProgress.Fail(BlockName(FBlock) + " holds a JPEG image of " + Number(Header.Width) + " x " +
                 Number(Header.Height) + " pixels for " + Number(Visible) + " x " + Number(Rows) +
                 " pixels of the page");
  return false;
}

// Old-style pages carry one JPEG image at the interchange format, decoded
// straight into the page through a record of its own, so that the page's
// parameters stand.
void TPageDecoder::DecodeOldJpeg() {
  const auto Bytes = OldJpegImage(FIfd, V);
  if (Bytes.empty()) {
    FProgress.Fail("the JPEG interchange format lies outside the file");
    return;
  }
  TMemoryStream Data(Bytes.data(), Bytes.size());
  TIOParams Scratch;
  if (V.Params) Scratch.JpegDctMethod = V.Params->JpegDctMethod;
  Scratch.JpegScale = 1;
  ReadJpeg(Data, nullptr, FBitmap, false, false, FProgress, Scratch);
}

// Each sample has a plane of its own: the strip arrays hold the strips of the
// first plane, then those of the second, and so on. Rows of the planes are
// interleaved into one chunky row and converted like a chunky page's.
void TPageDecoder::DecodePlanarStrips() {
  const int S = V.SamplesPerPixel, Width = V.ImageWidth;
  const size_t PerPlane = V.StripOffsets.size() / size_t(S);
  const int64_t SampleBytes = V.BitsPerSample / 8, PlaneLength = SampleBytes * Width;
  FProgress.Second = 100.0 / double(PerPlane);
  SizeBuffers(Width);
  std::vector<std::vector<uint8_t>> Planes(size_t(S),
                                           std::vector<uint8_t>(size_t(PlaneLength) + 8));
  int64_t Y = 0;
  for (size_t I = 0; I < PerPlane && Y < V.ImageLength; ++I, Y += V.RowsPerStrip) {
    FBlock = I;
    std::vector<std::unique_ptr<TRowSource>> Sources;
    for (size_t Plane = 0; Plane < size_t(S); ++Plane) {
      const size_t Index = Plane * PerPlane + I;
      const auto Block =
          BlockAt(FIfd.Data, V.StripOffsets[Index], CountAt(V.StripByteCounts, Index));
      Sources.push_back(std::make_unique<TRowSource>(
          Block, V.Compression == tcLzw ? V.LzwDecompress : nullptr, V.Compression, Width));
    }
    const int Rows = int(std::min<int64_t>(V.RowsPerStrip, V.ImageLength - Y));
    for (int K = 0; K < Rows; ++K) {
      for (int Plane = 0; Plane < S; ++Plane) {
        uint8_t* Buffer = Planes[size_t(Plane)].data();
        const uint8_t* Row = Sources[size_t(Plane)]->Data.empty()
                                 ? nullptr
                                 : Decompress(*Sources[size_t(Plane)], Width, PlaneLength, Buffer);
        if (!Row) {
          RowFailed(int(Y) + K, Plane, *Sources[size_t(Plane)]);
          return;
        }
        Row = PostProcess(Row, Buffer, Width, 1);
        for (int64_t Px = 0; Px < Width; ++Px)
          std::memcpy(&FRow[size_t((Px * S + Plane) * SampleBytes)], Row + Px * SampleBytes,
                      size_t(SampleBytes));
      }
      ConvertRow(FRow.data(), Width, int(Y) + K, 0);
      RowDone();
      if (FProgress.Aborted()) return;
    }
  }
}

// The next row of the block, Length bytes; nullptr when the block's data end
// before it or the decoder fails. Lengths of coded rows fit an int (Undecodable).
const uint8_t* TPageDecoder::Decompress(TRowSource& Source, int Width, int64_t Length,
                                        uint8_t* Row) {
  const auto& Data = Source.Data;
  switch (V.Compression) {
  case tcNone: {
    if (uint64_t(Length) > Data.size() - Source.BytePos) return nullptr;
    const uint8_t* Start = Data.data() + Source.BytePos;
    Source.BytePos += size_t(Length);
    if (V.BitsPerSample >= 8) return Start;
    std::memcpy(Row, Start, size_t(Length));
    return Row;
  }
  case tcCcittRle: {
    if (Source.BytePos >= Data.size()) return nullptr;
    const int Used = FaxDecodeRowMH(Row, Data.subspan(Source.BytePos), Width, V.FillOrder);
    Source.BytePos = Used > 0 ? std::min(Data.size(), Source.BytePos + Used) : Data.size();
    return Row;
  }
  case tcCcittFax3:
  case tcCcittFax4: {
    if (!Source.BitsLeft()) return nullptr;
    const int64_t Before = Source.BitPos;
    if (V.Compression == tcCcittFax3 && !(V.T4Options & T4Option2D))
      Source.BitPos = FaxDecodeRow1D(Row, Data, Width, V.FillOrder, Source.BitPos);
    else
      Source.BitPos = FaxDecodeRow2D(Row, Data, V.T4Options & T4OptionFillBits, V.FillOrder,
                                     Source.BitPos, Source.RefLine.data(), Width);
    // A decoder that does not move on has met the end of its data.
    if (Source.BitPos <= Before) Source.BitPos = int64_t(Data.size()) * 8;
    return Row;
  }
  case tcLzw: {
    const uint8_t* Decoded = Source.Lzw(Data.data(), Data.size(), int(Length), Source.LzwState);
    if (!Decoded) return nullptr;
    std::memcpy(Row, Decoded, size_t(Length));
    return Row;
  }
  case tcAdobeDeflate:
  case tcDeflate:
    return Source.Inflater->NextRow(Row, size_t(Length)) ? Row : nullptr;
  case tcPackBits: {
    TByteReader Reader(Data);
    Reader.Seek(Source.BytePos);
    const int Produced = DecodePackBits(Reader, Row, int(Length));
    Source.BytePos = Reader.Position();
    return Produced == Length ? Row : nullptr;
  }
  default:
    return nullptr;
  }
}

// Predictor, then samples of other depths than 8 and 16 spread to one byte
// each; colour samples below 8 bits are scaled to 0..255 there. LZW and
// Deflate rows are always in Buffer, the only rows the predictor applies to.
const uint8_t* TPageDecoder::PostProcess(const uint8_t* Row, uint8_t* Buffer, int Width,
                                         int Samples) {
  if (V.Predictor == 2 && (V.Compression == tcLzw || IsDeflate(V.Compression)))
    UndoPredictor(Buffer, Width, Samples);
  const int B = V.BitsPerSample;
  if (!IsSpreadDepth(B) || FConversion == TConversion::Bilevel) return Row;
  const int64_t Count = int64_t(Samples) * Width;
  SpreadSamples(Row, Count, B, FSpread.data());
  if (B < 8 && (FConversion == TConversion::Rgb8 || FConversion == TConversion::Cmyk))
    for (int64_t I = 0; I < Count; ++I) FSpread[size_t(I)] = FSampleLevel[FSpread[size_t(I)]];
  return FSpread.data();
}

// Horizontal differencing: each sample was stored as its difference to the
// same sample of the pixel to its left.
void TPageDecoder::UndoPredictor(uint8_t* Row, int Width, int Samples) const {
  const int64_t Count = int64_t(Samples) * Width;
  if (V.BitsPerSample == 8) {
    for (int64_t I = Samples; I < Count; ++I) Row[I] = uint8_t(Row[I] + Row[I - Samples]);
  } else if (V.BitsPerSample == 16) {
    const int Hi = V.LittleEndian ? 1 : 0, Lo = 1 - Hi;
    for (int64_t I = Samples; I < Count; ++I) {
      uint8_t* S = Row + 2 * I;
      const uint8_t* Left = Row + 2 * (I - Samples);
      const int Value = (S[Hi] << 8 | S[Lo]) + (Left[Hi] << 8 | Left[Lo]);
      S[Hi] = uint8_t(Value >> 8);
      S[Lo] = uint8_t(Value);
    }
  }
}

void TPageDecoder::ConvertRow(const uint8_t* Row, int Width, int Y, int X) {
  if (X == 0 && Width == V.ImageWidth) {
    ConvertInto(Row, Width, Y, X, FBitmap.Scanline(Y));
    return;
  }
  const size_t Bytes =
      FBitmap.PixelFormat() == pf1bw ? size_t((int64_t(Width) + 7) / 8) + 4 : size_t(Width) * 3 + 4;
  if (FTileRow.size() < Bytes) FTileRow.assign(Bytes, 0);
  ConvertInto(Row, Width, Y, X, FTileRow.data());
  PlaceRow(FTileRow.data(), Width, Y, X);
}

// Copies the part of a tile row that lies inside the page. The row keeps what
// the tiles to its left and right put there, so it is read before it is
// written even while the page is decoded write-only.
void TPageDecoder::PlaceRow(const uint8_t* Converted, int Width, int Y, int X) {
  const int Visible = std::min(Width, V.ImageWidth - X);
  if (Visible <= 0) return;
  const TAccessScope ReadWrite(FBitmap, amRead | amWrite);
  uint8_t* Dest = FBitmap.Scanline(Y);
  if (FBitmap.PixelFormat() == pf1bw)
    std::memcpy(Dest + X / 8, Converted, size_t(Visible + 7) / 8);
  else
    std::memcpy(Dest + size_t(X) * 3, Converted, size_t(Visible) * 3);
}

void TPageDecoder::ConvertInto(const uint8_t* Row, int Width, int Y, int X, uint8_t* Dest) {
  const TColorConvertHook Convert = ColorConvertHook ? ColorConvertHook : DefaultColorConvert;
  const int S = V.SamplesPerPixel;
  TAlphaMask* Mask = V.NoAlpha ? nullptr : V.AlphaMask;
  const int Msb = V.LittleEndian ? 1 : 0; // of a 16-bit sample in the file's byte order
  switch (FConversion) {
  case TConversion::Rgb8:
    for (int Px = 0; Px < Width; ++Px, Row += S, Dest += 3) {
      Dest[0] = Row[2];
      Dest[1] = Row[1];
      Dest[2] = Row[0];
      if (S == 4 && Mask) Mask->SetPixel(X + Px, Y, Row[3]);
    }
    break;
  case TConversion::Rgb16:
    for (int Px = 0; Px < Width; ++Px, Row += 2 * S, Dest += 3) {
      Dest[0] = Row[4 + Msb];
      Dest[1] = Row[2 + Msb];
      Dest[2] = Row[Msb];
    }
    break;
  case TConversion::Rgb555:
    for (int Px = 0; Px < Width; ++Px, Row += 2, Dest += 3) {
      const int Value = Row[0] | Row[1] << 8;
      Dest[2] = uint8_t((Value >> 10 & 31) * 8);
      Dest[1] = uint8_t((Value >> 5 & 31) * 8);
      Dest[0] = uint8_t((Value & 31) * 8);
    }
    break;
  case TConversion::PaletteAlpha:
    for (int Px = 0; Px < Width; ++Px, Row += 2, Dest += 3) {
      const TBgr C = FPalette[Row[0]];
      Dest[0] = C.B, Dest[1] = C.G, Dest[2] = C.R;
      if (Mask) Mask->SetPixel(X + Px, Y, uint8_t(255 - Row[1]));
    }
    break;
  case TConversion::Palette:
    for (int Px = 0; Px < Width; ++Px, Dest += 3) {
      const TBgr C = FPalette[Row[Px]];
      Dest[0] = C.B, Dest[1] = C.G, Dest[2] = C.R;
    }
    break;
  case TConversion::Grey8:
    for (int Px = 0; Px < Width; ++Px, Dest += 3) Dest[0] = Dest[1] = Dest[2] = FGreyLevel[Row[Px]];
    break;
  case TConversion::GreyAlpha8:
    for (int Px = 0; Px < Width; ++Px, Row += 2, Dest += 3) {
      Dest[0] = Dest[1] = Dest[2] = FGreyLevel[Row[0]];
      if (Mask) Mask->SetPixel(X + Px, Y, Row[1]);
    }
    break;
  case TConversion::Grey16: {
    const bool WhiteIsZero = V.PhotometricInterpretation == tpWhiteIsZero;
    for (int Px = 0; Px < Width; ++Px, Row += 2, Dest += 3) {
      int Value = V.LittleEndian ? Row[0] | Row[1] << 8 : Row[0] << 8 | Row[1];
      if (WhiteIsZero) Value = 65535 - Value;
      Dest[0] = Dest[1] = Dest[2] = uint8_t(std::min(Value >> FGreyShift, 255));
    }
    break;
  }
  case TConversion::Bilevel: {
    const int Bytes = int((int64_t(Width) + 7) / 8);
    if (FInvertBits)
      InvertBytes(Row, Dest, Bytes);
    else
      std::memcpy(Dest, Row, size_t(Bytes));
    break;
  }
  case TConversion::Cmyk:
    for (int64_t I = 0; I < int64_t(4) * Width; ++I) FScratch[size_t(I)] = uint8_t(255 - Row[I]);
    Convert(FScratch.data(), ckCmyk, Dest, Width, ckBgr);
    break;
  case TConversion::Cmyk16:
    for (int64_t I = 0; I < int64_t(4) * Width; ++I)
      FScratch[size_t(I)] = uint8_t(255 - Row[2 * I + Msb]);
    Convert(FScratch.data(), ckCmyk, Dest, Width, ckBgr);
    break;
  case TConversion::Lab:
    Convert(Row, ckLab, Dest, Width, ckBgr);
    break;
  case TConversion::None:
    break;
  }
}

} // namespace

void DecodeTiffPage(const TTiffIfd& Ifd, TTIFFVars& Vars, TRasterBitmap& Bitmap,
                    TProgressRec& Progress) {
  TPageDecoder(Ifd, Vars, Bitmap, Progress).Run();
}

} // namespace vellora
