#include "raster/Conversions.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vellora {

namespace {

// 21 R + 71 G + 8 B: comparing it with 100 T decides L8 < T without a division.
inline int LumSum(const uint8_t* Bgr) {
  return 8 * Bgr[0] + 71 * Bgr[1] + 21 * Bgr[2];
}

constexpr uint8_t Bayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                 {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                 {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                 {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// trunc(V x Scale) kept to its low bits, as a byte or word store of the
// truncated value does; values with no integer (NaN, infinities) give 0.
inline int64_t TruncScaled(float V, double Scale) {
  const double T = double(V) * Scale;
  return T > -9.0e18 && T < 9.0e18 ? int64_t(T) : 0;
}
inline uint8_t FloatToByte(float V) {
  return uint8_t(TruncScaled(V, 255.0));
}
inline uint16_t FloatToWord(float V) {
  return uint16_t(TruncScaled(V, 65535.0));
}

inline float LoadFloat(const uint8_t* P) {
  float V;
  std::memcpy(&V, P, sizeof V);
  return V;
}
inline void StoreFloat(uint8_t* P, float V) {
  std::memcpy(P, &V, sizeof V);
}
inline uint16_t LoadWord(const uint8_t* P) {
  return uint16_t(P[0] | P[1] << 8);
}
inline void StoreWord(uint8_t* P, uint16_t V) {
  P[0] = uint8_t(V);
  P[1] = uint8_t(V >> 8);
}

inline uint8_t L8Of(const uint8_t* Bgr) {
  return uint8_t(LumSum(Bgr) / 100);
}
inline uint16_t L16Of(const uint8_t* Bgr) {
  return uint16_t((212 * 256 * Bgr[2] + 713 * 256 * Bgr[1] + 75 * 256 * Bgr[0]) / 1000);
}
inline float LfOf(const uint8_t* Bgr) {
  return float((0.2126 * Bgr[2] + 0.7152 * Bgr[1] + 0.0722 * Bgr[0]) / 255.0);
}

// The values a grey source gives each target: its 8-bit grey, 16-bit grey and float.
template <TPixelFormat F> struct TGrey;

template <> struct TGrey<pf1bw> {
  static bool Bit(const uint8_t* R, int X) { return R[X >> 3] & (0x80 >> (X & 7)); }
  static uint8_t Byte(const uint8_t* R, int X) { return Bit(R, X) ? 255 : 0; }
  static uint16_t Word(const uint8_t* R, int X) { return Bit(R, X) ? 65535 : 0; }
  static float Float(const uint8_t* R, int X) { return Bit(R, X) ? 1.0f : 0.0f; }
};
template <> struct TGrey<pf8gray> {
  static uint8_t Byte(const uint8_t* R, int X) { return R[X]; }
  static uint16_t Word(const uint8_t* R, int X) { return uint16_t(R[X] * 256); }
  static float Float(const uint8_t* R, int X) { return float(R[X]) / 255.0f; }
};
template <> struct TGrey<pf16gray> {
  static uint8_t Byte(const uint8_t* R, int X) { return R[2 * X + 1]; }
  static uint16_t Word(const uint8_t* R, int X) { return LoadWord(R + 2 * X); }
  static float Float(const uint8_t* R, int X) { return float(Word(R, X)) / 65535.0f; }
};
template <> struct TGrey<pf32f> {
  static uint8_t Byte(const uint8_t* R, int X) { return FloatToByte(LoadFloat(R + 4 * X)); }
  static uint16_t Word(const uint8_t* R, int X) { return FloatToWord(LoadFloat(R + 4 * X)); }
  static float Float(const uint8_t* R, int X) { return LoadFloat(R + 4 * X); }
};

template <TPixelFormat F> void GreyRowTo(TPixelFormat To, const uint8_t* S, uint8_t* D, int W) {
  using G = TGrey<F>;
  switch (To) {
  case pf8idx:
    if constexpr (F == pf1bw) {
      for (int X = 0; X < W; ++X) D[X] = G::Bit(S, X);
    } else {
      for (int X = 0; X < W; ++X) D[X] = G::Byte(S, X);
    }
    break;
  case pf8gray:
    for (int X = 0; X < W; ++X) D[X] = G::Byte(S, X);
    break;
  case pf16gray:
    for (int X = 0; X < W; ++X) StoreWord(D + 2 * X, G::Word(S, X));
    break;
  case pf24bgr:
    for (int X = 0; X < W; ++X, D += 3) D[0] = D[1] = D[2] = G::Byte(S, X);
    break;
  case pf32f:
    for (int X = 0; X < W; ++X) StoreFloat(D + 4 * X, G::Float(S, X));
    break;
  default:
    break;
  }
}

// The 8-bit grey of a grey source's row, as the 1-bit rules read it.
template <TPixelFormat F> void GreyRowToL8(const uint8_t* S, uint8_t* D, int W) {
  for (int X = 0; X < W; ++X) D[X] = TGrey<F>::Byte(S, X);
}

void ColourRowTo(TPixelFormat To, const uint8_t* Bgr, uint8_t* D, int W) {
  switch (To) {
  case pf8gray:
    for (int X = 0; X < W; ++X, Bgr += 3) D[X] = L8Of(Bgr);
    break;
  case pf16gray:
    for (int X = 0; X < W; ++X, Bgr += 3) StoreWord(D + 2 * X, L16Of(Bgr));
    break;
  case pf24bgr:
    std::memcpy(D, Bgr, size_t(W) * 3);
    break;
  case pf32f:
    for (int X = 0; X < W; ++X, Bgr += 3) StoreFloat(D + 4 * X, LfOf(Bgr));
    break;
  default:
    break;
  }
}

// Eight pixels of a 1-bit byte as 24 bytes of black or white.
struct TBitExpansion {
  uint8_t Bytes[256][24];
  constexpr TBitExpansion() : Bytes{} {
    for (int V = 0; V < 256; ++V)
      for (int I = 0; I < 24; ++I) Bytes[V][I] = (V & (0x80 >> (I / 3))) ? 255 : 0;
  }
};
constexpr TBitExpansion BitExpansion;

void BitRowToBgr(const uint8_t* S, uint8_t* D, int W) {
  const int Whole = W / 8;
  for (int I = 0; I < Whole; ++I, D += 24) std::memcpy(D, BitExpansion.Bytes[S[I]], 24);
  if (W % 8) std::memcpy(D, BitExpansion.Bytes[S[Whole]], size_t(W % 8) * 3);
}

// Bits are gathered most significant first; a partial last byte is shifted
// up and the row's padding cleared so files never carry stale bytes.
class TBitWriter {
public:
  explicit TBitWriter(uint8_t* Row) : FRow(Row), FOut(Row) {}
  void Put(bool White) {
    FByte = uint8_t(FByte << 1 | White);
    if (++FCount == 8) Flush();
  }
  void PutByte(uint8_t Byte) { *FOut++ = Byte; }
  // Where whole bytes written by someone else go, then skipping them.
  uint8_t* Next() const { return FOut; }
  void Skip(int Bytes) { FOut += Bytes; }
  void Finish(int RowLen) {
    if (FCount) {
      FByte = uint8_t(FByte << (8 - FCount));
      Flush();
    }
    std::memset(FOut, 0, size_t(RowLen - (FOut - FRow)));
  }

private:
  void Flush() {
    *FOut++ = FByte;
    FByte = 0;
    FCount = 0;
  }
  uint8_t* FRow;
  uint8_t* FOut;
  uint8_t FByte = 0;
  int FCount = 0;
};

void ClearPadding(uint8_t* Row, int Used, int RowLen) {
  std::memset(Row + Used, 0, size_t(RowLen - Used));
}

#if defined(__x86_64__)
// The threshold rule's two passes and the two-colour scan read every byte of
// a colour page; with 256-bit registers they keep pace with memory. Each
// kernel does the whole steps it can and returns the pixels done; plain code
// does the rest, and all of it where the processor lacks these registers.

bool HasAvx2() {
  static const bool Has = __builtin_cpu_supports("avx2");
  return Has;
}

// Per-channel sums of 32 pixels at a time: the 96 bytes are three vectors
// whose bytes cycle through the channels in a fixed phase each.
struct TChannelMasks {
  alignas(32) uint8_t Of[3][3][32]; // vector, channel, byte
  constexpr TChannelMasks() : Of{} {
    for (int V = 0; V < 3; ++V)
      for (int C = 0; C < 3; ++C)
        for (int K = 0; K < 32; ++K) Of[V][C][K] = (32 * V + K) % 3 == C ? 0xFF : 0;
  }
};
constexpr TChannelMasks ChannelMasks;

__attribute__((target("avx2"))) int SumBgrAvx2(const uint8_t* P, int W, uint64_t Sum[3]) {
  __m256i Masks[3][3];
  for (int V = 0; V < 3; ++V)
    for (int C = 0; C < 3; ++C)
      Masks[V][C] = _mm256_load_si256(reinterpret_cast<const __m256i*>(ChannelMasks.Of[V][C]));
  const __m256i Zero = _mm256_setzero_si256();
  __m256i Acc[3] = {Zero, Zero, Zero};
  int X = 0;
  for (; X + 32 <= W; X += 32, P += 96)
    for (int V = 0; V < 3; ++V) {
      const __m256i Bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + 32 * V));
      for (int C = 0; C < 3; ++C)
        Acc[C] =
            _mm256_add_epi64(Acc[C], _mm256_sad_epu8(_mm256_and_si256(Bytes, Masks[V][C]), Zero));
    }
  for (int C = 0; C < 3; ++C) {
    alignas(32) uint64_t Lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(Lanes), Acc[C]);
    Sum[C] += Lanes[0] + Lanes[1] + Lanes[2] + Lanes[3];
  }
  return X;
}

// Eight pixels in one register as (blue, green, red, 0) words: pixels 0..3
// in the upper half and 4..7 in the lower, each half in reverse order, so
// that a sign mask reads pixel 0 as its most significant bit. Reads 28 bytes.
__attribute__((target("avx2"))) inline __m256i EightPixels(const uint8_t* P) {
  const __m256i Order = _mm256_setr_epi8(9, 10, 11, -1, 6, 7, 8, -1, 3, 4, 5, -1, 0, 1, 2, -1, 9,
                                         10, 11, -1, 6, 7, 8, -1, 3, 4, 5, -1, 0, 1, 2, -1);
  const __m128i Low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 12));
  const __m128i High = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
  return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(Low), High, 1), Order);
}

__attribute__((target("avx2"))) inline int SignMask(__m256i Words) {
  return _mm256_movemask_ps(_mm256_castsi256_ps(Words));
}

// Steps stop while 4 bytes of pixels remain: EightPixels reads 28 for its 24.
__attribute__((target("avx2"))) int ThresholdBgrAvx2(const uint8_t* P, uint8_t* D, int W,
                                                     int Limit) {
  const __m256i Weights = _mm256_set1_epi32(8 | 71 << 8 | 21 << 16);
  const __m256i Ones = _mm256_set1_epi16(1);
  const __m256i Below = _mm256_set1_epi32(Limit - 1);
  int X = 0;
  for (; X + 10 <= W; X += 8, P += 24) {
    const __m256i Sums = _mm256_madd_epi16(_mm256_maddubs_epi16(EightPixels(P), Weights), Ones);
    *D++ = uint8_t(SignMask(_mm256_cmpgt_epi32(Sums, Below)));
  }
  return X;
}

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

void SumBgrRow(const uint8_t* P, int W, uint64_t Sum[3]) {
  int X = 0;
#if defined(__x86_64__)
  if (HasAvx2()) X = SumBgrAvx2(P, W, Sum);
#endif
  uint64_t B = 0, G = 0, R = 0;
  for (P += 3 * size_t(X); X < W; ++X, P += 3) {
    B += P[0];
    G += P[1];
    R += P[2];
  }
  Sum[0] += B;
  Sum[1] += G;
  Sum[2] += R;
}

// The mean colour of the threshold rule: integer row means, summed, divided
// by the row count.
TBgr MeanColour(TRasterBitmap& Source) {
  const int W = Source.Width(), H = Source.Height();
  if (W <= 0 || H <= 0 || !Source.HasPixels()) return TBgr{128, 128, 128};
  const bool Direct = Source.PixelFormat() == pf24bgr;
  std::vector<uint8_t> Scratch(Direct ? 0 : size_t(W) * 3);
  uint64_t Total[3] = {0, 0, 0};
  for (int Y = 0; Y < H; ++Y) {
    const uint8_t* Row = Source.Scanline(Y);
    if (!Direct) {
      RowToBgr(Source, Row, Scratch.data());
      Row = Scratch.data();
    }
    uint64_t Sum[3] = {0, 0, 0};
    SumBgrRow(Row, W, Sum);
    for (int C = 0; C < 3; ++C) Total[C] += Sum[C] / uint64_t(W);
  }
  return TBgr{uint8_t(Total[0] / uint64_t(H)), uint8_t(Total[1] / uint64_t(H)),
              uint8_t(Total[2] / uint64_t(H))};
}

void ThresholdBgrRow(const uint8_t* P, uint8_t* D, int W, int RowLen, int T) {
  const int Limit = 100 * T;
  const int Whole = W / 8;
  int Done = 0;
#if defined(__x86_64__)
  if (HasAvx2()) Done = ThresholdBgrAvx2(P, D, W, Limit) / 8;
#endif
  P += 24 * size_t(Done);
  for (int I = Done; I < Whole; ++I, P += 24) {
    uint8_t Byte = 0;
    for (int K = 0; K < 8; ++K) Byte = uint8_t(Byte << 1 | (LumSum(P + 3 * K) >= Limit));
    D[I] = Byte;
  }
  TBitWriter Bits(D + Whole);
  for (int X = Whole * 8; X < W; ++X, P += 3) Bits.Put(LumSum(P) >= Limit);
  Bits.Finish(RowLen - Whole);
}

void ThresholdL8Row(const uint8_t* L, uint8_t* D, int W, int RowLen, int T) {
  TBitWriter Bits(D);
  for (int X = 0; X < W; ++X) Bits.Put(L[X] >= T);
  Bits.Finish(RowLen);
}

// L64 > M  <=>  (21 R + 71 G + 8 B) >= 400 (M + 1).
void DitherBgrRow(const uint8_t* P, uint8_t* D, int W, int RowLen, int Y) {
  TBitWriter Bits(D);
  for (int X = 0; X < W; ++X, P += 3) Bits.Put(LumSum(P) >= 400 * (Bayer[X & 7][Y & 7] + 1));
  Bits.Finish(RowLen);
}

void DitherL8Row(const uint8_t* L, uint8_t* D, int W, int RowLen, int Y) {
  TBitWriter Bits(D);
  for (int X = 0; X < W; ++X) Bits.Put(L[X] / 4 > Bayer[X & 7][Y & 7]);
  Bits.Finish(RowLen);
}

// The platform store's own dither keeps only near-white pixels white.
void NearWhiteBgrRow(const uint8_t* P, uint8_t* D, int W, int RowLen) {
  TBitWriter Bits(D);
  for (int X = 0; X < W; ++X, P += 3) Bits.Put(P[0] >= 251 && P[1] >= 251 && P[2] >= 251);
  Bits.Finish(RowLen);
}

void L8RowOf(const TRasterBitmap& Source, const uint8_t* S, uint8_t* D) {
  const int W = Source.Width();
  switch (Source.PixelFormat()) {
  case pf1bw:
    GreyRowToL8<pf1bw>(S, D, W);
    break;
  case pf8idx: {
    const TBgr* Pal = Source.Palette();
    for (int X = 0; X < W; ++X) {
      const TBgr& C = Pal[S[X]];
      D[X] = uint8_t(L8(C.R, C.G, C.B));
    }
    break;
  }
  case pf8gray:
    GreyRowToL8<pf8gray>(S, D, W);
    break;
  case pf16gray:
    GreyRowToL8<pf16gray>(S, D, W);
    break;
  case pf32f:
    GreyRowToL8<pf32f>(S, D, W);
    break;
  default:
    std::memset(D, 0, size_t(W));
    break;
  }
}

void ConvertToMono(TRasterBitmap& Old, TRasterBitmap& New, TMonoConversion Rule,
                   bool PlatformStore) {
  const int W = New.Width(), H = New.Height(), RowLen = New.RowLen();
  int T = 0;
  if (Rule == mcThreshold) {
    const TBgr Mean = MeanColour(Old);
    T = L8(Mean.R, Mean.G, Mean.B);
  }
  if (Old.PixelFormat() == pf24bgr) {
    for (int Y = 0; Y < H; ++Y) {
      const uint8_t* S = Old.Scanline(Y);
      uint8_t* D = New.Scanline(Y);
      if (Rule == mcThreshold)
        ThresholdBgrRow(S, D, W, RowLen, T);
      else if (PlatformStore)
        NearWhiteBgrRow(S, D, W, RowLen);
      else
        DitherBgrRow(S, D, W, RowLen, Y);
    }
    return;
  }
  std::vector<uint8_t> Grey(static_cast<size_t>(W));
  for (int Y = 0; Y < H; ++Y) {
    L8RowOf(Old, Old.Scanline(Y), Grey.data());
    uint8_t* D = New.Scanline(Y);
    if (Rule == mcThreshold)
      ThresholdL8Row(Grey.data(), D, W, RowLen, T);
    else
      DitherL8Row(Grey.data(), D, W, RowLen, Y);
  }
}

void SetGreyRamp(TBgr* Palette) {
  for (int I = 0; I < 256; ++I) Palette[I] = TBgr{uint8_t(I), uint8_t(I), uint8_t(I)};
}

void ConvertToIndexed(TRasterBitmap& Old, TRasterBitmap& New) {
  const int W = New.Width(), H = New.Height();
  TBgr* Pal = New.Palette();
  std::fill(Pal, Pal + 256, TBgr{});
  if (Old.PixelFormat() == pf24bgr) {
    const TColorQuantizer Quantizer(Old, Pal, 256, -1);
    for (int Y = 0; Y < H; ++Y) {
      const uint8_t* S = Old.Scanline(Y);
      uint8_t* D = New.Scanline(Y);
      for (int X = 0; X < W; ++X, S += 3)
        D[X] = uint8_t(Quantizer.ColorIndex(TBgr{S[0], S[1], S[2]}));
      ClearPadding(D, W, New.RowLen());
    }
    return;
  }
  if (Old.PixelFormat() == pf1bw)
    Pal[1] = TBgr{255, 255, 255};
  else
    SetGreyRamp(Pal);
  for (int Y = 0; Y < H; ++Y) {
    uint8_t* D = New.Scanline(Y);
    switch (Old.PixelFormat()) {
    case pf1bw:
      GreyRowTo<pf1bw>(pf8idx, Old.Scanline(Y), D, W);
      break;
    case pf8gray:
      GreyRowTo<pf8gray>(pf8idx, Old.Scanline(Y), D, W);
      break;
    case pf16gray:
      GreyRowTo<pf16gray>(pf8idx, Old.Scanline(Y), D, W);
      break;
    case pf32f:
      GreyRowTo<pf32f>(pf8idx, Old.Scanline(Y), D, W);
      break;
    default:
      break;
    }
    ClearPadding(D, W, New.RowLen());
  }
}

// Every other pair: one row at a time, grey sources directly, palette
// sources through their colours.
void ConvertRows(TRasterBitmap& Old, TRasterBitmap& New) {
  const int W = New.Width(), H = New.Height(), RowLen = New.RowLen();
  const TPixelFormat From = Old.PixelFormat(), To = New.PixelFormat();
  // 64 bits: the bits of a row pass 2^31 well before its bytes do.
  const int Used = int((int64_t(W) * New.BitCount() + 7) / 8);
  std::vector<uint8_t> Bgr(From == pf8idx ? size_t(W) * 3 : 0);
  for (int Y = 0; Y < H; ++Y) {
    const uint8_t* S = Old.Scanline(Y);
    uint8_t* D = New.Scanline(Y);
    if (From == To) {
      std::memcpy(D, S, size_t(RowLen));
      continue;
    }
    switch (From) {
    case pf1bw:
      if (To == pf24bgr)
        BitRowToBgr(S, D, W);
      else
        GreyRowTo<pf1bw>(To, S, D, W);
      break;
    case pf8idx:
      RowToBgr(Old, S, Bgr.data());
      ColourRowTo(To, Bgr.data(), D, W);
      break;
    case pf8gray:
      GreyRowTo<pf8gray>(To, S, D, W);
      break;
    case pf16gray:
      GreyRowTo<pf16gray>(To, S, D, W);
      break;
    case pf24bgr:
      ColourRowTo(To, S, D, W);
      break;
    case pf32f:
      GreyRowTo<pf32f>(To, S, D, W);
      break;
    default:
      break;
    }
    ClearPadding(D, Used, RowLen);
  }
}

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

void RowToBgr(const TRasterBitmap& Source, const uint8_t* Row, uint8_t* Bgr) {
  const int W = Source.Width();
  switch (Source.PixelFormat()) {
  case pf1bw:
    BitRowToBgr(Row, Bgr, W);
    break;
  case pf8idx: {
    const TBgr* Pal = Source.Palette();
    for (int X = 0; X < W; ++X, Bgr += 3) {
      const TBgr& C = Pal[Row[X]];
      Bgr[0] = C.B;
      Bgr[1] = C.G;
      Bgr[2] = C.R;
    }
    break;
  }
  case pf8gray:
    GreyRowTo<pf8gray>(pf24bgr, Row, Bgr, W);
    break;
  case pf16gray:
    GreyRowTo<pf16gray>(pf24bgr, Row, Bgr, W);
    break;
  case pf24bgr:
    std::memcpy(Bgr, Row, size_t(W) * 3);
    break;
  case pf32f:
    GreyRowTo<pf32f>(pf24bgr, Row, Bgr, W);
    break;
  default:
    std::memset(Bgr, 0, size_t(W) * 3);
    break;
  }
}

void TRasterBitmap::ConvertPixelFormat(TPixelFormat NewFormat) {
  if (NewFormat == FPixelFormat || FPixelFormat > pf32f || NewFormat > pf32f) return;
  const TStoreLocation Where = FLocation;
  TRasterBitmap Old(FMemoryThreshold, Where);
  Old.TakeStoreFrom(*this);
  std::unique_ptr<TRasterBitmap> Alpha = std::move(FAlphaChannel);
  FLocation = Where;
  try {
    Allocate(Old.Width(), Old.Height(), NewFormat);
  } catch (...) {
    // A store that cannot exist in the new format must not cost the old pixels.
    TakeStoreFrom(Old);
    FAlphaChannel = std::move(Alpha);
    throw;
  }
  FAlphaChannel = std::move(Alpha);
  if (!Old.HasPixels() || !HasPixels()) return;
  {
    const TAccessScope ReadOld(Old, amRead);
    const TAccessScope WriteNew(*this, amWrite);
    if (FPixelFormat == pf1bw)
      ConvertToMono(Old, *this, FMonoConversion, Where == slPlatformBitmap);
    else if (FPixelFormat == pf8idx)
      ConvertToIndexed(Old, *this);
    else
      ConvertRows(Old, *this);
    ReleaseFileRows();
  }
}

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

const TRasterBitmap& InPixelFormat(const TRasterBitmap& Bitmap, TPixelFormat Format,
                                   std::unique_ptr<TRasterBitmap>& Copy) {
  if (Bitmap.PixelFormat() == Format) return Bitmap;
  Copy = std::make_unique<TRasterBitmap>();
  Copy->Assign(Bitmap);
  Copy->ConvertPixelFormat(Format);
  return *Copy;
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
