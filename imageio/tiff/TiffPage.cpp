// The page decoder's run: the checks that refuse a page before anything is
// allocated, the page's store, and what the layouts share while they decode.

#include "imageio/tiff/TiffPageInternal.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vellora {

namespace tiffpage {

namespace {

// Pages up to this many pixels are allocated whatever their data (12 MiB at 24 bits).
constexpr int64_t FreePixels = int64_t(4) << 20;
// Tiles larger than this on either side are refused (TIFF tiles are a few hundred pixels).
constexpr int64_t MaxTileSide = int64_t(1) << 16;
// The row coders count a row's bytes in an int; only uncompressed rows may be longer.
constexpr int64_t MaxCodedRow = INT_MAX;

bool IsKnownCompression(uint16_t Compression) {
  return IsFax(Compression) || Compression == tcNone || Compression == tcLzw ||
         Compression == tcPackBits || IsDeflate(Compression) || Compression == tcJpeg;
}

// The layouts a JPEG block can carry: one grey, three colour or four ink components.
bool IsJpegLayout(const TTIFFVars& V) {
  const int P = V.PhotometricInterpretation, S = V.SamplesPerPixel;
  if (V.BitsPerSample != 8 || V.PlanarConfiguration != 1) return false;
  if (P == tpWhiteIsZero || P == tpBlackIsZero) return S == 1;
  if (P == tpRgb || P == tpYCbCr) return S == 3;
  return P == tpSeparated && S == 4;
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

} // namespace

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

} // namespace tiffpage

void DecodeTiffPage(const TTiffIfd& Ifd, TTIFFVars& Vars, TRasterBitmap& Bitmap,
                    TProgressRec& Progress) {
  tiffpage::TPageDecoder(Ifd, Vars, Bitmap, Progress).Run();
}

} // namespace vellora
