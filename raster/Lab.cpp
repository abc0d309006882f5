/*
 * Converts pixels between blue-green-red, CMYK and byte L*a*b*. ColorConvertHook starts out as
 * DefaultColorConvert, which picks a routine from the pair of kinds and runs it over Count pixels.
 * The way to Lab undoes the gamma and passes through XYZ; the way back rebuilds XYZ and applies a
 * square-root gamma.
 */
#include "raster/Conversions.h"

#include <algorithm>
#include <cmath>

namespace vellora {

namespace {

double Linear(uint8_t Byte) {
  const double C = Byte / 255.0;
  return (C <= 0.03928 ? C / 12.92 : std::pow((C + 0.055) / 1.055, 2.4)) * 100;
}

double LabF(double T) {
  return T > 0.008856 ? std::cbrt(T) : 7.787 * T + 16.0 / 116;
}

// -128 is never written: LabToBgr reads that byte as +128, which would turn
// the most saturated greens and blues into their opposites.
uint8_t SignedByte(double V) {
  return uint8_t(int8_t(std::clamp(std::trunc(V), -127.0, 127.0)));
}

// A signed a or b byte onto -100..100 (-128 reads as 128).
double LabAxis(uint8_t Byte) {
  int V = int8_t(Byte);
  if (V == -128) V = 128;
  return (V + 127) / 255.0 * 200 - 100;
}

// The ends are settled first: a negative value has no real root, and 1 would give 256, which wraps
// to 0 in a byte. In between, 0.25 gives 128.
uint8_t GammaByte(double V) {
  if (V <= 0) return 0;
  if (V >= 1) return 255;
  return uint8_t(std::sqrt(V) * 256);
}

// Higher bytes mean more light, K included: 200 with K = 128 gives 200 * 128 / 255 = 100.
void CmykToBgr(const uint8_t* S, uint8_t* D, int Count) {
  for (int I = 0; I < Count; ++I, S += 4, D += 3) {
    const int K = S[3];
    D[0] = uint8_t(S[2] * K / 255);
    D[1] = uint8_t(S[1] * K / 255);
    D[2] = uint8_t(S[0] * K / 255);
  }
}

void BgrToCmyk(const uint8_t* S, uint8_t* D, int Count) {
  for (int I = 0; I < Count; ++I, S += 3, D += 4) {
    const int B = S[0], G = S[1], R = S[2];
    // At least 1, so black does not divide by zero. R 100, G 50, B 0 gives 255, 127, 0 and K 100.
    const int Max = std::max({R, G, B, 1});
    D[0] = uint8_t(R * 255 / Max);
    D[1] = uint8_t(G * 255 / Max);
    D[2] = uint8_t(B * 255 / Max);
    D[3] = uint8_t(Max);
  }
}

} // namespace

void BgrToLab(const uint8_t* Bgr, uint8_t* Lab) {
  const double R = Linear(Bgr[2]), G = Linear(Bgr[1]), B = Linear(Bgr[0]);
  const double X = 0.4124 * R + 0.3576 * G + 0.1805 * B;
  const double Y = 0.2126 * R + 0.7152 * G + 0.0722 * B;
  const double Z = 0.0193 * R + 0.1192 * G + 0.9505 * B;
  const double FX = LabF(X), FY = LabF(Y), FZ = LabF(Z);
  Lab[0] = uint8_t(std::clamp(std::trunc((116 * FY - 16) / 550 * 255), 0.0, 255.0));
  Lab[1] = SignedByte((FX - FY) * 500 / 200 * 128);
  Lab[2] = SignedByte((FY - FZ) * 200 / 500 * 128);
}

void LabToBgr(const uint8_t* Lab, uint8_t* Bgr) {
  const double L = Lab[0] / 255.0 * 100, A = LabAxis(Lab[1]), B = LabAxis(Lab[2]);
  const double FY = (L + 16) / 116, FX = FY + A / 500, FZ = FY - B / 200;
  double X, Y, Z;
  // 7.9996 is 903.3 * 0.008856, where LabF changes from cube root to straight line. Below it that
  // line is inverted: 3893.5 is 500 * 7.787.
  if (L >= 7.9996) {
    X = FX * FX * FX;
    Y = FY * FY * FY;
    Z = FZ * FZ * FZ;
  } else {
    X = L / 903.3 + A / 3893.5;
    Y = L / 903.3;
    Z = L / 903.3 - B / 1557.4;
  }
  Bgr[2] = GammaByte(2.69 * X - 1.276 * Y - 0.414 * Z);
  Bgr[1] = GammaByte(-1.022 * X + 1.978 * Y + 0.044 * Z);
  Bgr[0] = GammaByte(0.061 * X - 0.224 * Y + 1.163 * Z);
}

// A pair without a branch, equal kinds included, leaves Dest untouched.
void DefaultColorConvert(const uint8_t* Source, int SourceKind, uint8_t* Dest, int Count,
                         int DestKind) {
  if (SourceKind == ckCmyk && DestKind == ckBgr)
    CmykToBgr(Source, Dest, Count);
  else if (SourceKind == ckBgr && DestKind == ckCmyk)
    BgrToCmyk(Source, Dest, Count);
  else if (SourceKind == ckLab && DestKind == ckBgr)
    for (int I = 0; I < Count; ++I) LabToBgr(Source + 3 * I, Dest + 3 * I);
  else if (SourceKind == ckBgr && DestKind == ckLab)
    for (int I = 0; I < Count; ++I) BgrToLab(Source + 3 * I, Dest + 3 * I);
}

TColorConvertHook ColorConvertHook = DefaultColorConvert;

} // namespace vellora
