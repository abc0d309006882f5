/*
 * Reduces an image to a palette of at most 256 colours and then maps colours to palette indices.
 * The TColorQuantizer constructor tries the cheapest route first: a grey ramp, then the exact
 * colours if they fit, then median cut for fewer than 128 entries or a neural net for more. Each
 * route writes the caller's palette and keeps its own lookup structure. The chosen method is
 * stored in TImpl, and ColorIndex dispatches on it, so lookups agree with the palette that was
 * written.
 */
#include "raster/Conversions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vellora {

namespace {

// Red lands in bits 16 to 23 and the top byte stays zero, so UINT32_MAX can serve as a marker that
// no packed colour equals.
inline uint32_t Pack(const uint8_t* Bgr) {
  return uint32_t(Bgr[2]) << 16 | uint32_t(Bgr[1]) << 8 | Bgr[0];
}

bool AllGrey(const TRasterBitmap& Source) {
  const int W = Source.Width();
  for (int Y = 0; Y < Source.Height(); ++Y) {
    const uint8_t* P = Source.Scanline(Y);
    for (int X = 0; X < W; ++X, P += 3)
      if (P[0] != P[1] || P[1] != P[2]) return false;
  }
  return true;
}

// The distinct colours of an image in the order met, while they are few:
// an open-addressed table big enough for 257 colours at a quarter full.
class TExactColours {
public:
  // False once more than Limit colours were met.
  bool Collect(const TRasterBitmap& Source, int Limit) {
    const int W = Source.Width();
    for (int Y = 0; Y < Source.Height(); ++Y) {
      const uint8_t* P = Source.Scanline(Y);
      uint32_t Last = UINT32_MAX;
      for (int X = 0; X < W; ++X, P += 3) {
        const uint32_t C = Pack(P);
        if (C == Last) continue;
        Last = C;
        if (Find(C) < 0) {
          // Testing before the insert lets exactly Limit colours succeed; the next new one ends
          // the scan.
          if (int(FColours.size()) == Limit) return false;
          Insert(C);
        }
      }
    }
    return true;
  }
  int Find(uint32_t C) const {
    // Linear probing ends at the first empty slot. One exists because the constructor caps Limit
    // at 256 and the table has 1024 slots.
    for (uint32_t S = Slot(C);; S = (S + 1) & (Slots - 1)) {
      if (FKeys[S] == Empty) return -1;
      if (FKeys[S] == C) return FIndex[S];
    }
  }
  const std::vector<uint32_t>& Colours() const { return FColours; }

private:
  static constexpr uint32_t Slots = 1024;
  static constexpr uint32_t Empty = UINT32_MAX;
  // The product wraps at 32 bits and its top ten bits give a slot from 0 to 1023. The shift of 22
  // is tied to Slots = 1024, so the two must change together.
  static uint32_t Slot(uint32_t C) { return (C * 2654435761u) >> 22; }
  void Insert(uint32_t C) {
    uint32_t S = Slot(C);
    while (FKeys[S] != Empty) S = (S + 1) & (Slots - 1);
    FKeys[S] = C;
    // The index is the colour's position in FColours, which is also its palette position because
    // the constructor copies the list in order.
    FIndex[S] = int16_t(FColours.size());
    FColours.push_back(C);
  }
  // Keys must start as Empty rather than zero, since zero is black.
  std::array<uint32_t, Slots> FKeys = [] {
    std::array<uint32_t, Slots> K;
    K.fill(Empty);
    return K;
  }();
  std::array<int16_t, Slots> FIndex{};
  std::vector<uint32_t> FColours;
};

// Median cut over 5-bit cells.
class TMedianCut {
public:
  TMedianCut(const TRasterBitmap& Source, TBgr* Palette, int ColourCount) {
    CountCells(Source);
    TBox First;
    for (int C = 0; C < 3; ++C) First.Lo[C] = 0, First.Hi[C] = 32;
    // The unshrunk first box spans 32 levels in each channel, and later splits work on its parts.
    Measure(First, false);
    FBoxes.push_back(First);
    // A successful call may only retire a box that cannot be cut, so the loop can run without the
    // box count growing. It still ends, as a retired box has no error left.
    while (int(FBoxes.size()) < ColourCount && SplitWorstBox()) {
    }
    FillPalette(Palette);
    FillCellMap();
  }
  int Index(uint32_t Rgb) const {
    return FCellMap[CellOf(Rgb >> 16 & 255, Rgb >> 8 & 255, Rgb & 255)];
  }

private:
  // Channel 0 red, 1 green, 2 blue, as cells are addressed and boxes split.
  struct TBox {
    // Lo is inclusive and Hi exclusive, in 5-bit levels from 0 to 32.
    int Lo[3], Hi[3];
    uint64_t Count = 0;
    double Mean[3] = {};
    double Error = 0;
    uint64_t Hist[3][32] = {};
  };
  // Red 255, green 128, blue 8 become levels 31, 16, 1 and cell 31 * 1024 + 16 * 32 + 1 = 32257.
  static int CellOf(int R, int G, int B) { return (R >> 3) << 10 | (G >> 3) << 5 | (B >> 3); }

  void CountCells(const TRasterBitmap& Source) {
    FCells.assign(32768, 0);
    const int W = Source.Width();
    for (int Y = 0; Y < Source.Height(); ++Y) {
      const uint8_t* P = Source.Scanline(Y);
      for (int X = 0; X < W; ++X, P += 3) ++FCells[CellOf(P[2], P[1], P[0])];
    }
    FTotal = uint64_t(W) * uint64_t(std::max(Source.Height(), 0));
    for (int Cell = 0; Cell < 32768; ++Cell)
      if (FCells[size_t(Cell)]) FOccupied.push_back(uint16_t(Cell));
  }

  void CountInto(TBox& Box, int Cell) const {
    const uint64_t N = FCells[size_t(Cell)];
    Box.Hist[0][Cell >> 10] += N;
    Box.Hist[1][Cell >> 5 & 31] += N;
    Box.Hist[2][Cell & 31] += N;
    Box.Count += N;
  }

  static bool Inside(const TBox& Box, int Cell) {
    const int At[3] = {Cell >> 10, Cell >> 5 & 31, Cell & 31};
    for (int C = 0; C < 3; ++C)
      if (At[C] < Box.Lo[C] || At[C] >= Box.Hi[C]) return false;
    return true;
  }

  // Recounts a box from the cell table, shrinks it to its occupied cells
  // (the first box keeps the whole cube) and computes its means and error.
  void Measure(TBox& Box, bool Shrink = true) const {
    // TrySplit passes copies of the parent box, so the old count and histograms must be cleared
    // first.
    Box.Count = 0;
    for (auto& H : Box.Hist) std::fill(std::begin(H), std::end(H), 0);
    // Whichever is shorter: the box's cells or the list of occupied cells.
    const size_t Volume = size_t(Box.Hi[0] - Box.Lo[0]) * size_t(Box.Hi[1] - Box.Lo[1]) *
                          size_t(Box.Hi[2] - Box.Lo[2]);
    if (Volume > FOccupied.size()) {
      for (int Cell : FOccupied)
        if (Inside(Box, Cell)) CountInto(Box, Cell);
    } else {
      for (int R = Box.Lo[0]; R < Box.Hi[0]; ++R)
        for (int G = Box.Lo[1]; G < Box.Hi[1]; ++G)
          for (int B = Box.Lo[2]; B < Box.Hi[2]; ++B) CountInto(Box, R << 10 | G << 5 | B);
    }
    Box.Error = 0;
    // An empty box must leave here: the shrinking loops below stop only at an occupied level, and
    // the mean divides by Count.
    if (!Box.Count) return;
    for (int C = 0; C < 3; ++C) {
      const uint64_t* H = Box.Hist[C];
      if (Shrink) {
        while (!H[Box.Lo[C]]) ++Box.Lo[C];
        while (!H[Box.Hi[C] - 1]) --Box.Hi[C];
      }
      double Sum = 0, Squares = 0;
      for (int J = Box.Lo[C]; J < Box.Hi[C]; ++J) {
        Sum += double(H[J]) * J;
        Squares += double(H[J]) * J * J;
      }
      Box.Mean[C] = Sum / double(Box.Count);
      // Adds the channel's squared deviation from its mean. One pixel at level 2 and one at 4 give
      // 20 - 3 * 3 * 2 = 2.
      Box.Error += Squares - Box.Mean[C] * Box.Mean[C] * double(Box.Count);
    }
    // The same divisor for each box, the image's pixel total, keeps errors comparable between
    // boxes.
    Box.Error /= double(FTotal);
  }

  // The cut position along Channel, or -1 when the channel cannot be cut.
  static int CutPosition(const TBox& Box, int C) {
    const int Lo = Box.Lo[C], Hi = Box.Hi[C];
    if (Hi - Lo <= 1) return -1;
    const double Mean = Box.Mean[C], Count = double(Box.Count);
    // Candidates run from halfway between Lo and the mean to halfway between the mean and Hi. Lo
    // 0, Hi 32 and mean 10 give 5 to 21; the cap at Hi - 1 keeps the histogram index inside the
    // box.
    const int First = int(std::nearbyint((Lo + Mean) / 2));
    const int Last = std::min(int(std::nearbyint((Mean + Hi) / 2)), Hi - 1);
    const uint64_t* H = Box.Hist[C];
    uint64_t Below = 0;
    for (int K = Lo; K < First; ++K) Below += H[K];
    double W = 0, BestScore = -1;
    int Best = -1;
    for (int E = First; E <= Last; ++E) {
      Below += H[E];
      W += double(H[E]) * E / Count;
      // Once no pixels lie above E the upper part would be empty and Count - S would be zero. If
      // this happens at the first candidate, Best stays -1 and the channel counts as uncuttable.
      if (Below >= Box.Count) break;
      const double S = double(Below);
      const double Score = S / (Count - S) * (Mean - W) * (Mean - W);
      // The strict comparison keeps the lowest position when scores tie.
      if (Score > BestScore) {
        BestScore = Score;
        Best = E;
      }
    }
    return Best;
  }

  bool TrySplit(const TBox& Box, int C, TBox& Lower, TBox& Upper) const {
    const int E = CutPosition(Box, C);
    if (E < 0) return false;
    Lower = Box;
    Upper = Box;
    // Level E itself goes to the lower box, since Hi is exclusive.
    Lower.Hi[C] = E + 1;
    Upper.Lo[C] = E + 1;
    Measure(Lower);
    Measure(Upper);
    return Lower.Count && Upper.Count;
  }

  // False when no box is left worth splitting.
  bool SplitWorstBox() {
    size_t Worst = 0;
    for (size_t I = 1; I < FBoxes.size(); ++I)
      if (FBoxes[I].Error > FBoxes[Worst].Error) Worst = I;
    // Written as a negation so that a NaN also stops the splitting, as does a zero or slightly
    // negative rounded error.
    if (!(FBoxes[Worst].Error > 0)) return false;
    TBox BestLower, BestUpper, Lower, Upper;
    double BestError = 0;
    bool Split = false;
    for (int C = 0; C < 3; ++C) {
      if (!TrySplit(FBoxes[Worst], C, Lower, Upper)) continue;
      const double Error = Lower.Error + Upper.Error;
      // Of the channels that can be cut, the one leaving the smallest combined error wins.
      if (!Split || Error < BestError) {
        BestError = Error;
        BestLower = Lower;
        BestUpper = Upper;
        Split = true;
      }
    }
    if (!Split) {
      // Zeroing the error keeps this box from being picked again, while returning true lets the
      // remaining boxes have their turn.
      FBoxes[Worst].Error = 0;
      return true;
    }
    // The lower half takes over its parent's position, so box positions stay dense and can serve
    // as palette indices.
    FBoxes[Worst] = BestLower;
    FBoxes.push_back(BestUpper);
    return true;
  }

  void FillPalette(TBgr* Palette) const {
    for (size_t I = 0; I < FBoxes.size(); ++I) {
      // The mean level is rounded and scaled back by 8, so entries run from 0 to 248. Palette
      // entries beyond the number of boxes are left untouched.
      auto Level = [&](int C) { return uint8_t(std::nearbyint(FBoxes[I].Mean[C]) * 8); };
      Palette[I] = TBgr{Level(2), Level(1), Level(0)};
    }
  }

  void FillCellMap() {
    // Shrinking leaves unoccupied cells outside the boxes, and these keep index 0. Colours from
    // the source image fall in occupied cells, which shrinking does not drop.
    FCellMap.assign(32768, 0);
    for (size_t I = 0; I < FBoxes.size(); ++I) {
      const TBox& Box = FBoxes[I];
      for (int R = Box.Lo[0]; R < Box.Hi[0]; ++R)
        for (int G = Box.Lo[1]; G < Box.Hi[1]; ++G)
          for (int B = Box.Lo[2]; B < Box.Hi[2]; ++B) FCellMap[R << 10 | G << 5 | B] = uint8_t(I);
    }
  }

  // Pixels per cell, counted once and then read by each Measure call.
  std::vector<uint64_t> FCells;
  std::vector<uint16_t> FOccupied;
  uint64_t FTotal = 0;
  std::vector<TBox> FBoxes;
  std::vector<uint8_t> FCellMap;
};

// The neural-network quantiser of Dekker with this system's sampling.
class TNeuralNet {
public:
  TNeuralNet(const TRasterBitmap& Source, TBgr* Palette, int ColourCount, int Quality)
      : FSize(ColourCount), FNet(size_t(ColourCount)), FFreq(size_t(ColourCount)),
        FBias(size_t(ColourCount)) {
    for (int I = 0; I < FSize; ++I) {
      // Neurons start evenly spaced along the grey diagonal, with channels held at 16 times their
      // 8-bit value. With 256 neurons, number 1 starts at 16, which is grey level 1.
      FNet[I].Bgr[0] = FNet[I].Bgr[1] = FNet[I].Bgr[2] = I * 4096 / FSize;
      FFreq[I] = 65536 / FSize;
      FBias[I] = 0;
    }
    Learn(Source, SamplingFactor(int64_t(Source.Width()) * Source.Height(), Quality));
    // Unbias must come before BuildGreenIndex, which uses the greens as subscripts from 0 to 255.
    Unbias(Palette);
    BuildGreenIndex();
  }

  // The palette index of the nearest neuron (sum of channel differences),
  // searched outwards from the neurons of the same green.
  int Index(uint32_t Rgb) const {
    const int B = Rgb & 255, G = Rgb >> 8 & 255, R = Rgb >> 16 & 255;
    // The largest possible distance is 3 * 255 = 765, so starting at 1000 guarantees that some
    // neuron is accepted.
    int BestDistance = 1000, Best = -1;
    auto Try = [&](const TNeuron& N, int GreenDistance) {
      const int D = GreenDistance + std::abs(N.Bgr[0] - B);
      // Green and blue alone may already rule the neuron out, which saves the red step.
      if (D >= BestDistance) return;
      const int Full = D + std::abs(N.Bgr[2] - R);
      if (Full < BestDistance) {
        BestDistance = Full;
        Best = N.Index;
      }
    };
    int I = FGreenIndex[G], J = I - 1;
    while (I < FSize || J >= 0) {
      if (I < FSize) {
        const int D = FSorted[I].Bgr[1] - G;
        // Greens only move further away in this direction, so once green alone is no better than
        // the best distance, this side is finished. The same holds for J below.
        if (D >= BestDistance)
          I = FSize;
        else
          Try(FSorted[I++], std::abs(D));
      }
      if (J >= 0) {
        const int D = G - FSorted[J].Bgr[1];
        if (D >= BestDistance)
          J = -1;
        else
          Try(FSorted[J--], std::abs(D));
      }
    }
    return Best;
  }

private:
  struct TNeuron {
    // Blue, green, red: scaled by 16 while learning, plain 8-bit values after Unbias.
    int Bgr[3];
    // Palette position, carried along because sorting by green moves the neurons.
    int Index = 0;
  };

  static int SamplingFactor(int64_t Pixels, int Quality) {
    // Quality 100 samples each pixel, 50 gives int(14.5) + 1 = 15, and 0 gives one in 30. A
    // negative quality lets the image size decide: 150000 pixels give 13 + 2 = 15.
    if (Quality >= 0) return int((100 - std::min(Quality, 100)) / 100.0 * 29) + 1;
    if (Pixels < 2000) return 1;
    const double F = std::nearbyint((13.0 * double(Pixels) - 26000) / 148000 + 2);
    return int(std::clamp(F, 1.0, 30.0));
  }

  static int StepPrime(int64_t Pixels) {
    // A step that shares no factor with the pixel count visits each pixel before repeating. For
    // 499000 pixels 499 divides the count, so 491 is used.
    for (int Prime : {499, 491, 487})
      if (Pixels % Prime) return Prime;
    return 503;
  }

  // The neuron nearest to the sample moves towards it, judged by distance
  // less its bias, while frequencies and biases drift.
  int Contest(int B, int G, int R) {
    int BestDistance = INT32_MAX, BestBiasDistance = INT32_MAX;
    int BestPos = 0, BestBiasPos = 0;
    for (int I = 0; I < FSize; ++I) {
      const int* N = FNet[I].Bgr;
      const int D = std::abs(N[0] - B) + std::abs(N[1] - G) + std::abs(N[2] - R);
      if (D < BestDistance) {
        BestDistance = D;
        BestPos = I;
      }
      // Distance with the bias taken off chooses the neuron that is returned and moved, while
      // plain distance chooses the one whose frequency and bias are charged below.
      const int BiasDistance = D - FBias[I] / 4096;
      if (BiasDistance < BestBiasDistance) {
        BestBiasDistance = BiasDistance;
        BestBiasPos = I;
      }
      // Integer division means that a frequency below 1024 does not decay and adds nothing to the
      // bias.
      const int BetaFreq = FFreq[I] / 1024;
      FFreq[I] -= BetaFreq;
      FBias[I] += BetaFreq * 1024;
    }
    FFreq[BestPos] += 64;
    // Each win costs 65536 / 4096 = 16 in later biased distances, so a neuron that keeps winning
    // gives way to others.
    FBias[BestPos] -= 65536;
    return BestBiasPos;
  }

  // Moves a neuron by Weight / Scale of its gap to the sample: from 100 towards 180 with 512 /
  // 1024 it reaches 140. Weights stay within 2^18 and gaps below 2^12, so the product fits an int.
  void Alter(int I, int Weight, int Scale, int B, int G, int R) {
    int* N = FNet[I].Bgr;
    N[0] -= Weight * (N[0] - B) / Scale;
    N[1] -= Weight * (N[1] - G) / Scale;
    N[2] -= Weight * (N[2] - R) / Scale;
  }

  void AlterNeighbours(int Radius, int I, int B, int G, int R) {
    // Both limits are exclusive, so a radius of 4 moves neighbours at distances 1 to 3. That keeps
    // Q inside FRadPower, which holds Radius entries.
    const int Lo = std::max(I - Radius, -1), Hi = std::min(I + Radius, FSize);
    int J = I + 1, K = I - 1, Q = 1;
    while (J < Hi || K > Lo) {
      const int Weight = FRadPower[size_t(Q++)];
      if (J < Hi) Alter(J++, Weight, 1 << 18, B, G, R);
      if (K > Lo) Alter(K--, Weight, 1 << 18, B, G, R);
    }
  }

  void SetRadPower(int Rad, int Alpha) {
    // Weights fall off with the square of the distance and carry 8 extra fraction bits, matching
    // the 1 << 18 scale in AlterNeighbours. For Rad 4 and Alpha 1024, distance 2 gets 1024 * 192,
    // a pull of three quarters.
    FRadPower.assign(size_t(std::max(Rad, 1)), 0);
    for (int I = 0; I < Rad; ++I)
      FRadPower[size_t(I)] = Alpha * (((Rad * Rad - I * I) * 256) / (Rad * Rad));
  }

  static int NeighbourRadius(int Radius) {
    const int Rad = Radius / 64;
    // A radius of 1 would reach no neighbour, so it is reported as 0 and Learn skips the neighbour
    // pass.
    return Rad <= 1 ? 0 : Rad;
  }

  void Learn(const TRasterBitmap& Source, int Factor) {
    const int64_t Pixels = int64_t(Source.Width()) * Source.Height();
    if (Pixels <= 0) return;
    const int64_t Samples = Pixels / Factor;
    // Alpha and radius shrink about a hundred times over the run; the minimum of 1 avoids a zero
    // divisor in the modulo below.
    const int64_t Cycle = std::max<int64_t>(Samples / 100, 1);
    // Sparser sampling slows the decay of Alpha: the divisor goes from 30 at factor 1 to 39 at
    // factor 30.
    const int AlphaDec = 30 + (Factor - 1) / 3;
    const int Step = StepPrime(Pixels);
    int Alpha = 1024, Radius = (FSize / 8) * 64;
    int Rad = NeighbourRadius(Radius);
    SetRadPower(Rad, Alpha);
    int64_t Pos = 0;
    for (int64_t I = 1; I <= Samples; ++I) {
      const uint8_t* P = Source.Scanline(int(Pos / Source.Width())) + 3 * (Pos % Source.Width());
      const int B = P[0] << 4, G = P[1] << 4, R = P[2] << 4;
      const int J = Contest(B, G, R);
      Alter(J, Alpha, 1024, B, G, R);
      if (Rad) AlterNeighbours(Rad, J, B, G, R);
      Pos = (Pos + Step) % Pixels;
      if (I % Cycle == 0) {
        Alpha -= Alpha / AlphaDec;
        Radius -= Radius / 30;
        Rad = NeighbourRadius(Radius);
        // The weights depend on both Rad and Alpha, so they must be rebuilt after either changes.
        SetRadPower(Rad, Alpha);
      }
    }
  }

  void Unbias(TBgr* Palette) {
    for (int I = 0; I < FSize; ++I) {
      int* N = FNet[I].Bgr;
      for (int C = 0; C < 3; ++C) N[C] = std::clamp(N[C] / 16, 0, 255);
      FNet[I].Index = I;
      Palette[I] = TBgr{uint8_t(N[0]), uint8_t(N[1]), uint8_t(N[2])};
    }
  }

  // Neurons sorted by green, with the middle of each green value's run.
  void BuildGreenIndex() {
    FSorted = FNet;
    std::stable_sort(FSorted.begin(), FSorted.end(),
                     [](const TNeuron& A, const TNeuron& B) { return A.Bgr[1] < B.Bgr[1]; });
    const int MaxPos = FSize - 1;
    int Previous = 0, Start = 0;
    for (int I = 0; I < FSize; ++I) {
      const int G = FSorted[I].Bgr[1];
      if (G != Previous) {
        // Sorted greens 10, 10, 10, 40 make value 10 start at (0 + 3) / 2 = 1, and the unused
        // values 11 to 39 start at position 3, the next neuron up.
        FGreenIndex[Previous] = (Start + I) / 2;
        for (int J = Previous + 1; J < G; ++J) FGreenIndex[J] = I;
        Previous = G;
        Start = I;
      }
    }
    FGreenIndex[Previous] = (Start + MaxPos) / 2;
    // Values above the largest green start at the last neuron, which keeps the first subscript in
    // Index valid.
    for (int J = Previous + 1; J < 256; ++J) FGreenIndex[J] = MaxPos;
  }

  int FSize;
  std::vector<TNeuron> FNet, FSorted;
  std::vector<int> FFreq, FBias, FRadPower;
  std::array<int, 256> FGreenIndex{};
};

} // namespace

struct TColorQuantizer::TImpl {
  // The grey default matters: the constructor's all-grey route returns without setting a method.
  enum TMethod { qmGrey, qmExact, qmMedianCut, qmNeural } Method = qmGrey;
  TExactColours Exact;
  std::unique_ptr<TMedianCut> MedianCut;
  std::unique_ptr<TNeuralNet> Neural;
};

TColorQuantizer::TColorQuantizer(const TRasterBitmap& Source, TBgr* Palette, int ColourCount,
                                 int Quality)
    : FImpl(std::make_unique<TImpl>()) {
  // The cap of 256 keeps indices within a byte and leaves the exact-colour table free slots.
  ColourCount = std::clamp(ColourCount, 1, 256);
  // Every route below reads blue-green-red rows; other formats go through a copy.
  TRasterBitmap Copy;
  const TRasterBitmap* Bgr = &Source;
  if (Source.PixelFormat() != pf24bgr) {
    Copy.Assign(Source);
    Copy.ConvertPixelFormat(pf24bgr);
    Bgr = &Copy;
  }
  if (!Bgr->HasPixels() || Bgr->PixelFormat() != pf24bgr) {
    // With no colours collected, exact lookups find nothing and ColorIndex returns 255. The
    // palette is not written.
    FImpl->Method = TImpl::qmExact;
    return;
  }
  // The ramp needs all 256 entries, because a grey's index is its own level.
  if (ColourCount == 256 && AllGrey(*Bgr)) {
    for (int I = 0; I < 256; ++I) Palette[I] = TBgr{uint8_t(I), uint8_t(I), uint8_t(I)};
    FGrayOnly = true;
    return;
  }
  // Success leaves palette entries past the collected colours unwritten. After a failure the
  // partly filled table is ignored, as the method is set to another route.
  if (FImpl->Exact.Collect(*Bgr, ColourCount)) {
    FImpl->Method = TImpl::qmExact;
    const auto& Colours = FImpl->Exact.Colours();
    for (size_t I = 0; I < Colours.size(); ++I) {
      const uint32_t C = Colours[I];
      Palette[I] = TBgr{uint8_t(C), uint8_t(C >> 8), uint8_t(C >> 16)};
    }
  } else if (ColourCount < 128) {
    FImpl->Method = TImpl::qmMedianCut;
    FImpl->MedianCut = std::make_unique<TMedianCut>(*Bgr, Palette, ColourCount);
  } else {
    FImpl->Method = TImpl::qmNeural;
    FImpl->Neural = std::make_unique<TNeuralNet>(*Bgr, Palette, ColourCount, Quality);
  }
}

TColorQuantizer::~TColorQuantizer() = default;

int TColorQuantizer::ColorIndex(uint32_t Rgb) const {
  switch (FImpl->Method) {
  case TImpl::qmGrey:
    // The three channels of a grey are equal, so red alone gives the index.
    return int(Rgb >> 16 & 255);
  case TImpl::qmExact: {
    const int I = FImpl->Exact.Find(Rgb & 0xFFFFFF);
    // A colour that was not in the source gets 255, whatever the palette size.
    return I < 0 ? 255 : I;
  }
  case TImpl::qmMedianCut:
    return FImpl->MedianCut->Index(Rgb);
  case TImpl::qmNeural:
    return FImpl->Neural->Index(Rgb);
  }
  return 255;
}

void TColorQuantizer::MapRow(const uint8_t* Bgr, size_t Width, uint8_t* Indices) const {
  // No packed colour has its top byte set, so the first pixel is looked up; after that, runs of
  // one colour reuse the index.
  uint32_t Last = 0xFFFFFFFF;
  uint8_t Index = 0;
  for (size_t X = 0; X < Width; ++X, Bgr += 3) {
    const uint32_t Rgb = uint32_t(Bgr[2]) << 16 | uint32_t(Bgr[1]) << 8 | Bgr[0];
    if (Rgb != Last) {
      Index = uint8_t(ColorIndex(Rgb));
      Last = Rgb;
    }
    Indices[X] = Index;
  }
}

} // namespace vellora
