#include "imageio/ByteReader.h"
#include "imageio/tga/Tga.h"
#include "imageio/tga/TgaFormat.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace vellora {

namespace {

struct TTgaHeader {
  uint8_t IdLength = 0;
  uint8_t MapType = 0;
  uint8_t ImageType = 0;
  uint16_t MapFirst = 0, MapLength = 0;
  uint8_t MapEntryBits = 0;
  int16_t XOrigin = 0, YOrigin = 0;
  uint16_t Width = 0, Height = 0;
  uint8_t Depth = 0;
  uint8_t Descriptor = 0;
};

using TPalette = std::array<TBgr, 256>;

// 16-bit grey images hold a grey byte and an alpha byte, as every grey
// writer stores them; the rows are told apart from 5-5-5 colour by this depth.
constexpr int GreyAlphaDepth = -16;

// How one depth is stored: rows are sequences of elements of ElementBytes,
// each element one pixel, or (below 8 bits) one byte of several pixels.
struct TRowLayout {
  size_t ElementBytes = 1;
  size_t Elements = 0;
  size_t Bytes() const { return ElementBytes * Elements; }
};

TRowLayout RowLayoutFor(int Width, int Depth) {
  if (Depth < 8) return {1, (size_t(Width) * size_t(Depth) + 7) / 8};
  return {size_t(Depth) / 8, size_t(Width)};
}

bool KnownImageType(uint8_t Type) {
  return (Type >= 1 && Type <= 3) || (Type >= 9 && Type <= 11);
}

// 15 bits are stored as 16 with the top bit unused, and read as such.
bool KnownDepth(uint8_t Depth) {
  return Depth == 1 || Depth == 4 || Depth == 8 || Depth == 15 || Depth == 16 || Depth == 24 ||
         Depth == 32;
}

bool GreyWithAlpha(const TTgaHeader& H) {
  return H.Depth == 16 && (H.ImageType & ~ttRunLength) == ttGrey;
}

bool ReadHeader(TByteReader& Reader, TTgaHeader& H) {
  H.IdLength = Reader.U8();
  H.MapType = Reader.U8();
  H.ImageType = Reader.U8();
  H.MapFirst = Reader.U16LE();
  H.MapLength = Reader.U16LE();
  H.MapEntryBits = Reader.U8();
  H.XOrigin = int16_t(Reader.U16LE());
  H.YOrigin = int16_t(Reader.U16LE());
  H.Width = Reader.U16LE();
  H.Height = Reader.U16LE();
  H.Depth = Reader.U8();
  if (H.Depth == 15) H.Depth = 16;
  H.Descriptor = Reader.U8();
  return !Reader.Short();
}

std::string TextField(std::span<const uint8_t> Field) {
  const auto End = std::find(Field.begin(), Field.end(), uint8_t(0));
  return std::string(Field.begin(), End);
}

uint16_t Le16(std::span<const uint8_t> Bytes, size_t At) {
  return uint16_t(Bytes[At] | Bytes[At + 1] << 8);
}

// A ratio of two 16-bit words, used only when both are non-zero.
void ReadRatio(std::span<const uint8_t> Area, size_t At, double& Value) {
  const uint16_t Numerator = Le16(Area, At), Denominator = Le16(Area, At + 2);
  if (Numerator && Denominator) Value = double(Numerator) / Denominator;
}

void ReadExtensionArea(std::span<const uint8_t> Area, TIOParams& Params) {
  Params.TgaAuthor = TextField(Area.subspan(TgaExtAuthor, TgaExtTextSize));
  Params.TgaJobName = TextField(Area.subspan(TgaExtJobName, TgaExtTextSize));
  TTgaDateTime Date;
  int* Fields[] = {&Date.Month, &Date.Day, &Date.Year, &Date.Hour, &Date.Minute, &Date.Second};
  for (size_t I = 0; I < 6; ++I) *Fields[I] = Le16(Area, TgaExtDate + 2 * I);
  TgaEncodeDate(Date, Params.TgaDate);
  Params.TgaBackground = {Area[TgaExtKeyColour + 3], Area[TgaExtKeyColour + 2],
                          Area[TgaExtKeyColour + 1]};
  ReadRatio(Area, TgaExtAspect, Params.TgaAspectRatio);
  ReadRatio(Area, TgaExtGamma, Params.TgaGamma);
}

// The 2.0 footer names the extension area; an area that does not lie whole
// inside the file ahead of the footer is ignored, since the pixels need none of it.
void ReadExtensionFields(std::span<const uint8_t> Bytes, TIOParams& Params) {
  Params.TgaAuthor.clear();
  Params.TgaJobName.clear();
  Params.TgaDate = Today();
  Params.TgaBackground = {};
  Params.TgaAspectRatio = 1.0;
  Params.TgaGamma = 2.2;
  if (Bytes.size() < TgaHeaderSize + TgaFooterSize) return;
  const auto Footer = Bytes.last(TgaFooterSize);
  if (std::memcmp(Footer.data() + 8, TgaSignature, TgaSignatureSize) != 0) return;
  const uint32_t Offset = uint32_t(Le16(Footer, 0)) | uint32_t(Le16(Footer, 2)) << 16;
  const size_t FooterStart = Bytes.size() - TgaFooterSize;
  if (Offset < TgaHeaderSize || Offset > FooterStart || FooterStart - Offset < TgaExtensionSize)
    return;
  ReadExtensionArea(Bytes.subspan(Offset, TgaExtensionSize), Params);
}

// Entry i of the cube is 32 r + 4 g + b, r and g in 0..7, b in 0..3.
TPalette ColourCube() {
  TPalette Palette;
  for (int I = 0; I < 256; ++I)
    Palette[I] = {uint8_t(64 * (I & 3) + 60), uint8_t(32 * (I >> 2 & 7) + 28),
                  uint8_t(32 * (I >> 5) + 28)};
  return Palette;
}

TBgr Colour15(uint16_t V) {
  return {uint8_t((V & 31) * 8), uint8_t((V >> 5 & 31) * 8), uint8_t((V >> 10 & 31) * 8)};
}

// Entries from the first index on; those past 256 are read and dropped. Entry
// sizes other than 15, 16, 24 and 32 bits are skipped and leave the cube.
bool ReadColourMap(TByteReader& Reader, const TTgaHeader& H, TPalette& Palette) {
  const size_t EntryBytes = (size_t(H.MapEntryBits) + 7) / 8;
  auto Map = Reader.Take(EntryBytes * H.MapLength);
  if (Map.size() != EntryBytes * H.MapLength) return false;
  const bool Known =
      H.MapEntryBits == 15 || H.MapEntryBits == 16 || H.MapEntryBits == 24 || H.MapEntryBits == 32;
  if (!Known) return true;
  for (size_t I = 0; I < H.MapLength && size_t(H.MapFirst) + I < Palette.size(); ++I) {
    const uint8_t* E = Map.data() + I * EntryBytes;
    Palette[H.MapFirst + I] =
        EntryBytes == 2 ? Colour15(uint16_t(E[0] | E[1] << 8)) : TBgr{E[0], E[1], E[2]};
  }
  return true;
}

void SetSampleFormat(int Depth, TIOParams& Params) {
  static constexpr struct {
    int Depth, Bits, Samples;
  } Formats[] = {{1, 1, 1}, {4, 4, 1}, {8, 8, 1}, {16, 5, 3}, {24, 8, 3}, {32, 8, 4}};
  for (const auto& F : Formats)
    if (F.Depth == Depth) Params.BitsPerSample = F.Bits, Params.SamplesPerPixel = F.Samples;
}

// Refuses sizes the data cannot fill before anything is allocated. A
// run-length packet is at least two bytes and yields at most 128 elements, so
// coded data can fill at most 64 elements per byte. Stored rows may be short by
// a factor of 8 (a truncated file keeps its rows) plus 1 MiB, as for BMP.
bool PlausibleSize(const TTgaHeader& H, size_t DataBytes) {
  const TRowLayout Row = RowLayoutFor(H.Width, H.Depth);
  const uint64_t Elements = uint64_t(Row.Elements) * H.Height;
  if (H.ImageType & ttRunLength) return Elements <= 64 * uint64_t(DataBytes);
  return Elements * Row.ElementBytes <= 8 * uint64_t(DataBytes) + (uint64_t(1) << 20);
}

// One row's elements from run-length packets into Out; a packet reaching past
// the row is cut there. Returns the elements decoded: fewer when the data ends.
template <size_t N> size_t DecodeRunRow(TByteReader& Reader, uint8_t* Out, size_t Elements) {
  size_t Done = 0;
  while (Done < Elements) {
    const uint8_t Head = Reader.U8();
    if (Reader.Short()) break;
    const size_t Count = size_t(Head & 0x7F) + 1;
    const size_t Used = std::min(Count, Elements - Done);
    uint8_t* At = Out + N * Done;
    if (Head & 0x80) {
      auto Value = Reader.Take(N);
      if (Value.empty()) break;
      // Grey runs (all of a clean page's white and black) are one byte repeated.
      if (std::all_of(Value.begin(), Value.end(), [&](uint8_t B) { return B == Value[0]; })) {
        std::memset(At, Value[0], N * Used);
      } else {
        for (size_t I = 0; I < Used; ++I) std::memcpy(At + N * I, Value.data(), N);
      }
    } else {
      const size_t Have = std::min(Used * N, Reader.Remaining()) / N * N;
      std::memcpy(At, Reader.Take(Have).data(), Have);
      Done += Have / N;
      if (Have < Used * N || !Reader.Skip((Count - Used) * N)) break;
      continue;
    }
    Done += Used;
  }
  return Done;
}

size_t DecodeRow(TByteReader& Reader, bool RunLength, const TRowLayout& Layout, uint8_t* Out) {
  if (!RunLength) {
    const size_t Have = std::min(Layout.Bytes(), Reader.Remaining()) / Layout.ElementBytes;
    const size_t Bytes = Have * Layout.ElementBytes;
    if (Bytes) std::memcpy(Out, Reader.Take(Bytes).data(), Bytes);
    return Have;
  }
  switch (Layout.ElementBytes) {
  case 1:
    return DecodeRunRow<1>(Reader, Out, Layout.Elements);
  case 2:
    return DecodeRunRow<2>(Reader, Out, Layout.Elements);
  case 3:
    return DecodeRunRow<3>(Reader, Out, Layout.Elements);
  default:
    return DecodeRunRow<4>(Reader, Out, Layout.Elements);
  }
}

// The file's row elements as the raster's pixels (and alpha, when Alpha is given).
void ConvertRow(const uint8_t* In, int Width, int Depth, const TPalette& Palette, uint8_t* Out,
                uint8_t* Alpha) {
  const size_t W = size_t(Width);
  switch (Depth) {
  case GreyAlphaDepth:
    for (size_t X = 0; X < W; ++X) {
      std::memset(Out + 3 * X, In[2 * X], 3);
      if (Alpha) Alpha[X] = In[2 * X + 1];
    }
    break;
  case 1:
    std::memcpy(Out, In, (W + 7) / 8);
    break;
  case 4:
    for (size_t X = 0; X < W; ++X) {
      const TBgr& C = Palette[X % 2 ? In[X / 2] & 0x0F : In[X / 2] >> 4];
      Out[3 * X] = C.B, Out[3 * X + 1] = C.G, Out[3 * X + 2] = C.R;
    }
    break;
  case 8:
    for (size_t X = 0; X < W; ++X) {
      const TBgr& C = Palette[In[X]];
      Out[3 * X] = C.B, Out[3 * X + 1] = C.G, Out[3 * X + 2] = C.R;
    }
    break;
  case 16:
    for (size_t X = 0; X < W; ++X) {
      const TBgr C = Colour15(uint16_t(In[2 * X] | In[2 * X + 1] << 8));
      Out[3 * X] = C.B, Out[3 * X + 1] = C.G, Out[3 * X + 2] = C.R;
    }
    break;
  case 32:
    for (size_t X = 0; X < W; ++X) {
      std::memcpy(Out + 3 * X, In + 4 * X, 3);
      if (Alpha) Alpha[X] = In[4 * X + 3];
    }
    break;
  default:
    break;
  }
}

void MirrorBits(uint8_t* Row, int Width) {
  auto Bit = [Row](int X) { return Row[X / 8] >> (7 - X % 8) & 1; };
  for (int L = 0, R = Width - 1; L < R; ++L, --R) {
    if (Bit(L) == Bit(R)) continue;
    Row[L / 8] ^= uint8_t(0x80 >> L % 8);
    Row[R / 8] ^= uint8_t(0x80 >> R % 8);
  }
}

void MirrorRow(uint8_t* Row, int Width, TPixelFormat Format, uint8_t* Alpha) {
  if (Format == pf1bw) return MirrorBits(Row, Width);
  for (int L = 0, R = Width - 1; L < R; ++L, --R)
    std::swap_ranges(Row + 3 * L, Row + 3 * L + 3, Row + 3 * R);
  if (Alpha) std::reverse(Alpha, Alpha + Width);
}

struct TDecodeJob {
  std::span<const uint8_t> Data;
  const TTgaHeader& Header;
  const TPalette& Palette;
  TAlphaMask* Mask = nullptr;
};

// Rows in file order; pixels the data does not reach are white (and opaque).
void DecodeRows(const TDecodeJob& Job, TRasterBitmap& Bitmap, const TProgressRec& Progress) {
  const TTgaHeader& H = Job.Header;
  const int Width = Bitmap.Width(), Height = Bitmap.Height();
  const TRowLayout Layout = RowLayoutFor(Width, H.Depth);
  const bool RunLength = H.ImageType & ttRunLength;
  const bool TopDown = H.Descriptor & TgaTopDown;
  std::vector<uint8_t> Elements(H.Depth == 24 ? 0 : Layout.Bytes());
  TByteReader Reader(Job.Data);
  const int PixelsPerElement = H.Depth < 8 ? 8 / H.Depth : 1;
  for (int K = 0; K < Height; ++K) {
    if (!Progress.Report(K)) return;
    const int Target = TopDown ? K : Height - 1 - K;
    uint8_t* Out = Bitmap.Scanline(Target);
    uint8_t* Alpha = Job.Mask ? Job.Mask->Row(Target) : nullptr;
    // 24-bit elements are the raster's pixels: they are decoded in place.
    const bool InPlace = H.Depth == 24;
    const size_t Decoded = DecodeRow(Reader, RunLength, Layout, InPlace ? Out : Elements.data());
    if (Decoded < Layout.Elements) {
      const size_t Kept = InPlace ? 3 * Decoded : 0;
      std::memset(Out + Kept, 0xFF, size_t(Bitmap.RowLen()) - Kept);
    }
    const int Pixels = int(std::min<size_t>(Width, Decoded * PixelsPerElement));
    if (!InPlace)
      ConvertRow(Elements.data(), Pixels, GreyWithAlpha(H) ? GreyAlphaDepth : H.Depth, Job.Palette,
                 Out, Alpha);
    if (H.Descriptor & TgaRightToLeft) MirrorRow(Out, Width, Bitmap.PixelFormat(), Alpha);
  }
}

std::string SizeText(const TTgaHeader& H) {
  return std::to_string(H.Width) + " x " + std::to_string(H.Height);
}

} // namespace

void ReadTga(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
             TProgressRec& Progress, bool ParamsOnly, std::unique_ptr<TAlphaMask>& Mask,
             bool NoAlpha) {
  std::vector<uint8_t> Copy;
  const auto Bytes = ImageBytes(Stream, Budget, Copy);
  ReadExtensionFields(Bytes, Params);
  TByteReader Reader(Bytes);
  TTgaHeader H;
  if (!ReadHeader(Reader, H)) return Progress.Fail("TGA: the file ends inside its 18-byte header");
  Params.TgaXPos = H.XOrigin;
  Params.TgaYPos = H.YOrigin;
  if (!KnownImageType(H.ImageType))
    return Progress.Fail("TGA: image type " + std::to_string(H.ImageType) + " is not supported");
  if (!KnownDepth(H.Depth))
    return Progress.Fail("TGA: " + std::to_string(H.Depth) + " bits per pixel are not supported");
  auto Id = Reader.Take(H.IdLength);
  Params.TgaDescriptor = TextField(Id);

  TPalette Palette = ColourCube();
  Params.FreeColorMap();
  if (H.MapType == 1) {
    if (!ReadColourMap(Reader, H, Palette))
      return Progress.Fail("TGA: the colour map lies past the end of the file");
    const int Count = std::min<int>(H.MapLength, 256);
    Params.SetColorMap(Palette.data(), Count);
    Params.TgaGrayLevel = false;
  } else if (H.Depth == 8) {
    for (int I = 0; I < 256; ++I) Palette[I] = {uint8_t(I), uint8_t(I), uint8_t(I)};
    Params.TgaGrayLevel = true;
  } else if (H.Depth == 1) {
    Palette[0] = {0, 0, 0};
    Palette[1] = {255, 255, 255};
  }
  Params.TgaCompressed = (H.ImageType & ttRunLength) != 0;
  Params.Width = H.Width;
  Params.Height = H.Height;
  Params.SetDpiX(DefaultDpiX());
  Params.SetDpiY(DefaultDpiY());
  SetSampleFormat(H.Depth, Params);
  if (GreyWithAlpha(H)) Params.BitsPerSample = 8, Params.SamplesPerPixel = 2;
  if (ParamsOnly) return;

  if (H.Width == 0 || H.Height == 0) return Progress.Fail("TGA: the image is " + SizeText(H));
  const auto Data = Bytes.subspan(Reader.Position());
  if (!PlausibleSize(H, Data.size()))
    return Progress.Fail("TGA: a " + SizeText(H) + " image cannot come from " +
                         std::to_string(Data.size()) + " bytes of pixel data");
  if (!Bitmap.TryAllocate(H.Width, H.Height, H.Depth == 1 ? pf1bw : pf24bgr))
    return Progress.Fail("TGA: no memory for a " + SizeText(H) + " image");
  TDecodeJob Job{Data, H, Palette};
  const bool HasAlpha = H.Depth == 32 || GreyWithAlpha(H);
  if (HasAlpha && (H.Descriptor & TgaAlpha8) && !NoAlpha) {
    if (!Mask) Mask = std::make_unique<TAlphaMask>();
    Mask->Allocate(H.Width, H.Height, 8);
    Mask->Fill(255);
    Mask->SetFull(false);
    Job.Mask = Mask.get();
  }
  Progress.PerUnit = 100.0 / H.Height;
  DecodeRows(Job, Bitmap, Progress);
}

} // namespace vellora
