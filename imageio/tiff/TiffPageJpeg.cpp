// JPEG pages: each strip or tile an image of its own, and the old-style
// pages with one image at the interchange format or tables of their own.

#include "imageio/jpeg/Jpeg.h"
#include "imageio/tiff/TiffPageInternal.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vellora::tiffpage {

namespace {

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

} // namespace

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

} // namespace vellora::tiffpage
