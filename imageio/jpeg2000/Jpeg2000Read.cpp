#include "imageio/ByteReader.h"
#include "imageio/Sniff.h"
#include "imageio/jpeg2000/Jpeg2000.h"
#include "imageio/jpeg2000/Jpeg2000Library.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace vellora {

using namespace jpeg2000;

namespace {

// JPEG 2000 codes a blank page of any size in a few hundred bytes, so the data
// bound the image only beyond what a page needs anyway. Up to 2^25 samples
// over all components (a Legal page at 300 dpi in colour has 32 million) any
// code stream decodes; up to the ceiling of 2^26 (an A3 page at 300 dpi in
// colour has 52 million, a Legal page at 600 dpi in grey 43 million) only one
// holding a byte per 1024 samples, as a page with anything on it does. The
// library's 32-bit planes and working copies take about 7 bytes a sample:
// 250 MB for the smallest stream, 500 MB at most.
constexpr uint64_t FreeSamples = uint64_t(1) << 25;
constexpr uint64_t MaxSamples = uint64_t(1) << 26;
constexpr uint64_t SamplesPerByte = 1024;

constexpr uint32_t BoxJp2Header = 0x6A703268; // "jp2h"
constexpr uint32_t BoxPalette = 0x70636C72;   // "pclr"

enum class TFamily { Grey, Rgb, Ycc };

// Which components make the picture: one grey or three colour components in
// order, and the opacity channel when there is one (-1 otherwise).
struct TLayout {
  TFamily Family = TFamily::Grey;
  std::vector<int> Colour;
  int Alpha = -1;
};

std::string Reason(const std::string& What) {
  return "JPEG 2000: " + What;
}

struct TBox {
  uint32_t Type = 0;
  size_t Content = 0, End = 0;
};

// The next box before Limit; false at the end or at a length that does not fit.
bool NextBox(TByteReader& R, size_t Limit, TBox& Box) {
  const size_t At = R.Position();
  if (At > Limit || Limit - At < 8) return false;
  uint64_t Length = R.U32(false);
  Box.Type = R.U32(false);
  size_t Header = 8;
  if (Length == 1) {
    if (Limit - At < 16) return false;
    Length = uint64_t(R.U32(false)) << 32;
    Length |= R.U32(false);
    Header = 16;
  } else if (Length == 0) {
    Length = Limit - At;
  }
  if (Length < Header || Length > Limit - At) return false;
  Box.Content = At + Header;
  Box.End = At + size_t(Length);
  return R.Seek(Box.End);
}

// The channels a JP2 palette makes of its index component, 0 without a
// palette: the library expands them only while decoding, past our size check.
unsigned PaletteChannels(std::span<const uint8_t> Bytes) {
  TByteReader R(Bytes);
  TBox Box;
  while (NextBox(R, Bytes.size(), Box)) {
    if (Box.Type != BoxJp2Header) continue;
    TByteReader Inner(Bytes);
    Inner.Seek(Box.Content);
    TBox Sub;
    while (NextBox(Inner, Box.End, Sub)) {
      if (Sub.Type != BoxPalette || Sub.End - Sub.Content < 3) continue;
      Inner.Seek(Sub.Content + 2);
      return Inner.U8();
    }
    return 0;
  }
  return 0;
}

uint64_t DecodedSamples(const opj_image_t& Image, unsigned PaletteChannels) {
  uint64_t Sum = 0, Largest = 0;
  for (OPJ_UINT32 C = 0; C < Image.numcomps; ++C) {
    const uint64_t N = uint64_t(Image.comps[C].w) * Image.comps[C].h;
    Sum += N;
    Largest = std::max(Largest, N);
  }
  return Sum + Largest * PaletteChannels;
}

// Why the image is too large to decode from Bytes of code stream; empty when it is not.
std::string SizeFault(const opj_image_t& Image, uint64_t Samples, size_t Bytes) {
  const std::string Size = std::to_string(Image.x1 - Image.x0) + " x " +
                           std::to_string(Image.y1 - Image.y0) + " pixels in " +
                           std::to_string(Image.numcomps) + " components";
  if (Samples > MaxSamples) return Size + " exceed " + std::to_string(MaxSamples) + " samples";
  if (Samples > FreeSamples && Samples / SamplesPerByte > Bytes)
    return Size + " cannot come from " + std::to_string(Bytes) + " bytes: beyond " +
           std::to_string(FreeSamples) + " samples a code stream holds a byte per " +
           std::to_string(SamplesPerByte);
  return {};
}

// Chroma coded at a coarser step than luma only makes sense for YCbCr.
bool ChromaSubsampled(const opj_image_t& Image, const std::vector<int>& Colour) {
  const auto& Y = Image.comps[Colour[0]];
  return Image.comps[Colour[1]].dx > Y.dx || Image.comps[Colour[1]].dy > Y.dy ||
         Image.comps[Colour[2]].dx > Y.dx || Image.comps[Colour[2]].dy > Y.dy;
}

// The colour family by the colour space the file states; without one (every
// code stream, JP2 files with an unknown space) three or more colour
// components are RGB, or YCbCr when the chroma is subsampled, and fewer are grey.
// Opacity: the components' opacity flags in order.
std::string ChooseLayout(const opj_image_t& Image, const std::vector<bool>& Opacity,
                         TLayout& Layout) {
  Layout = {};
  for (size_t C = 0; C < Opacity.size(); ++C) {
    if (!Opacity[C])
      Layout.Colour.push_back(int(C));
    else if (Layout.Alpha < 0)
      Layout.Alpha = int(C);
  }
  if (Layout.Colour.empty()) return "no component carries colour";
  const size_t Count = Layout.Colour.size();
  switch (Image.color_space) {
  case OPJ_CLRSPC_GRAY:
    Layout.Family = TFamily::Grey;
    break;
  case OPJ_CLRSPC_SRGB:
    Layout.Family = TFamily::Rgb;
    break;
  case OPJ_CLRSPC_SYCC:
    Layout.Family = TFamily::Ycc;
    break;
  case OPJ_CLRSPC_UNKNOWN:
  case OPJ_CLRSPC_UNSPECIFIED:
    Layout.Family = Count < 3                                ? TFamily::Grey
                    : ChromaSubsampled(Image, Layout.Colour) ? TFamily::Ycc
                                                             : TFamily::Rgb;
    break;
  case OPJ_CLRSPC_EYCC:
    return "e-YCC colours are not supported";
  case OPJ_CLRSPC_CMYK:
    return "CMYK colours are not supported";
  default:
    return "colour space " + std::to_string(int(Image.color_space)) + " is not supported";
  }
  if (Layout.Family != TFamily::Grey && Count < 3)
    return std::to_string(Count) + " colour components cannot make an RGB or YCbCr image";
  Layout.Colour.resize(Layout.Family == TFamily::Grey ? 1 : 3);
  return {};
}

// The library marks opacity channels only while decoding.
std::vector<bool> OpacityFlags(const opj_image_t& Image, bool Decoded) {
  std::vector<bool> Flags(Image.numcomps, false);
  if (Decoded)
    for (size_t C = 0; C < Flags.size(); ++C) Flags[C] = Image.comps[C].alpha != 0;
  return Flags;
}

int SamplesPerPixelOf(const TLayout& Layout) {
  return Layout.Family == TFamily::Grey ? 1 : 3;
}

void SetParams(const opj_image_t& Image, int Bits, int Samples, TIOParams& Params) {
  Params.Width = int32_t(Image.x1 - Image.x0);
  Params.Height = int32_t(Image.y1 - Image.y0);
  Params.BitsPerSample = Bits;
  Params.SamplesPerPixel = Samples;
  Params.SetDpiX(DefaultDpiX());
  Params.SetDpiY(DefaultDpiY());
  Params.FreeColorMap();
}

// One component's samples as bytes on the image's pixel grid. Signed samples
// are moved up by half their range first, so that 0 is mid-grey as it is in
// the unsigned form; then each sample is shifted left by 32 - precision and
// its top 8 bits are the byte. Pixels the component does not cover are 0.
class TPlane {
public:
  TPlane(const opj_image_t& Image, int Index) : FComp(Image.comps[Index]) {
    FOffset = FComp.sgnd ? int64_t(1) << (FComp.prec - 1) : 0;
    FMax = (int64_t(1) << FComp.prec) - 1;
    FShift = 32 - int(FComp.prec);
    FColumns.resize(Image.x1 - Image.x0);
    for (size_t X = 0; X < FColumns.size(); ++X)
      FColumns[X] = SampleIndex(Image.x0 + X, FComp.dx, FComp.x0, FComp.w);
    FTop = Image.y0;
    FDirect = FComp.dx == 1 && FComp.x0 == Image.x0 && FComp.w >= FColumns.size();
  }

  void Row(int Y, uint8_t* Out) const {
    const int64_t R = SampleIndex(FTop + uint64_t(Y), FComp.dy, FComp.y0, FComp.h);
    if (R < 0) return void(std::fill(Out, Out + FColumns.size(), 0));
    const OPJ_INT32* Samples = FComp.data + size_t(R) * FComp.w;
    if (FDirect)
      for (size_t X = 0; X < FColumns.size(); ++X) Out[X] = ToByte(Samples[X]);
    else
      for (size_t X = 0; X < FColumns.size(); ++X)
        Out[X] = FColumns[X] < 0 ? 0 : ToByte(Samples[FColumns[X]]);
  }

  // A 1-bit component's row packed straight into a pf1bw row, for components
  // whose samples line up with the pixels; false (nothing written) otherwise.
  bool BitRow(int Y, uint8_t* Out) const {
    const int64_t R = SampleIndex(FTop + uint64_t(Y), FComp.dy, FComp.y0, FComp.h);
    if (!FDirect || R < 0 || FComp.prec != 1) return false;
    const OPJ_INT32* Samples = FComp.data + size_t(R) * FComp.w;
    const size_t Width = FColumns.size();
    const OPJ_INT32 Zero = OPJ_INT32(-FOffset);
    auto Pack = [Samples, Zero](size_t X, size_t Count) {
      unsigned Byte = 0;
      for (size_t K = 0; K < 8; ++K)
        Byte = Byte << 1 | unsigned(K < Count && Samples[X + K] > Zero);
      return uint8_t(Byte);
    };
    size_t X = 0;
    for (; X + 8 <= Width; X += 8) Out[X / 8] = Pack(X, 8);
    if (X < Width) Out[X / 8] = Pack(X, Width - X);
    return true;
  }

private:
  static int64_t SampleIndex(uint64_t Grid, OPJ_UINT32 Step, OPJ_UINT32 First, OPJ_UINT32 Count) {
    const int64_t I = int64_t(Grid / Step) - int64_t(First);
    return I >= 0 && I < int64_t(Count) ? I : -1;
  }
  uint8_t ToByte(OPJ_INT32 Sample) const {
    const int64_t V = std::clamp(int64_t(Sample) + FOffset, int64_t(0), FMax);
    return uint8_t(uint32_t(V) << FShift >> 24);
  }

  const opj_image_comp_t& FComp;
  int64_t FOffset = 0, FMax = 0;
  int FShift = 0;
  uint64_t FTop = 0;
  std::vector<int64_t> FColumns;
  // Sample X is pixel X: the common case, without the column map.
  bool FDirect = false;
};

struct TYccTables {
  int Tr[256], Tb[256], Tg1[256], Tg2[256];
};

// From the luma weights 0.299, 0.587 and 0.114.
TYccTables MakeYccTables() {
  TYccTables T{};
  for (int I = 0; I < 256; ++I) {
    T.Tr[I] = int(std::lround(1.402 * (I - 128)));
    T.Tb[I] = int(std::lround(1.772 * (I - 128)));
    T.Tg2[I] = -int(std::lround(0.714136 * (I - 128)));
    T.Tg1[I] = -int(std::lround(0.344136 * (I - 128)));
  }
  return T;
}

const TYccTables YccTables = MakeYccTables();

uint8_t Clamp8(int V) {
  return uint8_t(std::clamp(V, 0, 255));
}

void PaintRow(TFamily Family, const std::vector<std::vector<uint8_t>>& Bytes, TPixelFormat Format,
              uint8_t* Out) {
  const size_t Width = Bytes[0].size();
  const uint8_t* A = Bytes[0].data();
  if (Format == pf1bw) {
    std::fill(Out, Out + (Width + 7) / 8, 0);
    for (size_t X = 0; X < Width; ++X)
      if (A[X]) Out[X / 8] |= uint8_t(0x80 >> (X % 8));
    return;
  }
  if (Family == TFamily::Grey) {
    for (size_t X = 0; X < Width; ++X) Out[3 * X] = Out[3 * X + 1] = Out[3 * X + 2] = A[X];
    return;
  }
  const uint8_t *B = Bytes[1].data(), *C = Bytes[2].data();
  if (Family == TFamily::Rgb) {
    for (size_t X = 0; X < Width; ++X) {
      Out[3 * X] = C[X];
      Out[3 * X + 1] = B[X];
      Out[3 * X + 2] = A[X];
    }
    return;
  }
  const TYccTables& T = YccTables;
  for (size_t X = 0; X < Width; ++X) {
    Out[3 * X] = Clamp8(A[X] + T.Tb[B[X]]);
    Out[3 * X + 1] = Clamp8(A[X] + T.Tg1[B[X]] + T.Tg2[C[X]]);
    Out[3 * X + 2] = Clamp8(A[X] + T.Tr[C[X]]);
  }
}

std::string DecodedFault(const opj_image_t& Image, const TLayout& Layout) {
  std::vector<int> Used = Layout.Colour;
  if (Layout.Alpha >= 0) Used.push_back(Layout.Alpha);
  for (int C : Used)
    if (!Image.comps[C].data || Image.comps[C].dx == 0 || Image.comps[C].dy == 0 ||
        Image.comps[C].prec < 1 || Image.comps[C].prec > 31)
      return "component " + std::to_string(C) + " was not decoded";
  return {};
}

void FillMask(const opj_image_t& Image, int Alpha, int Width, int Height, TAlphaMask& Mask,
              const TProgressRec& Progress) {
  Mask.Allocate(Width, Height, 8);
  const TPlane Plane(Image, Alpha);
  for (int Y = 0; Y < Height && !Progress.Aborted(); ++Y) Plane.Row(Y, Mask.Row(Y));
  Mask.Measure();
}

void PaintImage(const opj_image_t& Image, const TLayout& Layout, TRasterBitmap& Bitmap,
                TProgressRec& Progress) {
  std::vector<TPlane> Planes;
  for (int C : Layout.Colour) Planes.emplace_back(Image, C);
  std::vector<std::vector<uint8_t>> Bytes(Planes.size(), std::vector<uint8_t>(Bitmap.Width()));
  Progress.PerUnit = 100.0 / Bitmap.Height();
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    if (!Progress.Report(Y)) return;
    if (Bitmap.PixelFormat() == pf1bw && Planes[0].BitRow(Y, Bitmap.Scanline(Y))) continue;
    for (size_t P = 0; P < Planes.size(); ++P) Planes[P].Row(Y, Bytes[P].data());
    PaintRow(Layout.Family, Bytes, Bitmap.PixelFormat(), Bitmap.Scanline(Y));
  }
}

// The decoder, set up and past the header; Failure says why when it is not.
struct TDecoder {
  TLibraryMessages Messages;
  TReadWindow Window;
  TCodecPtr Codec;
  TStreamPtr Stream;
  TImagePtr Image;
  std::string Failure;
};

void OpenDecoder(std::span<const uint8_t> Bytes, bool File, TDecoder& D) {
  D.Window.Bytes = Bytes;
  D.Codec = MakeCodec(File ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K, false, D.Messages);
  D.Stream = MakeReadStream(D.Window);
  opj_dparameters_t Parameters;
  opj_set_default_decoder_parameters(&Parameters);
  if (!D.Codec || !D.Stream || !opj_setup_decoder(D.Codec.get(), &Parameters)) {
    D.Failure = "the decoder cannot be set up";
    return;
  }
  opj_image_t* Image = nullptr;
  const bool Read = opj_read_header(D.Stream.get(), D.Codec.get(), &Image);
  D.Image.reset(Image);
  if (!Read || !Image)
    D.Failure = D.Messages.Text("the header cannot be read");
  else if (Image->x1 <= Image->x0 || Image->y1 <= Image->y0 || Image->numcomps == 0)
    D.Failure = "the image area is empty";
  else if (Image->x1 - Image->x0 > INT32_MAX || Image->y1 - Image->y0 > INT32_MAX)
    D.Failure = "the image is wider or taller than 2^31 - 1 pixels";
}

} // namespace

bool IsJp2File(TStream& Stream) {
  auto Head = PeekBytes(Stream, 12);
  TByteReader Reader(Head);
  bool Ok =
      Reader.U32(false) == 12 && Reader.U32(false) == 0x6A502020 && Reader.U32(false) == 0x0D0A870A;
  return Ok && !Reader.Short();
}

bool IsJ2kCodeStream(TStream& Stream) {
  auto Head = PeekBytes(Stream, 4);
  TByteReader Reader(Head);
  bool Ok = Reader.U16(false) == 0xFF4F && Reader.U16(false) == 0xFF51;
  return Ok && !Reader.Short();
}

void ReadJpeg2000(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
                  TProgressRec& Progress, bool ParamsOnly, std::unique_ptr<TAlphaMask>& Mask) {
  const bool File = IsJp2File(Stream);
  if (!File && !IsJ2kCodeStream(Stream))
    return Progress.Fail(Reason("neither the JP2 signature nor the start of a code stream"));
  std::vector<uint8_t> Copy;
  const auto Bytes = ImageBytes(Stream, Budget, Copy);
  TDecoder D;
  OpenDecoder(Bytes, File, D);
  if (!D.Failure.empty()) return Progress.Fail(Reason(D.Failure));
  opj_image_t& Image = *D.Image;

  // The header is judged by its components alone: the library states a JP2
  // file's colour space, opacity and palette channels only once decoded. The
  // channels of a palette count as 8-bit grey or colour samples until then.
  const unsigned Palette = File ? PaletteChannels(Bytes) : 0;
  TLayout Layout;
  if (Palette) {
    SetParams(Image, 8, Palette < 3 ? 1 : 3, Params);
  } else if (auto Fault = ChooseLayout(Image, OpacityFlags(Image, false), Layout); Fault.empty()) {
    SetParams(Image, int(Image.comps[Layout.Colour[0]].prec), SamplesPerPixelOf(Layout), Params);
  } else {
    return Progress.Fail(Reason(Fault));
  }
  if (ParamsOnly) return;

  if (auto Fault = SizeFault(Image, DecodedSamples(Image, Palette), Bytes.size()); !Fault.empty())
    return Progress.Fail(Reason(Fault));
  if (!opj_decode(D.Codec.get(), D.Stream.get(), D.Image.get()) ||
      !opj_end_decompress(D.Codec.get(), D.Stream.get()))
    return Progress.Fail(Reason(D.Messages.Text("the image data cannot be decoded")));

  if (auto Fault = ChooseLayout(Image, OpacityFlags(Image, true), Layout); !Fault.empty())
    return Progress.Fail(Reason(Fault));
  if (auto Fault = DecodedFault(Image, Layout); !Fault.empty()) return Progress.Fail(Reason(Fault));
  SetParams(Image, int(Image.comps[Layout.Colour[0]].prec), SamplesPerPixelOf(Layout), Params);

  const int Width = Params.Width, Height = Params.Height;
  const bool OneBit = Layout.Family == TFamily::Grey && Image.comps[Layout.Colour[0]].prec == 1;
  if (!Bitmap.TryAllocate(Width, Height, OneBit ? pf1bw : pf24bgr))
    return Progress.Fail(Reason("no memory for " + std::to_string(Width) + " x " +
                                std::to_string(Height) + " pixels"));
  PaintImage(Image, Layout, Bitmap, Progress);
  if (Layout.Alpha < 0 || Progress.Aborted()) return;
  if (!Mask) Mask = std::make_unique<TAlphaMask>();
  FillMask(Image, Layout.Alpha, Width, Height, *Mask, Progress);
}

} // namespace vellora
