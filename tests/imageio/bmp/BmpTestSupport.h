/*
 * Turns a TBmpSpec into the bytes of a BMP file, runs ReadBmp over such bytes and looks up single
 * pixels of the result. MakeBmp does not check that the fields agree, so a spec can describe a
 * broken file as easily as a sound one.
 */
#pragma once
// Building small BMP files byte by byte and reading them back.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "imageio/bmp/Bmp.h"
#include "raster/RasterBitmap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vellora::bmptest {

inline void PutLe(std::vector<uint8_t>& Out, uint64_t Value, int Bytes) {
  for (int I = 0; I < Bytes; ++I) Out.push_back(uint8_t(Value >> (8 * I)));
}

inline uint32_t GetLe(const std::vector<uint8_t>& In, size_t At, int Bytes) {
  uint32_t V = 0;
  for (int I = 0; I < Bytes; ++I) V |= uint32_t(In.at(At + I)) << (8 * I);
  return V;
}

// The fields of a file to build; OffBits 0 means "right after the table".
struct TBmpSpec {
  uint32_t HeaderSize = 40;
  int32_t Width = 1;
  int32_t Height = 1;
  uint16_t BitCount = 24;
  uint32_t Compression = 0;
  int32_t PixelsPerMetre = 3780;
  // Independent of Table.size(), so header and table can be made to disagree.
  uint32_t ColoursUsed = 0;
  std::vector<TBgr> Table;
  std::vector<uint32_t> MasksAfterHeader;
  // Copied unchanged, so row padding and row order are up to the test.
  std::vector<uint8_t> Pixels;
  uint32_t OffBits = 0;
};

inline std::vector<uint8_t> MakeBmp(const TBmpSpec& S) {
  std::vector<uint8_t> Info;
  PutLe(Info, S.HeaderSize, 4);
  // The 12-byte header has 16-bit sizes and ends after the bit count.
  if (S.HeaderSize == 12) {
    PutLe(Info, uint32_t(S.Width), 2);
    PutLe(Info, uint32_t(S.Height), 2);
    PutLe(Info, 1, 2);
    PutLe(Info, S.BitCount, 2);
  } else {
    PutLe(Info, uint32_t(S.Width), 4);
    PutLe(Info, uint32_t(S.Height), 4);
    PutLe(Info, 1, 2);
    PutLe(Info, S.BitCount, 2);
    PutLe(Info, S.Compression, 4);
    PutLe(Info, S.Pixels.size(), 4);
    PutLe(Info, uint32_t(S.PixelsPerMetre), 4);
    PutLe(Info, uint32_t(S.PixelsPerMetre), 4);
    PutLe(Info, S.ColoursUsed, 4);
    PutLe(Info, 0, 4);
    // The fields above fill 40 bytes; longer headers are extended with zeros.
    Info.resize(S.HeaderSize);
  }
  for (uint32_t Mask : S.MasksAfterHeader) PutLe(Info, Mask, 4);
  for (const TBgr& C : S.Table) {
    Info.insert(Info.end(), {C.B, C.G, C.R});
    if (S.HeaderSize != 12) Info.push_back(0);
  }
  // The default 24-bit spec without a table gives 14 + 40 = 54.
  const uint32_t OffBits = S.OffBits ? S.OffBits : uint32_t(14 + Info.size());
  std::vector<uint8_t> File{'B', 'M'};
  PutLe(File, OffBits + S.Pixels.size(), 4);
  PutLe(File, 0, 4);
  PutLe(File, OffBits, 4);
  File.insert(File.end(), Info.begin(), Info.end());
  File.resize(OffBits, 0);
  File.insert(File.end(), S.Pixels.begin(), S.Pixels.end());
  return File;
}

struct TReadResult {
  TRasterBitmap Bitmap;
  TIOParams Params;
  bool Aborted = false;
  std::string Reason;
};

// R.Bitmap is passed on as it is, so a test can place a raster there first.
inline void ReadInto(TReadResult& R, const std::vector<uint8_t>& File, bool ParamsOnly = false,
                     int64_t Budget = 0) {
  TMemoryStream Stream(File);
  TProgressRec Progress;
  Progress.Aborting = &R.Aborted;
  Progress.Reason = &R.Reason;
  ReadBmp(Stream, R.Bitmap, Budget, R.Params, Progress, ParamsOnly);
}

// Needs a raster with three bytes per pixel; X and Y are not checked.
inline TBgr PixelAt(const TRasterBitmap& B, int X, int Y) {
  const uint8_t* P = B.Scanline(Y) + 3 * X;
  return {P[0], P[1], P[2]};
}

inline bool BitAt(const TRasterBitmap& B, int X, int Y) {
  // The leftmost pixel is the top bit: X = 9 reads byte 1, shifted right by 6.
  return (B.Scanline(Y)[X / 8] >> (7 - X % 8)) & 1;
}

} // namespace vellora::bmptest
