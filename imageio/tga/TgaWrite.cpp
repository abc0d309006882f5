#include "imageio/BufferedStream.h"
#include "imageio/ByteWriter.h"
#include "imageio/tga/Tga.h"
#include "imageio/tga/TgaFormat.h"
#include "raster/Conversions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vellora {

namespace {

struct TTgaPlan {
  int Depth = 24;
  bool Grey = false; // 8 bits as grey levels, no colour map
  bool RunLength = false;
  std::vector<TBgr> Map; // written as the colour map when not empty
};

// The depth the parameters ask for; depths below 8 and alpha are never run-length coded.
TTgaPlan PlanFor(const TIOParams& Params, const TAlphaMask* Mask) {
  TTgaPlan Plan;
  if (Params.SamplesPerPixel == 1) {
    // Other grey depths have no TGA form; they are written as 8 bits.
    Plan.Depth = Params.BitsPerSample == 1 || Params.BitsPerSample == 4 ? Params.BitsPerSample : 8;
    Plan.Grey = Plan.Depth == 8 && Params.TgaGrayLevel;
  } else if (Mask && !Mask->Full()) {
    Plan.Depth = 32;
  }
  Plan.RunLength = Params.TgaCompressed && (Plan.Depth == 8 || Plan.Depth == 24);
  return Plan;
}

uint8_t ImageTypeFor(const TTgaPlan& Plan) {
  const uint8_t Base = Plan.Depth == 1 || Plan.Grey ? ttGrey
                       : Plan.Depth <= 8            ? ttColourMapped
                                                    : ttTrueColour;
  return Plan.RunLength ? uint8_t(Base | ttRunLength) : Base;
}

std::vector<uint8_t> EncodeHeader(const TTgaPlan& Plan, const TRasterBitmap& Bitmap,
                                  const TIOParams& Params, const std::string& Id) {
  std::vector<uint8_t> Out;
  const bool HasMap = !Plan.Map.empty();
  Out.push_back(uint8_t(Id.size() + 1));
  Out.push_back(HasMap ? 1 : 0);
  Out.push_back(ImageTypeFor(Plan));
  PutLe16(Out, 0);
  PutLe16(Out, HasMap ? uint32_t(Plan.Map.size()) : 0);
  Out.push_back(HasMap ? 24 : 0);
  PutLe16(Out, uint32_t(Params.TgaXPos));
  PutLe16(Out, uint32_t(Params.TgaYPos));
  PutLe16(Out, uint32_t(Bitmap.Width()));
  PutLe16(Out, uint32_t(Bitmap.Height()));
  Out.push_back(uint8_t(Plan.Depth));
  Out.push_back(uint8_t(TgaTopDown | (Plan.Depth == 32 ? TgaAlpha8 : 0)));
  Out.insert(Out.end(), Id.begin(), Id.end());
  Out.push_back(0);
  for (const TBgr& C : Plan.Map) Out.insert(Out.end(), {C.B, C.G, C.R});
  return Out;
}

// Bit 1 is white in a grey 1-bit file: a page of exactly two colours keeps
// its darker one as black, any other page goes through the threshold.
const TRasterBitmap& OneBitRaster(const TRasterBitmap& Bitmap,
                                  std::unique_ptr<TRasterBitmap>& Copy) {
  if (Bitmap.PixelFormat() == pf1bw) return Bitmap;
  std::unique_ptr<TRasterBitmap> Colour;
  const TRasterBitmap& Source = InPixelFormat(Bitmap, pf24bgr, Colour);
  TBgr Dark, Light;
  if ((Copy = ReduceToTwoColours(Source, Dark, Light))) return *Copy;
  return InPixelFormat(Source, pf1bw, Copy);
}

// Run-length packets for one row of N-byte pixels: runs of 2 to 128 equal
// pixels, else the pixels up to the next equal pair as a raw packet of at most
// 127 (128 when they end the row). Out must hold RunRowCapacity bytes.
template <size_t N> size_t EncodeRunRow(const uint8_t* Row, size_t Width, uint8_t* Out) {
  auto Same = [Row](size_t A, size_t B) { return std::memcmp(Row + N * A, Row + N * B, N) == 0; };
  uint8_t* const Begin = Out;
  for (size_t X = 0; X < Width;) {
    size_t Run = 1;
    while (X + Run < Width && Run < 128 && Same(X, X + Run)) ++Run;
    if (Run >= 2) {
      *Out++ = uint8_t(0x80 | (Run - 1));
      std::memcpy(Out, Row + N * X, N);
      Out += N;
      X += Run;
      continue;
    }
    size_t Raw = 1;
    while (X + Raw < Width && Raw < 128 && !(X + Raw + 1 < Width && Same(X + Raw, X + Raw + 1)))
      ++Raw;
    if (Raw == 128 && X + Raw < Width) Raw = 127;
    *Out++ = uint8_t(Raw - 1);
    std::memcpy(Out, Row + N * X, N * Raw);
    Out += N * Raw;
    X += Raw;
  }
  return size_t(Out - Begin);
}

// Raw packets add one byte per 127 pixels at worst; a run is never longer than its pixels.
constexpr size_t RunRowCapacity(size_t Width, size_t N) {
  return N * Width + Width / 127 + 1;
}

// Turns each raster row into the file's bytes for the plan's depth.
class TRowSource {
public:
  TRowSource(const TRasterBitmap& Bitmap, TTgaPlan& Plan, const TAlphaMask* Mask)
      : FPlan(Plan), FMask(Mask) {
    const int Width = Bitmap.Width();
    if (Plan.Depth == 1) {
      FSource = &OneBitRaster(Bitmap, FCopy);
      FRow.resize((size_t(Width) + 7) / 8);
      return;
    }
    FSource = &InPixelFormat(Bitmap, pf24bgr, FCopy);
    if (Plan.Depth != 24)
      FRow.resize(Plan.Depth == 4 ? (size_t(Width) + 1) / 2 : size_t(Width) * (Plan.Depth / 8));
    if (Plan.Depth <= 8 && !Plan.Grey) {
      Plan.Map.assign(size_t(1) << Plan.Depth, TBgr{});
      FQuantizer =
          std::make_unique<TColorQuantizer>(*FSource, Plan.Map.data(), int(Plan.Map.size()));
    }
  }

  std::span<const uint8_t> Row(int Y) {
    const uint8_t* In = FSource->Scanline(Y);
    const size_t Width = size_t(FSource->Width());
    switch (FPlan.Depth) {
    case 1:
      std::memcpy(FRow.data(), In, FRow.size());
      break;
    case 4:
      std::fill(FRow.begin(), FRow.end(), uint8_t(0));
      for (size_t X = 0; X < Width; ++X)
        FRow[X / 2] |= uint8_t((Index(In + 3 * X) & 0x0F) << (X % 2 ? 0 : 4));
      break;
    case 8:
      for (size_t X = 0; X < Width; ++X)
        FRow[X] =
            FPlan.Grey ? uint8_t(L8(In[3 * X + 2], In[3 * X + 1], In[3 * X])) : Index(In + 3 * X);
      break;
    case 24:
      return {In, 3 * Width}; // already the file's bytes
    default:
      for (size_t X = 0; X < Width; ++X) {
        std::memcpy(&FRow[4 * X], In + 3 * X, 3);
        FRow[4 * X + 3] = MaskByte(int(X), Y);
      }
      break;
    }
    return FRow;
  }

private:
  // Runs of one colour ask the quantizer once.
  uint8_t Index(const uint8_t* Bgr) {
    const uint32_t Rgb = uint32_t(Bgr[2]) << 16 | uint32_t(Bgr[1]) << 8 | Bgr[0];
    if (Rgb != FLastRgb) {
      FLastIndex = uint8_t(FQuantizer->ColorIndex(Rgb));
      FLastRgb = Rgb;
    }
    return FLastIndex;
  }
  // A mask smaller than the page leaves the rest opaque.
  uint8_t MaskByte(int X, int Y) const {
    return X < FMask->Width() && Y < FMask->Height() ? FMask->Row(Y)[X] : 255;
  }

  TTgaPlan& FPlan;
  const TAlphaMask* FMask;
  std::unique_ptr<TRasterBitmap> FCopy;
  const TRasterBitmap* FSource = nullptr;
  std::unique_ptr<TColorQuantizer> FQuantizer;
  std::vector<uint8_t> FRow;
  uint32_t FLastRgb = 0xFFFFFFFF;
  uint8_t FLastIndex = 0;
};

bool PutRows(TBufferedStream& Out, TRowSource& Rows, const TTgaPlan& Plan, int Width, int Height,
             const TProgressRec& Progress) {
  const size_t N = size_t(Plan.Depth) / 8;
  std::vector<uint8_t> Packets(Plan.RunLength ? RunRowCapacity(size_t(Width), N) : 0);
  for (int Y = 0; Y < Height; ++Y) {
    if (!Progress.Report(Y)) return false;
    auto Row = Rows.Row(Y);
    if (Plan.RunLength) {
      const size_t Size = N == 1 ? EncodeRunRow<1>(Row.data(), size_t(Width), Packets.data())
                                 : EncodeRunRow<3>(Row.data(), size_t(Width), Packets.data());
      Row = std::span<const uint8_t>(Packets).first(Size);
    }
    if (!Out.WriteAll(Row.data(), Row.size())) return false;
  }
  return true;
}

void PutText(uint8_t* At, const std::string& Text) {
  std::memcpy(At, Text.data(), std::min(Text.size(), TgaExtTextSize - 1));
}

// Value as a ratio of 16-bit words over 10000, with a smaller denominator
// for values the numerator could not hold; 0 / 0 (unknown) when not positive.
void PutRatio(uint8_t* At, double Value) {
  if (!(Value > 0)) return;
  double Denominator = 10000;
  while (Denominator > 1 && std::trunc(Value * Denominator) > 65535) Denominator /= 10;
  PutLe16(At, uint32_t(std::min(std::trunc(Value * Denominator), 65535.0)));
  PutLe16(At + 2, uint32_t(Denominator));
}

std::vector<uint8_t> EncodeExtensionAndFooter(const TIOParams& Params, int64_t AreaOffset) {
  std::vector<uint8_t> Out(TgaExtensionSize + TgaFooterSize, 0);
  uint8_t* Area = Out.data();
  PutText(Area + TgaExtAuthor, Params.TgaAuthor);
  PutText(Area + TgaExtJobName, Params.TgaJobName);
  TTgaDateTime Date;
  if (TgaDecodeDate(Params.TgaDate, Date)) {
    const int Fields[] = {Date.Month, Date.Day, Date.Year, Date.Hour, Date.Minute, Date.Second};
    for (size_t I = 0; I < 6; ++I) PutLe16(Area + TgaExtDate + 2 * I, uint32_t(Fields[I]));
  }
  Area[TgaExtKeyColour + 1] = Params.TgaBackground.R;
  Area[TgaExtKeyColour + 2] = Params.TgaBackground.G;
  Area[TgaExtKeyColour + 3] = Params.TgaBackground.B;
  PutRatio(Area + TgaExtAspect, Params.TgaAspectRatio);
  PutRatio(Area + TgaExtGamma, Params.TgaGamma);
  uint8_t* Footer = Out.data() + TgaExtensionSize;
  // Past 4 GiB the offset cannot be given: the footer then names no area.
  if (AreaOffset <= int64_t(UINT32_MAX)) {
    PutLe16(Footer, uint32_t(AreaOffset));
    PutLe16(Footer + 2, uint32_t(AreaOffset >> 16));
  }
  std::memcpy(Footer + 8, TgaSignature, TgaSignatureSize);
  return Out;
}

} // namespace

void WriteTga(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
              const TAlphaMask* Mask) {
  const int Width = Bitmap.Width(), Height = Bitmap.Height();
  if (!Bitmap.HasPixels()) return Progress.Fail("TGA: there is no image to write");
  if (Width > 0xFFFF || Height > 0xFFFF)
    return Progress.Fail("TGA: a " + std::to_string(Width) + " x " + std::to_string(Height) +
                         " image is beyond the format's 65535 x 65535");
  TTgaPlan Plan = PlanFor(Params, Mask);
  if (Plan.Depth < 8 || Plan.Depth == 32) Params.TgaCompressed = false;
  TRowSource Rows(Bitmap, Plan, Mask);
  if (!Plan.Map.empty()) Params.SetColorMap(Plan.Map.data(), int(Plan.Map.size()));

  const int64_t Start = Stream.Position();
  TBufferedStream Out(Stream);
  const std::string Id = Params.TgaDescriptor.substr(0, 254); // the length byte counts its zero
  const auto Header = EncodeHeader(Plan, Bitmap, Params, Id);
  Progress.PerUnit = 100.0 / Height;
  if (!Out.WriteAll(Header.data(), Header.size()) ||
      !PutRows(Out, Rows, Plan, Width, Height, Progress)) {
    Out.Flush();
    if (!Progress.Aborted()) Progress.Fail("TGA: the file did not take all of the image");
    return;
  }
  const auto Tail = EncodeExtensionAndFooter(Params, Out.Position() - Start);
  if (!Out.WriteAll(Tail.data(), Tail.size()) || !Out.Flush())
    Progress.Fail("TGA: the file did not take all of the image");
}

void WriteTga(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
  WriteTga(Stream, Bitmap, Params, Progress, nullptr);
}

} // namespace vellora
