#pragma once
// The page decoder of the TIFF reader, shared by the files that hold its
// parts: TiffPage.cpp (the checks and the run), TiffPageLayouts.cpp (strips,
// tiles, planes), TiffRowDecoders.cpp (one decoder per compression),
// TiffPageJpeg.cpp (JPEG blocks) and TiffPhotometric.cpp (samples to pixels).

#include "imageio/tiff/TiffInflate.h"
#include "imageio/tiff/TiffReaderInternal.h"
#include "imageio/tiff/TiffTags.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vellora::tiffpage {

inline bool IsFax(uint16_t Compression) {
  return Compression == tcCcittRle || Compression == tcCcittFax3 || Compression == tcCcittFax4;
}

inline bool IsDeflate(uint16_t Compression) {
  return Compression == tcAdobeDeflate || Compression == tcDeflate;
}

inline bool IsJpeg(uint16_t Compression) {
  return Compression == tcJpeg || Compression == tcOldJpeg;
}

// Old-style JPEG pages of the baseline process (JPEGProc 1; 14 is lossless).
inline bool IsOldJpeg(const TTIFFVars& V) {
  return V.Compression == tcOldJpeg && V.JpegProc < 2;
}

inline bool IsTiled(const TTIFFVars& V) {
  return V.TileWidth > 0 || V.TileLength > 0;
}

inline bool IsPlanar(const TTIFFVars& V) {
  return V.PlanarConfiguration == 2 && V.SamplesPerPixel > 1;
}

// The bytes of one strip or tile: Count bytes at Offset, or everything to the
// end of the file when Count is 0; cut at the end of the file.
inline std::span<const uint8_t> BlockAt(std::span<const uint8_t> Data, uint32_t Offset,
                                        uint32_t Count) {
  if (Offset >= Data.size()) return {};
  const size_t Available = Data.size() - Offset;
  return Data.subspan(Offset, Count ? std::min<size_t>(Count, Available) : Available);
}

inline uint32_t CountAt(const std::vector<uint32_t>& Counts, size_t Index) {
  return Index < Counts.size() ? Counts[Index] : 0;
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

inline bool IsSpreadDepth(int Bits) {
  return Bits >= 1 && Bits <= 15 && Bits != 8;
}

TConversion ChooseConversion(const TTIFFVars& V);

std::string Number(int64_t Value);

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

} // namespace vellora::tiffpage
