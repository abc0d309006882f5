#pragma once
// What the TIFF writer and multi-page tests share: pages to write, the read
// back through ReadTiff, and a plain walk over the directories written.

#include "imageio/IOParams.h"
#include "imageio/Stream.h"
#include "imageio/lzw/TiffLzw.h"
#include "imageio/tiff/TiffReader.h"
#include "raster/RasterBitmap.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace vellora::tifftest {

// Deterministic pixels with runs of varying length, like scanned text.
inline uint32_t NextRandom(uint32_t& Seed) {
  Seed = Seed * 1664525u + 1013904223u;
  return Seed >> 8;
}

inline std::unique_ptr<TRasterBitmap> MakeBitmap(int Width, int Height, TPixelFormat Format) {
  auto B = std::make_unique<TRasterBitmap>();
  B->Allocate(Width, Height, Format);
  for (int Y = 0; Y < Height; ++Y) std::fill_n(B->Scanline(Y), B->RowLen(), uint8_t(0));
  return B;
}

// Runs of black and white with lengths 1..Width.
inline std::unique_ptr<TRasterBitmap> MakeBilevel(int Width, int Height, uint32_t Seed = 7) {
  auto B = MakeBitmap(Width, Height, pf1bw);
  for (int Y = 0; Y < Height; ++Y) {
    uint8_t* Row = B->Scanline(Y);
    bool White = NextRandom(Seed) % 2;
    for (int X = 0; X < Width;) {
      const int Run = 1 + int(NextRandom(Seed) % uint32_t(Y % 3 == 0 ? 4 : Width));
      for (int I = 0; I < Run && X < Width; ++I, ++X)
        if (White) Row[X / 8] |= uint8_t(0x80 >> (X % 8));
      White = !White;
    }
  }
  return B;
}

// A colour page drawing each pixel from Colours.
inline std::unique_ptr<TRasterBitmap>
MakeColour(int Width, int Height, const std::vector<TBgr>& Colours, uint32_t Seed = 11) {
  auto B = MakeBitmap(Width, Height, pf24bgr);
  for (int Y = 0; Y < Height; ++Y) {
    uint8_t* Row = B->Scanline(Y);
    for (int X = 0; X < Width; ++X) {
      const TBgr C = Colours[NextRandom(Seed) % Colours.size()];
      Row[3 * X] = C.B;
      Row[3 * X + 1] = C.G;
      Row[3 * X + 2] = C.R;
    }
  }
  return B;
}

inline std::vector<TBgr> DistinctColours(int Count, bool Grey) {
  std::vector<TBgr> Colours;
  for (int I = 0; I < Count; ++I) {
    const uint8_t V = uint8_t(I * 255 / std::max(Count - 1, 1));
    Colours.push_back(Grey ? TBgr{V, V, V} : TBgr{V, uint8_t(255 - V), uint8_t(I * 37)});
  }
  return Colours;
}

// Every colour of a 24-bit page, spread over the whole cube.
inline std::unique_ptr<TRasterBitmap> MakeTrueColour(int Width, int Height, uint32_t Seed = 3) {
  auto B = MakeBitmap(Width, Height, pf24bgr);
  for (int Y = 0; Y < Height; ++Y) {
    uint8_t* Row = B->Scanline(Y);
    for (int I = 0; I < 3 * Width; ++I) Row[I] = uint8_t(NextRandom(Seed));
  }
  return B;
}

// The pixels of two buffers, ignoring the bytes after each row's last pixel.
inline bool SamePixels(const TRasterBitmap& A, const TRasterBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height() || A.PixelFormat() != B.PixelFormat())
    return false;
  for (int Y = 0; Y < A.Height(); ++Y) {
    const uint8_t* RowA = A.Scanline(Y);
    const uint8_t* RowB = B.Scanline(Y);
    if (A.PixelFormat() == pf1bw) {
      for (int X = 0; X < A.Width(); ++X)
        if (((RowA[X / 8] ^ RowB[X / 8]) & (0x80 >> (X % 8))) != 0) return false;
    } else if (!std::equal(RowA, RowA + A.Width() * BitsPerPixel(A.PixelFormat()) / 8, RowB)) {
      return false;
    }
  }
  return true;
}

struct TReadBack {
  std::unique_ptr<TRasterBitmap> Bitmap = std::make_unique<TRasterBitmap>();
  TIOParams Params;
  int Pages = 0;
  bool Aborted = false;
};

inline TReadBack ReadPage(const std::vector<uint8_t>& Bytes, int Page, int64_t Start = 0) {
  TReadBack Result;
  TMemoryStream Stream(Bytes);
  Stream.Seek(Start);
  Result.Params.TiffImageIndex = Page;
  Result.Params.TiffLzwDecompress = TiffLzwDecode;
  bool Aborting = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborting;
  std::unique_ptr<TAlphaMask> Mask;
  Result.Pages =
      ReadTiff(*Result.Bitmap, Stream, &Result.Params, Progress, false, Mask, true, false);
  Result.Aborted = Aborting;
  return Result;
}

// One directory entry as written.
struct TEntry {
  uint16_t Tag = 0, Type = 0;
  uint32_t Count = 0, Value = 0;
};

inline uint32_t U16At(const std::vector<uint8_t>& B, size_t At) {
  return At + 2 <= B.size() ? uint32_t(B[At] | B[At + 1] << 8) : 0;
}
inline uint32_t U32At(const std::vector<uint8_t>& B, size_t At) {
  return At + 4 <= B.size() ? U16At(B, At) | U16At(B, At + 2) << 16 : 0;
}

struct TIfd {
  uint32_t Offset = 0;
  std::vector<TEntry> Entries; // in file order
  uint32_t Next = 0;

  const TEntry* Find(uint16_t Tag) const {
    for (const TEntry& E : Entries)
      if (E.Tag == Tag) return &E;
    return nullptr;
  }
  bool Has(uint16_t Tag) const { return Find(Tag) != nullptr; }
  // Element I of a SHORT or LONG field.
  uint32_t Value(const std::vector<uint8_t>& Bytes, uint16_t Tag, uint32_t I = 0) const {
    const TEntry* E = Find(Tag);
    if (!E) return 0;
    const size_t Size = E->Type == 3 ? 2 : 4;
    if (E->Count * Size <= 4) return Size == 2 ? (E->Value >> (16 * I)) & 0xFFFF : E->Value;
    return Size == 2 ? U16At(Bytes, E->Value + 2 * I) : U32At(Bytes, E->Value + 4 * I);
  }
};

inline TIfd ReadIfd(const std::vector<uint8_t>& Bytes, uint32_t Offset) {
  TIfd Ifd;
  Ifd.Offset = Offset;
  const uint32_t Count = U16At(Bytes, Offset);
  for (uint32_t I = 0; I < Count; ++I) {
    const size_t At = Offset + 2 + 12 * size_t(I);
    Ifd.Entries.push_back({uint16_t(U16At(Bytes, At)), uint16_t(U16At(Bytes, At + 2)),
                           U32At(Bytes, At + 4), U32At(Bytes, At + 8)});
  }
  Ifd.Next = U32At(Bytes, Offset + 2 + 12 * size_t(Count));
  return Ifd;
}

// The directories of the chain from the header, at most 100.
inline std::vector<TIfd> Chain(const std::vector<uint8_t>& Bytes) {
  std::vector<TIfd> Result;
  uint32_t Offset = U32At(Bytes, 4);
  while (Offset != 0 && Offset < Bytes.size() && Result.size() < 100) {
    Result.push_back(ReadIfd(Bytes, Offset));
    Offset = Result.back().Next;
  }
  return Result;
}

// A program of libtiff-tools, or empty when it is not installed.
inline std::string ToolPath(const std::string& Name) {
  for (const char* Dir : {"/usr/bin/", "/usr/local/bin/"}) {
    const std::string Path = std::string(Dir) + Name;
    if (::access(Path.c_str(), X_OK) == 0) return Path;
  }
  return {};
}

} // namespace vellora::tifftest
