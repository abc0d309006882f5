#pragma once
// What the TIFF reader hands its page decoder: the selected directory and the
// tag values of the page. Shared by TiffReader.cpp and TiffPage.cpp only.

#include "imageio/IOParams.h"
#include "imageio/LzwHooks.h"
#include "imageio/Progress.h"
#include "raster/RasterBitmap.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vellora {

struct TTiffEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint32_t Value = 0;    // the value field as one number in the file's byte order
  uint32_t ValuePos = 0; // where the value field lies in the file (from the base)
};

// One directory: the file from its base position on, its byte order and the
// entries in file order. Offsets in entries are positions in Data.
struct TTiffIfd {
  std::span<const uint8_t> Data;
  bool LittleEndian = true;
  std::vector<TTiffEntry> Entries;

  const TTiffEntry* Find(uint16_t Tag) const;
};

// The tag values of the page being read.
struct TTIFFVars {
  int32_t ImageWidth = 0, ImageLength = 0;
  int32_t SamplesPerPixel = 1, BitsPerSample = 1;
  int32_t RowsPerStrip = 0;
  int32_t TileWidth = -1, TileLength = -1;
  uint16_t PhotometricInterpretation = 2, PlanarConfiguration = 1, Orientation = 1, Compression = 1;
  std::vector<uint32_t> StripOffsets, StripByteCounts, TileOffsets, TileByteCounts;
  std::vector<TBgr> ColorMap;
  int32_t ResolutionUnit = 2;
  double XResolution = 0, YResolution = 0;
  int32_t Predictor = 1;
  std::span<const uint8_t> JpegTables;
  int32_t T4Options = 0, T6Options = 0;
  int32_t FillOrder = 1;
  double XPosition = 0, YPosition = 0;
  std::string DocumentName, ImageDescription, PageName, Software;
  int32_t PageNumber[2] = {0, 0};
  int32_t JpegProc = 0, JpegInterchangeFormat = 0, JpegInterchangeFormatLength = 0;
  // Old-style tables per component, where the page has no interchange format.
  int32_t JpegRestartInterval = 0;
  std::vector<uint32_t> JpegQTables, JpegDcTables, JpegAcTables;
  int32_t YCbCrSubSampling[2] = {2, 2};
  TTiffLzwDecompress LzwDecompress = nullptr;
  bool LittleEndian = true;
  TIOParams* Params = nullptr;
  TAlphaMask* AlphaMask = nullptr;
  bool NoAlpha = false;
  int32_t ExtraSamples = 0;
};

// Decodes the strips or tiles of the page into Bitmap; failures set the
// progress record's abort flag.
void DecodeTiffPage(const TTiffIfd& Ifd, TTIFFVars& Vars, TRasterBitmap& Bitmap,
                    TProgressRec& Progress);

} // namespace vellora
