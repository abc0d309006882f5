#pragma once
// What the conversion files share: the luminance sum, the sample forms of
// grey sources, the bit writer of 1-bit rows and the vector kernels' helpers.
// Used by Conversions.cpp, MonoConversion.cpp and TwoColours.cpp only.

#include "raster/Conversions.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vellora::conversion {

// 21 R + 71 G + 8 B: comparing it with 100 T decides L8 < T without a division.
inline int LumSum(const uint8_t* Bgr) {
  return 8 * Bgr[0] + 71 * Bgr[1] + 21 * Bgr[2];
}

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

#if defined(__x86_64__)
// The threshold rule's two passes and the two-colour scan read every byte of
// a colour page; with 256-bit registers they keep pace with memory. Each
// kernel does the whole steps it can and returns the pixels done; plain code
// does the rest, and all of it where the processor lacks these registers.

inline bool HasAvx2() {
  static const bool Has = __builtin_cpu_supports("avx2");
  return Has;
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

#endif

void ConvertToMono(TRasterBitmap& Old, TRasterBitmap& New, TMonoConversion Rule,
                   bool PlatformStore);

} // namespace vellora::conversion
