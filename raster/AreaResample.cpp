#include "raster/AreaResample.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace vellora {

namespace {

// The source pixels one output pixel covers along one axis, with the share
// of each; the shares of one output pixel sum to 1.
struct TFootprints {
  std::vector<int> First, Count;
  std::vector<float> Shares; // Count[I] entries for output I, one after another
  std::vector<size_t> Offset;
  int Lowest = 0, Highest = 0; // the source range any footprint touches
};

TFootprints FootprintsOf(double Start, double Length, int Source, int Dest) {
  TFootprints F;
  F.First.resize(size_t(Dest));
  F.Count.resize(size_t(Dest));
  F.Offset.resize(size_t(Dest));
  F.Lowest = Source;
  const double Step = Length / Dest;
  for (int I = 0; I < Dest; ++I) {
    double Low = std::clamp(Start + I * Step, 0.0, double(Source));
    double High = std::clamp(Start + (I + 1) * Step, 0.0, double(Source));
    // An output pixel narrower than a page pixel still takes the pixel under its centre.
    if (High - Low < 1e-9) {
      Low = std::clamp(std::floor((Low + High) / 2), 0.0, double(Source - 1));
      High = Low + 1;
    }
    const int First = std::min(int(std::floor(Low)), Source - 1);
    const int Last = std::max(First, std::min(int(std::ceil(High)) - 1, Source - 1));
    F.First[size_t(I)] = First;
    F.Count[size_t(I)] = Last - First + 1;
    F.Offset[size_t(I)] = F.Shares.size();
    for (int J = First; J <= Last; ++J)
      F.Shares.push_back(
          float((std::min(High, J + 1.0) - std::max(Low, double(J))) / (High - Low)));
    F.Lowest = std::min(F.Lowest, First);
    F.Highest = std::max(F.Highest, Last);
  }
  return F;
}

int ChannelsOf(TPixelFormat Format) {
  return Format == pf24bgr || Format == pf8idx ? 3 : 1;
}

// One page row as 8-bit samples (grey, or blue-green-red), columns Lowest..Highest.
class TRowSamples {
public:
  TRowSamples(const TRasterBitmap& Page, int Lowest, int Highest)
      : FPage(Page), FLowest(Lowest), FHighest(Highest),
        FSamples(Page.PixelFormat() == pf1bw
                     ? 0
                     : size_t(Highest - Lowest + 1) * size_t(ChannelsOf(Page.PixelFormat()))) {}

  // Samples of Row, column Lowest first; a bilevel row as it is stored,
  // which is averaged straight from its bits.
  const uint8_t* Read(int Row) {
    const uint8_t* In = FPage.Scanline(Row);
    uint8_t* Out = FSamples.data();
    switch (FPage.PixelFormat()) {
    case pf1bw:
      return In;
    case pf8gray:
      std::memcpy(Out, In + FLowest, FSamples.size());
      break;
    case pf16gray:
      for (int X = FLowest; X <= FHighest; ++X) *Out++ = In[2 * X + 1];
      break;
    case pf24bgr:
      std::memcpy(Out, In + 3 * FLowest, FSamples.size());
      break;
    case pf8idx:
      for (int X = FLowest; X <= FHighest; ++X) {
        const TBgr& C = FPage.Palette()[In[X]];
        *Out++ = C.B;
        *Out++ = C.G;
        *Out++ = C.R;
      }
      break;
    case pfNoFormat:
    case pf32f:
      break;
    }
    return FSamples.data();
  }

private:
  const TRasterBitmap& FPage;
  int FLowest, FHighest;
  std::vector<uint8_t> FSamples;
};

bool White(const uint8_t* Bits, int X) {
  return Bits[X >> 3] & (0x80 >> (X & 7));
}

// White pixels From..To (inclusive) of a bilevel row, a byte at a time.
int WhiteBetween(const uint8_t* Bits, int From, int To) {
  if (From > To) return 0;
  const int FirstByte = From >> 3, LastByte = To >> 3;
  const uint8_t Head = uint8_t(0xFF >> (From & 7)), Tail = uint8_t(0xFF << (7 - (To & 7)));
  if (FirstByte == LastByte) return std::popcount(uint8_t(Bits[FirstByte] & Head & Tail));
  int Count = std::popcount(uint8_t(Bits[FirstByte] & Head)) +
              std::popcount(uint8_t(Bits[LastByte] & Tail));
  for (int B = FirstByte + 1; B < LastByte; ++B) Count += std::popcount(Bits[B]);
  return Count;
}

// A bilevel row across the output columns: the inner pixels of a footprint
// share one weight, so they are counted rather than added one by one.
void AverageBitsAcross(const uint8_t* Bits, const TFootprints& Columns, std::vector<float>& Out) {
  for (size_t X = 0; X < Columns.First.size(); ++X) {
    const float* Share = &Columns.Shares[Columns.Offset[X]];
    const int First = Columns.First[X], Count = Columns.Count[X];
    const int Last = First + Count - 1;
    float Sum = Share[0] * (White(Bits, First) ? 255 : 0);
    if (Count > 1) Sum += Share[Count - 1] * (White(Bits, Last) ? 255 : 0);
    if (Count > 2) Sum += Share[1] * 255 * float(WhiteBetween(Bits, First + 1, Last - 1));
    Out[X] = Sum;
  }
}

// Averages one row of samples across the output columns.
void AverageAcross(const uint8_t* Samples, int Lowest, const TFootprints& Columns, int Channels,
                   std::vector<float>& Out) {
  for (size_t X = 0; X < Columns.First.size(); ++X) {
    const float* Share = &Columns.Shares[Columns.Offset[X]];
    const uint8_t* From = Samples + size_t(Columns.First[X] - Lowest) * size_t(Channels);
    for (int C = 0; C < Channels; ++C) {
      float Sum = 0;
      for (int J = 0; J < Columns.Count[X]; ++J) Sum += Share[J] * From[J * Channels + C];
      Out[X * size_t(Channels) + size_t(C)] = Sum;
    }
  }
}

// Each byte's white pixels in its left and its right half, in the low and the high byte.
constexpr std::array<uint16_t, 256> HalfByteWhites = [] {
  std::array<uint16_t, 256> Whites{};
  for (int Byte = 0; Byte < 256; ++Byte)
    Whites[size_t(Byte)] =
        uint16_t(std::popcount(unsigned(Byte >> 4)) | std::popcount(unsigned(Byte & 15)) << 8);
  return Whites;
}();

bool Showable(TPixelFormat Format) {
  return Format != pfNoFormat && Format != pf32f;
}

} // namespace

void QuarterOfBilevel(const TRasterBitmap& Page, TRasterBitmap& Out) {
  static_assert(QuarterSide == 4, "a quarter's column is half a byte of the page");
  Out.Allocate(0, 0, pfNoFormat);
  if (Page.PixelFormat() != pf1bw || !Page.HasPixels()) return;
  const int Width = Page.Width(), Height = Page.Height();
  const int OutW = (Width + 3) / 4, OutH = (Height + 3) / 4;
  Out.Allocate(OutW, OutH, pf8gray);
  const int Bytes = (Width + 7) / 8;
  // The row's padding bits are no pixels.
  const uint8_t LastByteMask = Width % 8 == 0 ? 0xFF : uint8_t(0xFF << (8 - Width % 8));
  std::vector<uint16_t> Whites(size_t(Bytes) * 2);
  for (int Y = 0; Y < OutH; ++Y) {
    std::fill(Whites.begin(), Whites.end(), 0);
    const int Rows = std::min(4, Height - 4 * Y);
    for (int R = 0; R < Rows; ++R) {
      const uint8_t* Bits = Page.Scanline(4 * Y + R);
      for (int B = 0; B < Bytes - 1; ++B) {
        const uint16_t Halves = HalfByteWhites[Bits[B]];
        Whites[2 * size_t(B)] += Halves & 0xFF;
        Whites[2 * size_t(B) + 1] += Halves >> 8;
      }
      const uint16_t Halves = HalfByteWhites[Bits[Bytes - 1] & LastByteMask];
      Whites[2 * size_t(Bytes - 1)] += Halves & 0xFF;
      Whites[2 * size_t(Bytes - 1) + 1] += Halves >> 8;
    }
    uint8_t* Dest = Out.Scanline(Y);
    for (int X = 0; X < OutW; ++X) {
      const int Covered = Rows * std::min(4, Width - 4 * X);
      Dest[X] = uint8_t((Whites[size_t(X)] * 255 + Covered / 2) / Covered);
    }
  }
}

void AreaResample(const TRasterBitmap& Page, const TPageArea& Area, int Width, int Height,
                  TRasterBitmap& Out) {
  Out.Allocate(0, 0, pfNoFormat);
  const double Left = std::max(0.0, Area.Left), Top = std::max(0.0, Area.Top);
  const double Right = std::min(double(Page.Width()), Area.Left + Area.Width);
  const double Bottom = std::min(double(Page.Height()), Area.Top + Area.Height);
  if (Width < 1 || Height < 1 || Right <= Left || Bottom <= Top || !Showable(Page.PixelFormat()))
    return;
  // The clipped area keeps the scale the caller asked for.
  const int OutW = std::max(1, int(std::lround(Width * (Right - Left) / Area.Width)));
  const int OutH = std::max(1, int(std::lround(Height * (Bottom - Top) / Area.Height)));
  const int Channels = ChannelsOf(Page.PixelFormat());
  Out.Allocate(OutW, OutH, Channels == 3 ? pf24bgr : pf8gray);
  const TFootprints Columns = FootprintsOf(Left, Right - Left, Page.Width(), OutW);
  const TFootprints Rows = FootprintsOf(Top, Bottom - Top, Page.Height(), OutH);
  TRowSamples Samples(Page, Columns.Lowest, Columns.Highest);
  const size_t Line = size_t(OutW) * size_t(Channels);
  std::vector<float> Across(Line), Sum(Line);
  // Neighbouring output rows share their boundary page row: average it across once.
  int AcrossRow = -1;
  for (int Y = 0; Y < OutH; ++Y) {
    std::fill(Sum.begin(), Sum.end(), 0.0f);
    const float* Share = &Rows.Shares[Rows.Offset[size_t(Y)]];
    for (int J = 0; J < Rows.Count[size_t(Y)]; ++J) {
      const int Row = Rows.First[size_t(Y)] + J;
      if (Row != AcrossRow) {
        if (Page.PixelFormat() == pf1bw)
          AverageBitsAcross(Samples.Read(Row), Columns, Across);
        else
          AverageAcross(Samples.Read(Row), Columns.Lowest, Columns, Channels, Across);
        AcrossRow = Row;
      }
      for (size_t I = 0; I < Line; ++I) Sum[I] += Share[J] * Across[I];
    }
    uint8_t* Dest = Out.Scanline(Y);
    for (size_t I = 0; I < Line; ++I) Dest[I] = uint8_t(std::clamp(std::lround(Sum[I]), 0L, 255L));
  }
}

} // namespace vellora
