// A page of exactly two colours made 1-bit with its own two colours, the
// darker one as bit 0.

#include "raster/ConversionsInternal.h"

#include <cstring>
#include <memory>
#include <vector>

namespace vellora {

using namespace conversion;

namespace {

#if defined(__x86_64__)
// Pixels of two known colours: the byte is the mask of the second. Stops
// before the first step that holds any other colour.
__attribute__((target("avx2"))) int TwoColoursAvx2(const uint8_t* P, uint8_t* D, int W,
                                                   uint32_t First, uint32_t Second) {
  const __m256i A = _mm256_set1_epi32(int(First)), B = _mm256_set1_epi32(int(Second));
  int X = 0;
  for (; X + 10 <= W; X += 8, P += 24) {
    const __m256i Pixels = EightPixels(P);
    const int IsA = SignMask(_mm256_cmpeq_epi32(Pixels, A));
    const int IsB = SignMask(_mm256_cmpeq_epi32(Pixels, B));
    if ((IsA | IsB) != 0xFF) break;
    *D++ = uint8_t(IsB);
  }
  return X;
}
#endif

// Complements the pixels of a 1-bit buffer; the padding stays clear.
void ComplementPixels(TRasterBitmap& Bitmap) {
  const int Whole = Bitmap.Width() / 8, Rest = Bitmap.Width() % 8;
  const uint8_t LastMask = uint8_t(0xFF00 >> Rest);
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    uint8_t* Row = Bitmap.Scanline(Y);
    for (int I = 0; I < Whole; ++I) Row[I] = uint8_t(~Row[I]);
    if (Rest) Row[Whole] ^= LastMask;
  }
  Bitmap.ReleaseFileRows();
}

// round((21 R + 71 G + 8 B) / 100), halves to even.
int RoundedLuminance(TBgr C) {
  const int Sum = 21 * C.R + 71 * C.G + 8 * C.B;
  const int Q = Sum / 100, Rest = Sum % 100;
  return Rest > 50 || (Rest == 50 && Q % 2) ? Q + 1 : Q;
}

// The colours met so far by the two-colour reduction: bit 0 for the first,
// bit 1 for the second.
class TTwoColours {
public:
  // False as soon as a third colour appears.
  bool Row(const uint8_t* P, int W, uint8_t* D, int RowLen) {
    TBitWriter Bits(D);
    int X = 0;
    while (X + 8 <= W) {
#if defined(__x86_64__)
      if (FCount == 2 && HasAvx2()) {
        const int Done = TwoColoursAvx2(P, Bits.Next(), W - X, FPackedA, FPackedB);
        Bits.Skip(Done / 8);
        X += Done;
        P += 3 * size_t(Done);
        if (X + 8 > W) break;
      }
#endif
      // Runs of one known colour fill whole bytes at once.
      if (X + 32 <= W && FCount >= 1 && SameRun<96>(P, FRunA)) {
        for (int K = 0; K < 4; ++K) Bits.PutByte(0x00);
        X += 32;
        P += 96;
        continue;
      }
      if (FCount >= 1 && SameRun<24>(P, FRunA))
        Bits.PutByte(0x00);
      else if (FCount == 2 && SameRun<24>(P, FRunB))
        Bits.PutByte(0xFF);
      else
        for (int K = 0; K < 8; ++K)
          if (!PutPixel(P + 3 * K, Bits)) return false;
      X += 8;
      P += 24;
    }
    for (; X < W; ++X, P += 3)
      if (!PutPixel(P, Bits)) return false;
    Bits.Finish(RowLen);
    return true;
  }
  int Count() const {
    return FCount;
  }
  TBgr First() const {
    return Colour(FRunA);
  }
  TBgr Second() const {
    return Colour(FRunB);
  }

private:
  static TBgr Colour(const uint8_t* Run) {
    return TBgr{Run[0], Run[1], Run[2]};
  }
  // Word-wise, so that the comparison stays inline in the loop.
  template <size_t Bytes> static bool SameRun(const uint8_t* P, const uint8_t* Run) {
    uint64_t Diff = 0;
    for (size_t I = 0; I < Bytes; I += 8) {
      uint64_t A, B;
      std::memcpy(&A, P + I, 8);
      std::memcpy(&B, Run + I, 8);
      Diff |= A ^ B;
    }
    return Diff == 0;
  }
  static bool Same(const uint8_t* P, const uint8_t* Run) {
    return P[0] == Run[0] && P[1] == Run[1] && P[2] == Run[2];
  }
  static void SetRun(uint8_t* Run, const uint8_t* P) {
    for (int K = 0; K < 32; ++K) std::memcpy(Run + 3 * K, P, 3);
  }
  bool PutPixel(const uint8_t* P, TBitWriter& Bits) {
    if (FCount >= 1 && Same(P, FRunA)) {
      Bits.Put(false);
      return true;
    }
    if (FCount == 2 && Same(P, FRunB)) {
      Bits.Put(true);
      return true;
    }
    if (FCount == 2) return false;
    SetRun(FCount == 0 ? FRunA : FRunB, P);
    (FCount == 0 ? FPackedA : FPackedB) = uint32_t(P[0] | P[1] << 8 | P[2] << 16);
    Bits.Put(FCount++ == 1);
    return true;
  }

  // The colours repeated over 32 pixels, for whole-run comparisons.
  uint8_t FRunA[96] = {};
  uint8_t FRunB[96] = {};
  uint32_t FPackedA = 0, FPackedB = 0; // blue in the low byte
  int FCount = 0;
};

} // namespace

std::unique_ptr<TRasterBitmap> ReduceToTwoColours(const TRasterBitmap& Source, TBgr& Dark,
                                                  TBgr& Light) {
  const int W = Source.Width(), H = Source.Height();
  if (W <= 0 || H <= 0 || !Source.HasPixels()) return nullptr;
  auto Result = std::make_unique<TRasterBitmap>();
  Result->Allocate(W, H, pf1bw);
  const bool Direct = Source.PixelFormat() == pf24bgr;
  std::vector<uint8_t> Scratch(Direct ? 0 : size_t(W) * 3);
  TTwoColours Colours;
  for (int Y = 0; Y < H; ++Y) {
    const uint8_t* Row = Source.Scanline(Y);
    if (!Direct) {
      RowToBgr(Source, Row, Scratch.data());
      Row = Scratch.data();
    }
    // A third colour settles the answer: the rest of the page cannot matter.
    if (!Colours.Row(Row, W, Result->Scanline(Y), Result->RowLen())) return nullptr;
  }
  if (Colours.Count() != 2) return nullptr;
  Dark = Colours.First();
  Light = Colours.Second();
  if (RoundedLuminance(Light) < RoundedLuminance(Dark)) {
    ComplementPixels(*Result);
    std::swap(Dark, Light);
  }
  return Result;
}

const TRasterBitmap& TwoColourRaster(const TRasterBitmap& Bitmap, TBgr& Dark, TBgr& Light,
                                     std::unique_ptr<TRasterBitmap>& Copy) {
  if (Bitmap.PixelFormat() != pf1bw && (Copy = ReduceToTwoColours(Bitmap, Dark, Light)))
    return *Copy;
  Dark = TBgr{0, 0, 0};
  Light = TBgr{255, 255, 255};
  return InPixelFormat(Bitmap, pf1bw, Copy);
}

} // namespace vellora
