// The two rules that make a page 1-bit: the threshold at the page's mean
// luminance and the ordered dither.

#include "raster/ConversionsInternal.h"

#include <vector>

namespace vellora::conversion {

namespace {

// Holds 0 to 63 once each, so a flat grey of level 32 (of 64) turns 32 pixels of an 8 x 8 tile
// white. The dither rows index it by column first, then by row.
constexpr uint8_t Bayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                 {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                 {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                 {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// The 8-bit grey of a grey source's row, as the 1-bit rules read it.
template <TPixelFormat F> void GreyRowToL8(const uint8_t* S, uint8_t* D, int W) {
  for (int X = 0; X < W; ++X) D[X] = TGrey<F>::Byte(S, X);
}

#if defined(__x86_64__)
// Per-channel sums of 32 pixels at a time: the 96 bytes are three vectors
// whose bytes cycle through the channels in a fixed phase each.
struct TChannelMasks {
  // A byte's channel is its offset in the 96-byte group modulo 3: vector 1 starts at offset 32,
  // and 32 % 3 = 2, so its first byte is red. The aligned loads in SumBgrAvx2 need the alignment.
  alignas(32) uint8_t Of[3][3][32]; // vector, channel, byte
  constexpr TChannelMasks() : Of{} {
    for (int V = 0; V < 3; ++V)
      for (int C = 0; C < 3; ++C)
        for (int K = 0; K < 32; ++K) Of[V][C][K] = (32 * V + K) % 3 == C ? 0xFF : 0;
  }
};
constexpr TChannelMasks ChannelMasks;

// Blanks the other two channels with a mask, then lets the absolute difference from zero add each
// run of eight bytes into a 64-bit lane. One such sum is at most 8 x 255 = 2040, so no int width
// can overflow a lane. Adds to Sum without clearing it and returns the pixels done.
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

// Steps stop while 4 bytes of pixels remain: EightPixels reads 28 for its 24.
__attribute__((target("avx2"))) int ThresholdBgrAvx2(const uint8_t* P, uint8_t* D, int W,
                                                     int Limit) {
  // The weights follow the byte order blue, green, red, 0 that EightPixels delivers. The 16-bit
  // pair sums reach at most 79 x 255 = 20145, so the signed multiply-add does not saturate; the
  // step with Ones joins both pairs into LumSum's value.
  const __m256i Weights = _mm256_set1_epi32(8 | 71 << 8 | 21 << 16);
  const __m256i Ones = _mm256_set1_epi16(1);
  // The compare used below is a strict greater-than, so testing against Limit - 1 gives sum >=
  // Limit.
  const __m256i Below = _mm256_set1_epi32(Limit - 1);
  int X = 0;
  // With W = 16 the first step runs, but the second would need 18 pixels, so the last eight are
  // left to the caller.
  for (; X + 10 <= W; X += 8, P += 24) {
    const __m256i Sums = _mm256_madd_epi16(_mm256_maddubs_epi16(EightPixels(P), Weights), Ones);
    *D++ = uint8_t(SignMask(_mm256_cmpgt_epi32(Sums, Below)));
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
  // An empty page gets mid grey, which also keeps zero out of both divisions below.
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
    // Truncating per row is part of the result: two rows two pixels wide with sums 201 and 203
    // give 100 and 101, and so 201 / 2 = 100, where 404 / 4 would give 101.
    for (int C = 0; C < 3; ++C) Total[C] += Sum[C] / uint64_t(W);
  }
  return TBgr{uint8_t(Total[0] / uint64_t(H)), uint8_t(Total[1] / uint64_t(H)),
              uint8_t(Total[2] / uint64_t(H))};
}

void ThresholdBgrRow(const uint8_t* P, uint8_t* D, int W, int RowLen, int T) {
  // With T = 128 the limit is 12800: a grey pixel of 128 sums to exactly that and turns white,
  // while 127 gives 12700 and turns black.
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
  // The writer starts after the whole bytes, so Finish gets the length left from there. With W =
  // 20, two bytes are whole, four pixels go into the third and the fourth is cleared.
  TBitWriter Bits(D + Whole);
  for (int X = Whole * 8; X < W; ++X, P += 3) Bits.Put(LumSum(P) >= Limit);
  Bits.Finish(RowLen - Whole);
}

void ThresholdL8Row(const uint8_t* L, uint8_t* D, int W, int RowLen, int T) {
  TBitWriter Bits(D);
  for (int X = 0; X < W; ++X) Bits.Put(L[X] >= T);
  Bits.Finish(RowLen);
}

// The 64-level luminance (21 R + 71 G + 8 B) / 400 exceeds M
// <=>  (21 R + 71 G + 8 B) >= 400 (M + 1).
void DitherBgrRow(const uint8_t* P, uint8_t* D, int W, int RowLen, int Y) {
  TBitWriter Bits(D);
  for (int X = 0; X < W; ++X, P += 3) Bits.Put(LumSum(P) >= 400 * (Bayer[X & 7][Y & 7] + 1));
  Bits.Finish(RowLen);
}

// Gives a grey the same result as DitherBgrRow: 128 / 4 = 32 exceeds 31, just as 12800 reaches 400
// x 32.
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

} // namespace

void ConvertToMono(TRasterBitmap& Old, TRasterBitmap& New, TMonoConversion Rule,
                   bool PlatformStore) {
  const int W = New.Width(), H = New.Height(), RowLen = New.RowLen();
  int T = 0;
  // The threshold depends on the whole page, so this pass over Old must end before the first row
  // is written.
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
  // The other formats are reduced to one grey row at a time. PlatformStore plays no part here; it
  // changes only the dither of 24-bit pages.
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

} // namespace vellora::conversion
