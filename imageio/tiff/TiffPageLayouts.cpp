// How the blocks of a page lie on it: strips of whole rows, tiles, and
// strips of one plane per sample.

#include "imageio/tiff/TiffPageInternal.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vellora::tiffpage {

void TPageDecoder::DecodeStrips() {
  const auto& Offsets = V.StripOffsets;
  FBlocks = Offsets.size();
  FProgress.Second = 100.0 / Offsets.size();
  SizeBuffers(V.ImageWidth);
  int64_t Y = 0;
  for (size_t I = 0; I < Offsets.size() && Y < V.ImageLength; ++I, Y += V.RowsPerStrip) {
    const auto Block = BlockAt(FIfd.Data, Offsets[I], CountAt(V.StripByteCounts, I));
    FBlock = I;
    if (Block.empty()) {
      if (Offsets[I] >= FIfd.Data.size()) BlockMissing(I);
    } else {
      const int Rows = int(std::min<int64_t>(V.RowsPerStrip, V.ImageLength - Y));
      DecodeBlock(Block, Rows, V.ImageWidth, int(Y), 0);
    }
    if (FProgress.Aborted()) return;
  }
}

void TPageDecoder::DecodeTiles(const std::vector<uint32_t>& Offsets,
                               const std::vector<uint32_t>& Counts) {
  FBlocks = Offsets.size();
  FProgress.Second = 100.0 / Offsets.size();
  SizeBuffers(V.TileWidth);
  int64_t X = 0, Y = 0;
  // Tiles beyond the last tile row are not read.
  for (size_t I = 0; I < Offsets.size() && Y < V.ImageLength; ++I) {
    const auto Block = BlockAt(FIfd.Data, Offsets[I], CountAt(Counts, I));
    FBlock = I;
    if (Block.empty()) {
      if (Offsets[I] >= FIfd.Data.size()) BlockMissing(I);
    } else {
      const int Rows = int(std::min<int64_t>(V.TileLength, V.ImageLength - Y));
      DecodeBlock(Block, Rows, V.TileWidth, int(Y), int(X));
    }
    if (FProgress.Aborted()) return;
    X += V.TileWidth;
    if (X >= V.ImageWidth) {
      X = 0;
      Y += V.TileLength;
    }
  }
}

void TPageDecoder::DecodeBlock(std::span<const uint8_t> Block, int Rows, int Width, int Y, int X) {
  if (IsJpeg(V.Compression)) {
    DecodeJpegBlock(Block, Rows, Width, Y, X);
    return;
  }
  TRowSource Source(Block, V.Compression == tcLzw ? V.LzwDecompress : nullptr, V.Compression,
                    Width);
  const int64_t Length = RowLength(Width, V.SamplesPerPixel);
  for (int K = 0; K < Rows; ++K) {
    const uint8_t* Row = Decompress(Source, Width, Length, FRow.data());
    if (!Row) {
      RowFailed(Y + K, -1, Source);
      return;
    }
    ConvertRow(PostProcess(Row, FRow.data(), Width, V.SamplesPerPixel), Width, Y + K, X);
    RowDone();
    if (FProgress.Aborted()) return;
  }
}

// Each sample has a plane of its own: the strip arrays hold the strips of the
// first plane, then those of the second, and so on. Rows of the planes are
// interleaved into one chunky row and converted like a chunky page's.
void TPageDecoder::DecodePlanarStrips() {
  const int S = V.SamplesPerPixel, Width = V.ImageWidth;
  const size_t PerPlane = V.StripOffsets.size() / size_t(S);
  const int64_t SampleBytes = V.BitsPerSample / 8, PlaneLength = SampleBytes * Width;
  FProgress.Second = 100.0 / double(PerPlane);
  SizeBuffers(Width);
  std::vector<std::vector<uint8_t>> Planes(size_t(S),
                                           std::vector<uint8_t>(size_t(PlaneLength) + 8));
  int64_t Y = 0;
  for (size_t I = 0; I < PerPlane && Y < V.ImageLength; ++I, Y += V.RowsPerStrip) {
    FBlock = I;
    std::vector<std::unique_ptr<TRowSource>> Sources;
    for (size_t Plane = 0; Plane < size_t(S); ++Plane) {
      const size_t Index = Plane * PerPlane + I;
      const auto Block =
          BlockAt(FIfd.Data, V.StripOffsets[Index], CountAt(V.StripByteCounts, Index));
      Sources.push_back(std::make_unique<TRowSource>(
          Block, V.Compression == tcLzw ? V.LzwDecompress : nullptr, V.Compression, Width));
    }
    const int Rows = int(std::min<int64_t>(V.RowsPerStrip, V.ImageLength - Y));
    for (int K = 0; K < Rows; ++K) {
      for (int Plane = 0; Plane < S; ++Plane) {
        uint8_t* Buffer = Planes[size_t(Plane)].data();
        const uint8_t* Row = Sources[size_t(Plane)]->Data.empty()
                                 ? nullptr
                                 : Decompress(*Sources[size_t(Plane)], Width, PlaneLength, Buffer);
        if (!Row) {
          RowFailed(int(Y) + K, Plane, *Sources[size_t(Plane)]);
          return;
        }
        Row = PostProcess(Row, Buffer, Width, 1);
        for (int64_t Px = 0; Px < Width; ++Px)
          std::memcpy(&FRow[size_t((Px * S + Plane) * SampleBytes)], Row + Px * SampleBytes,
                      size_t(SampleBytes));
      }
      ConvertRow(FRow.data(), Width, int(Y) + K, 0);
      RowDone();
      if (FProgress.Aborted()) return;
    }
  }
}

void TPageDecoder::ConvertRow(const uint8_t* Row, int Width, int Y, int X) {
  if (X == 0 && Width == V.ImageWidth) {
    ConvertInto(Row, Width, Y, X, FBitmap.Scanline(Y));
    return;
  }
  const size_t Bytes =
      FBitmap.PixelFormat() == pf1bw ? size_t((int64_t(Width) + 7) / 8) + 4 : size_t(Width) * 3 + 4;
  if (FTileRow.size() < Bytes) FTileRow.assign(Bytes, 0);
  ConvertInto(Row, Width, Y, X, FTileRow.data());
  PlaceRow(FTileRow.data(), Width, Y, X);
}

// Copies the part of a tile row that lies inside the page. The row keeps what
// the tiles to its left and right put there, so it is read before it is
// written even while the page is decoded write-only.
void TPageDecoder::PlaceRow(const uint8_t* Converted, int Width, int Y, int X) {
  const int Visible = std::min(Width, V.ImageWidth - X);
  if (Visible <= 0) return;
  const TAccessScope ReadWrite(FBitmap, amRead | amWrite);
  uint8_t* Dest = FBitmap.Scanline(Y);
  if (FBitmap.PixelFormat() == pf1bw)
    std::memcpy(Dest + X / 8, Converted, size_t(Visible + 7) / 8);
  else
    std::memcpy(Dest + size_t(X) * 3, Converted, size_t(Visible) * 3);
}

} // namespace vellora::tiffpage
