/*
 * Reads a PCX image by checking its header, filling the parameters and then decoding row by row.
 * The header selects a layout, which decides how many line bytes a row needs, which palette
 * applies and how pixels are painted. Size checks and a trial decode of the first row come before
 * the bitmap is allocated, so a hopeless file is refused early. Once rows are being decoded,
 * running out of data is no longer a failure and the remainder is filled with white.
 */
#include "imageio/ByteReader.h"
#include "imageio/pcx/Pcx.h"
#include "imageio/pcx/PcxFormat.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace vellora {

namespace {

// How a row's bytes map to pixels, chosen once by LayoutOf. Bilevel is the one layout that keeps
// one bit per pixel in the bitmap; the other supported ones are expanded to 24 bits.
enum class TPcxLayout { Unsupported, Bilevel, Packed, Indexed, Planar, Rgb };

// A header may claim 65535 x 65535 pixels in a file of a few hundred bytes.
// Each two-byte run yields at most 63 line bytes (a stored file one per byte);
// beyond that a file may lack 1 MiB of line bytes and still be read as truncated.
constexpr uint64_t TruncationSlack = uint64_t(1) << 20;

// Line bytes of the planes, stored or run-length coded; a run may carry on
// from the end of one line into the next.
class TPcxLineDecoder {
public:
  // Data is only viewed, so its bytes must outlive the decoder. A copied decoder carries its own
  // position and pending run, which ReadPcx uses to try the first row.
  TPcxLineDecoder(std::span<const uint8_t> Data, bool Coded) : FReader(Data), FCoded(Coded) {}

  // False when the data end before Count bytes.
  bool Decode(uint8_t* Out, size_t Count) {
    if (!FCoded) return FReader.Read(Out, Count);
    // The loop works on plain pointers, and the reader's own position is moved once at the end.
    const auto Rest = FReader.Data().subspan(FReader.Position());
    const uint8_t *In = Rest.data(), *const InEnd = In + Rest.size();
    uint8_t *Next = Out, *const End = Out + Count;
    while (Next < End) {
      // The rest of a run from the previous line comes before any new code. FRunLeft may itself be
      // longer than this line and then lasts for several.
      if (FRunLeft) {
        const size_t N = std::min(FRunLeft, size_t(End - Next));
        std::memset(Next, FRunValue, N);
        FRunLeft -= N;
        Next += N;
      } else if (End - Next >= FastRoom && InEnd - In >= 2) {
        // The two input bytes required above let FastCode read a run's value without a check of
        // its own.
        In = FastCode(In, Next);
      } else if (In == InEnd) {
        break;
      } else if (*In < PcxRunFlag) {
        *Next++ = *In++;
      } else if (InEnd - In < 2) {
        // A count without its value byte yields nothing. Using it up makes the next turn leave the
        // loop, and Decode returns false.
        In = InEnd;
      } else {
        const size_t N = In[0] & PcxMaxRun, Room = size_t(End - Next);
        std::memset(Next, In[1], std::min(N, Room));
        Next += std::min(N, Room);
        // With a count of 10 and room for 4, four bytes finish this line and six wait in FRunLeft
        // for the next call. A count of 0 writes nothing but still uses both bytes.
        FRunLeft = N > Room ? N - Room : 0;
        FRunValue = In[1];
        In += 2;
      }
    }
    // Records what was consumed, so that the next line starts at the first unread code.
    FReader.Skip(size_t(In - Rest.data()));
    return Next == End;
  }

private:
  // One code where the line has room for any run: literal or run chosen
  // without a branch, eight bytes stored at once (the excess is overwritten
  // by the codes that follow, as the line is not yet full).
  static constexpr ptrdiff_t FastRoom = PcxMaxRun + 8;
  // For 0xC9, 0x20 it stores eight copies of 0x20, sets the ninth with memset and moves In by two.
  // For the literal 0x41 it also stores eight bytes but moves Next by one.
  static const uint8_t* FastCode(const uint8_t* In, uint8_t*& Next) {
    const bool Run = In[0] >= PcxRunFlag;
    const size_t N = Run ? In[0] & PcxMaxRun : 1;
    const uint8_t Value = Run ? In[1] : In[0];
    // The multiplication repeats Value in each of the eight bytes, so byte order does not matter.
    const uint64_t Pattern = Value * 0x0101010101010101ull;
    std::memcpy(Next, &Pattern, 8);
    if (N > 8) std::memset(Next + 8, Value, N - 8);
    Next += N;
    return In + (Run ? 2 : 1);
  }

  TByteReader FReader;
  bool FCoded;
  uint8_t FRunValue = 0;
  size_t FRunLeft = 0;
};

// Bits and Planes together decide, and a pair not listed falls through to Unsupported, which
// HeaderFault rejects. A fourth plane of 8 bits is accepted and decoded, but Paint uses just the
// first three.
TPcxLayout LayoutOf(const TPcxHeader& H) {
  if (H.Planes == 1) {
    if (H.Bits == 1) return TPcxLayout::Bilevel;
    if (H.Bits == 2 || H.Bits == 4) return TPcxLayout::Packed;
    if (H.Bits == 8) return TPcxLayout::Indexed;
  }
  if (H.Bits == 1 && H.Planes >= 2 && H.Planes <= 4) return TPcxLayout::Planar;
  if (H.Bits == 8 && (H.Planes == 3 || H.Planes == 4)) return TPcxLayout::Rgb;
  return TPcxLayout::Unsupported;
}

// Both edges belong to the image, so 0 to 639 is 640 pixels. The signed 64-bit result can drop
// below 1 when the edges are reversed, which HeaderFault tests for.
int64_t PcxWidth(const TPcxHeader& H) {
  return int64_t(H.XMax) - H.XMin + 1;
}
int64_t PcxHeight(const TPcxHeader& H) {
  return int64_t(H.YMax) - H.YMin + 1;
}

// Line bytes one plane needs for the image's width.
int64_t LineBytesFor(const TPcxHeader& H, TPcxLayout Layout) {
  // Rounds up to whole bytes: 10 pixels of 4 bits need (40 + 7) / 8 = 5.
  const int64_t Width = PcxWidth(H);
  return Layout == TPcxLayout::Indexed || Layout == TPcxLayout::Rgb ? Width
                                                                    : (Width * H.Bits + 7) / 8;
}

std::string Reason(const std::string& What) {
  return "PCX: " + What;
}

// The reason the header cannot be read, or "" when it can.
std::string HeaderFault(const TPcxHeader& H, TPcxLayout Layout) {
  if (H.Manufacturer != PcxManufacturer)
    return "the first byte is " + std::to_string(H.Manufacturer) + ", not 10";
  if (H.Bits > 8) return std::to_string(H.Bits) + " bits per pixel per plane exceed 8";
  if (H.Encoding > 1)
    return "encoding " + std::to_string(H.Encoding) + " is neither 0 (stored) nor 1 (run-length)";
  if (PcxWidth(H) < 1 || PcxHeight(H) < 1)
    return "the image window " + std::to_string(H.XMin) + "," + std::to_string(H.YMin) + " to " +
           std::to_string(H.XMax) + "," + std::to_string(H.YMax) + " is empty";
  if (Layout == TPcxLayout::Unsupported)
    return std::to_string(H.Planes) + " planes of " + std::to_string(H.Bits) +
           " bits per pixel are not supported";
  // Comes last because it needs a usable width and a known layout. Paint indexes the lines without
  // bounds checks and relies on it.
  if (H.BytesPerLine < LineBytesFor(H, Layout))
    return std::to_string(H.BytesPerLine) + " bytes per line cannot hold " +
           std::to_string(PcxWidth(H)) + " pixels of " + std::to_string(H.Bits) + " bits";
  return {};
}

// Palette must hold 768 bytes, red first in each triple.
std::vector<TBgr> TrailingPalette(std::span<const uint8_t> Palette) {
  std::vector<TBgr> Map(256);
  for (size_t I = 0; I < Map.size(); ++I)
    Map[I] = {Palette[3 * I + 2], Palette[3 * I + 1], Palette[3 * I]};
  return Map;
}

void SetParams(const TPcxHeader& H, TPcxLayout Layout, const std::vector<TBgr>& Trailing,
               TIOParams& Params) {
  Params.Width = int32_t(PcxWidth(H));
  Params.Height = int32_t(PcxHeight(H));
  Params.PcxVersion = H.Version;
  Params.PcxCompression = H.Encoding;
  // The two resolutions are used as a pair: if either is zero, both take the defaults.
  Params.SetDpiX(H.DpiX && H.DpiY ? H.DpiX : DefaultDpiX());
  Params.SetDpiY(H.DpiX && H.DpiY ? H.DpiY : DefaultDpiY());
  Params.FreeColorMap();
  Params.BitsPerSample = H.Bits;
  Params.SamplesPerPixel = 1;
  switch (Layout) {
  case TPcxLayout::Indexed:
    Params.SetColorMap(Trailing.data(), int(Trailing.size()));
    break;
  case TPcxLayout::Planar:
    // Planes of single bits make one index: EGA's four give 16 colours.
    Params.BitsPerSample = H.Planes;
    Params.SetColorMap(H.Palette.data(), 1 << H.Planes);
    break;
  case TPcxLayout::Rgb:
    // No colour map is set here, so the freed one stays absent.
    Params.SamplesPerPixel = H.Planes;
    break;
  default:
    // Bilevel and Packed images have 2, 4 or 16 colours, all within the header's 16 entries.
    Params.SetColorMap(H.Palette.data(), 1 << H.Bits);
    break;
  }
}

// Turns one row's decoded plane lines into raster pixels.
class TRowPainter {
public:
  TRowPainter(const TPcxHeader& H, TPcxLayout Layout, const std::vector<TBgr>& Trailing)
      : FLayout(Layout), FBits(H.Bits), FPlanes(H.Planes), FLine(H.BytesPerLine),
        FWidth(size_t(PcxWidth(H))) {
    // Packed and planar indices stay below 16, so the header's colours cover them. Indexed pixels
    // can reach 255 and need the full trailing palette.
    std::copy(H.Palette.begin(), H.Palette.end(), FLut.begin());
    if (Layout == TPcxLayout::Indexed) std::copy(Trailing.begin(), Trailing.end(), FLut.begin());
  }

  // Lines holds the planes one after another, FLine bytes each, including any padding beyond the
  // width.
  void Paint(const uint8_t* Lines, uint8_t* Out) const {
    switch (FLayout) {
    case TPcxLayout::Bilevel:
      // The bits are copied as they are; the header's palette plays no part in the pixels.
      std::memcpy(Out, Lines, (FWidth + 7) / 8);
      break;
    case TPcxLayout::Packed:
      for (size_t X = 0; X < FWidth; ++X) Put(Out, X, PackedIndex(Lines, X));
      break;
    case TPcxLayout::Indexed:
      for (size_t X = 0; X < FWidth; ++X) Put(Out, X, Lines[X]);
      break;
    case TPcxLayout::Planar:
      for (size_t X = 0; X < FWidth; ++X) Put(Out, X, PlanarIndex(Lines, X));
      break;
    case TPcxLayout::Rgb:
      for (size_t X = 0; X < FWidth; ++X) {
        // The planes come as red, green, blue, so the third one supplies the first byte of a
        // blue-first pixel.
        Out[3 * X] = Lines[2 * FLine + X];
        Out[3 * X + 1] = Lines[FLine + X];
        Out[3 * X + 2] = Lines[X];
      }
      break;
    case TPcxLayout::Unsupported:
      break;
    }
  }

private:
  // The leftmost pixel sits in the highest bits. With 2 bits, pixel 5 starts at bit 10: byte 1,
  // shifted right by 8 - 2 - 2 = 4, masked with 3.
  unsigned PackedIndex(const uint8_t* Line, size_t X) const {
    const size_t Bit = X * FBits;
    return (Line[Bit / 8] >> (8 - FBits - Bit % 8)) & ((1u << FBits) - 1);
  }
  // Plane K supplies bit K of the index, so a pixel set in planes 0 and 2 has index 5.
  unsigned PlanarIndex(const uint8_t* Lines, size_t X) const {
    unsigned Index = 0;
    for (size_t K = 0; K < FPlanes; ++K)
      Index |= unsigned((Lines[K * FLine + X / 8] >> (7 - X % 8)) & 1) << K;
    return Index;
  }
  void Put(uint8_t* Out, size_t X, unsigned Index) const {
    const TBgr& C = FLut[Index];
    Out[3 * X] = C.B;
    Out[3 * X + 1] = C.G;
    Out[3 * X + 2] = C.R;
  }

  TPcxLayout FLayout;
  size_t FBits, FPlanes, FLine, FWidth;
  std::array<TBgr, 256> FLut{};
};

// Rows from the top; those the data end before (or an abort leaves) are white.
void DecodeRows(TPcxLineDecoder& Decoder, const TRowPainter& Painter, size_t LinesSize,
                TRasterBitmap& Bitmap, const TProgressRec& Progress) {
  std::vector<uint8_t> Lines(LinesSize);
  // Decoding straight into the bitmap writes the padding too, so the full line must fit in a row.
  // Otherwise it goes through Lines and Paint copies just the pixels.
  const bool Direct = Bitmap.PixelFormat() == pf1bw && LinesSize <= size_t(Bitmap.RowLen());
  int Y = 0;
  for (; Y < Bitmap.Height(); ++Y) {
    if (!Progress.Report(Y)) break;
    uint8_t* Row = Bitmap.Scanline(Y);
    if (Direct) {
      if (!Decoder.Decode(Row, LinesSize)) break;
    } else {
      if (!Decoder.Decode(Lines.data(), LinesSize)) break;
      Painter.Paint(Lines.data(), Row);
    }
  }
  // Y still names the row that stopped the loop, so a row that was half decoded in place is
  // whitened as well.
  for (; Y < Bitmap.Height(); ++Y) std::memset(Bitmap.Scanline(Y), 0xFF, size_t(Bitmap.RowLen()));
}

} // namespace

void ReadPcx(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
             TProgressRec& Progress, bool ParamsOnly) {
  std::vector<uint8_t> Copy;
  const auto Bytes = ImageBytes(Stream, Budget, Copy);
  if (Bytes.size() < PcxHeaderSize)
    return Progress.Fail(Reason("the file ends inside its 128-byte header"));
  const TPcxHeader H = DecodePcxHeader(Bytes.data());
  const TPcxLayout Layout = LayoutOf(H);
  if (const std::string Fault = HeaderFault(H, Layout); !Fault.empty())
    return Progress.Fail(Reason(Fault));

  auto Data = Bytes.subspan(PcxHeaderSize);
  std::vector<TBgr> Trailing;
  if (Layout == TPcxLayout::Indexed) {
    if (Data.size() < PcxPaletteSize)
      return Progress.Fail(Reason("the 256-colour palette lies past the end of the file"));
    Trailing = TrailingPalette(Data.last(PcxPaletteSize));
    // Cuts the palette off so that its bytes are not decoded as pixels.
    Data = Data.first(Data.size() - PcxPaletteSize);
  }
  SetParams(H, Layout, Trailing, Params);
  if (ParamsOnly) return;

  // 64 bits are needed: four planes of 65535 bytes over 65536 rows pass 17 thousand million.
  const uint64_t LinesSize = uint64_t(H.Planes) * H.BytesPerLine;
  const uint64_t Needed = LinesSize * uint64_t(PcxHeight(H));
  // 1000 coded bytes are at most 500 pairs of 63, or 31500 line bytes; an odd byte left over
  // counts as one literal.
  const uint64_t Yield = H.Encoding ? PcxMaxRun * (Data.size() / 2) + Data.size() % 2 : Data.size();
  if (Needed > Yield + TruncationSlack)
    return Progress.Fail(Reason(std::to_string(PcxWidth(H)) + " x " + std::to_string(PcxHeight(H)) +
                                " pixels cannot come from " + std::to_string(Data.size()) +
                                " bytes of data"));

  TPcxLineDecoder Decoder(Data, H.Encoding == 1);
  std::vector<uint8_t> FirstRow(LinesSize);
  // Runs on a temporary copy, so Decoder still starts at the first byte when DecodeRows begins.
  if (!TPcxLineDecoder(Decoder).Decode(FirstRow.data(), FirstRow.size()))
    return Progress.Fail(Reason("the file ends before the first row"));

  const int Width = int(PcxWidth(H)), Height = int(PcxHeight(H));
  if (!Bitmap.TryAllocate(Width, Height, Layout == TPcxLayout::Bilevel ? pf1bw : pf24bgr))
    return Progress.Fail(Reason("no memory for " + std::to_string(Width) + " x " +
                                std::to_string(Height) + " pixels"));
  // HeaderFault has ensured a height of at least 1.
  Progress.PerUnit = 100.0 / Height;
  DecodeRows(Decoder, TRowPainter(H, Layout, Trailing), size_t(LinesSize), Bitmap, Progress);
}

} // namespace vellora
