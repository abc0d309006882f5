/*
 * Runs a whole file's bytes through ReadTiff from a memory stream and returns all that the read
 * produced, then judges the bitmap by a 64-bit hash or pixel by pixel against a parsed PNM image.
 * Both checks rely on one row layout: pf1bw packed from the high bit, otherwise three bytes per
 * pixel. LoadPnm converts to that layout, so ExpectSamePixels compares values directly.
 */
#pragma once
// Reading TIFF files in the reader tests: one call with the usual settings,
// pixel digests, and the PNM companions of the public suite.

#include "imageio/IOParams.h"
#include "imageio/Stream.h"
#include "imageio/tiff/TiffReader.h"
#include "raster/RasterBitmap.h"
#include "tests/imageio/ImageTestSupport.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace vellora::tifftest {

inline std::string SuitePath(const std::string& Name) {
  return std::string(VELLORA_TESTDATA_DIR) + "/libtiff/" + Name;
}

using imagetest::FileBytes;
using imagetest::SaveBytes;

struct TReadOptions {
  int Index = 0;
  bool ParamsOnly = false;
  bool NoAlpha = false;
  bool AdjustOrientation = false;
  bool AllowMissingSize = false;
  // Null hands the reader no LZW decoder; tests that read LZW files set it.
  TTiffLzwDecompress Lzw = nullptr;
  bool FileStore = false; // the page goes to a temporary file, as large pages do
};

struct TReadResult {
  int Pages = 0;
  bool Aborting = false;
  std::string Reason;
  std::unique_ptr<TRasterBitmap> Bitmap = std::make_unique<TRasterBitmap>();
  std::unique_ptr<TIOParams> Params = std::make_unique<TIOParams>();
  std::unique_ptr<TAlphaMask> Mask;
};

inline TReadResult ReadTiffBytes(const std::vector<uint8_t>& File, const TReadOptions& O = {}) {
  TReadResult R;
  R.Bitmap->SetLocation(slInMemory);
  if (O.FileStore) R.Bitmap->SetMemoryThreshold(1);
  R.Params->TiffImageIndex = O.Index;
  R.Params->TiffLzwDecompress = O.Lzw;
  R.Params->TiffAdjustOrientation = O.AdjustOrientation;
  TMemoryStream Stream(File);
  TProgressRec Progress;
  // Progress points into R, so the abort flag and reason outlive this local record.
  Progress.Aborting = &R.Aborting;
  Progress.Reason = &R.Reason;
  R.Pages = ReadTiff(*R.Bitmap, Stream, R.Params.get(), Progress, O.ParamsOnly, R.Mask, O.NoAlpha,
                     O.AllowMissingSize);
  return R;
}

// FNV-1a over the visible pixels: for pf1bw one bit per pixel, 1 = black,
// padding bits cleared; for pf24bgr the blue, green, red bytes.
inline uint64_t PixelDigest(const TRasterBitmap& B) {
  // Width and height are not hashed, so equal bytes in another shape give the same digest; a
  // bitmap without rows gives this start value.
  uint64_t Hash = 0xcbf29ce484222325ull;
  auto Add = [&Hash](uint8_t Byte) { Hash = (Hash ^ Byte) * 0x100000001b3ull; };
  for (int Y = 0; Y < B.Height(); ++Y) {
    const uint8_t* Row = B.Scanline(Y);
    if (B.PixelFormat() == pf1bw) {
      const int Bytes = (B.Width() + 7) / 8;
      for (int I = 0; I < Bytes; ++I) {
        uint8_t Black = uint8_t(~Row[I]);
        // Inverting sets white padding to 0 but black padding to 1, so the mask must follow. Width
        // 2453 has 307 bytes and 5 bits in the last, so 0xFF << 3 keeps 0xF8.
        if (I == Bytes - 1 && B.Width() % 8) Black &= uint8_t(0xFF << (8 - B.Width() % 8));
        Add(Black);
      }
    } else {
      for (int I = 0; I < B.Width() * 3; ++I) Add(Row[I]);
    }
  }
  return Hash;
}

// The leftmost pixel is the high bit: X = 10 is bit 5 of byte 1.
inline bool BitWhite(const TRasterBitmap& B, int X, int Y) {
  return B.Scanline(Y)[X / 8] >> (7 - X % 8) & 1;
}

inline TBgr PixelAt(const TRasterBitmap& B, int X, int Y) {
  const uint8_t* P = B.Scanline(Y) + 3 * X;
  return {P[0], P[1], P[2]};
}

// A PNM file (P4, P5 or P6, maxval up to 65535) as rows of pf1bw-style bits
// (1 = white) or blue-green-red bytes; 16-bit samples keep their high byte.
struct TPnm {
  int Width = 0, Height = 0;
  bool Bilevel = false;
  std::vector<std::vector<uint8_t>> Rows;
};

inline TPnm LoadPnm(const std::string& Path) {
  const auto Bytes = FileBytes(Path);
  size_t Pos = 0;
  // Stops on the whitespace after a word without consuming it. At the end of the data it returns
  // an empty string, on which std::stoi throws.
  auto Token = [&] {
    std::string T;
    while (Pos < Bytes.size()) {
      const char C = char(Bytes[Pos]);
      if (C == '#') {
        while (Pos < Bytes.size() && Bytes[Pos] != '\n') ++Pos;
      } else if (isspace(uint8_t(C))) {
        if (!T.empty()) break;
        ++Pos;
      } else {
        T += C;
        ++Pos;
      }
    }
    return T;
  };
  TPnm P;
  const std::string Magic = Token();
  P.Width = std::stoi(Token());
  P.Height = std::stoi(Token());
  P.Bilevel = Magic == "P4";
  const int MaxVal = P.Bilevel ? 1 : std::stoi(Token());
  // Skips just the one whitespace byte that ends the header; skipping more could swallow pixel
  // bytes that look like whitespace.
  ++Pos;
  const int Channels = Magic == "P6" ? 3 : 1;
  const int SampleBytes = MaxVal > 255 ? 2 : 1;
  for (int Y = 0; Y < P.Height; ++Y) {
    std::vector<uint8_t> Row;
    if (P.Bilevel) {
      const int Len = (P.Width + 7) / 8;
      // P4 stores 1 as black, hence the inversion; at() throws if the file is cut short.
      for (int I = 0; I < Len; ++I) Row.push_back(uint8_t(~Bytes.at(Pos++)));
    } else {
      for (int X = 0; X < P.Width; ++X) {
        uint8_t S[3];
        // 16-bit samples are big-endian, so the byte at Pos is the high one: 0x12 0x34 gives 0x12.
        for (int C = 0; C < Channels; ++C, Pos += SampleBytes) S[C] = Bytes.at(Pos);
        if (Channels == 1) S[1] = S[2] = S[0];
        Row.insert(Row.end(), {S[2], S[1], S[0]});
      }
    }
    P.Rows.push_back(std::move(Row));
  }
  return P;
}

// A failed ASSERT leaves only this function, not the calling test. The size checks come first
// because the loops index both images by P's dimensions.
inline void ExpectSamePixels(const TRasterBitmap& B, const TPnm& P) {
  ASSERT_EQ(B.Width(), P.Width);
  ASSERT_EQ(B.Height(), P.Height);
  ASSERT_EQ(B.PixelFormat(), P.Bilevel ? pf1bw : pf24bgr);
  for (int Y = 0; Y < P.Height; ++Y) {
    const uint8_t* Row = B.Scanline(Y);
    for (int X = 0; X < P.Width; ++X) {
      if (P.Bilevel) {
        const bool Expected = P.Rows[Y][X / 8] >> (7 - X % 8) & 1;
        ASSERT_EQ(bool(Row[X / 8] >> (7 - X % 8) & 1), Expected) << X << "," << Y;
      } else {
        for (int C = 0; C < 3; ++C)
          ASSERT_EQ(Row[3 * X + C], P.Rows[Y][3 * X + C]) << X << "," << Y << " c" << C;
      }
    }
  }
}

} // namespace vellora::tifftest
