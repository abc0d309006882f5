/*
 * Turns a TPcxSpec into the bytes of a PCX file, runs the reader and the writer on memory streams,
 * and flattens the results for comparison. MakePcx feeds ReadInto, which leaves bitmap, parameters
 * and abort state in one TReadResult; Write goes the other way and returns the saved bytes. Pixels
 * and ViewerPixels both give rows from the top as blue-green-red, so a test can compare our raster
 * with the viewer's by ==. ViewerPixels starts a Python process and passes data through files in
 * the temporary directory, so tests ask ViewerAvailable first.
 */
#pragma once
// Building small PCX files byte by byte, reading them back, and the pixels a
// mainstream viewer shows for a file.

#include "imageio/pcx/Pcx.h"
#include "tests/imageio/ImageTestSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace vellora::pcxtest {

// The fields of a file to build; Width and Height give Xmax and Ymax.
struct TPcxSpec {
  uint8_t Manufacturer = 10;
  uint8_t Version = 5;
  // MakePcx copies Data unchanged whatever this says, so a test that sets 1 has to supply
  // run-length coded bytes itself.
  uint8_t Encoding = 0;
  uint8_t Bits = 8;
  uint16_t XMin = 0, YMin = 0;
  // The header holds inclusive corners: XMin 10 with Width 5 gives Xmax 14. A Width of 0 at XMin 0
  // wraps to Xmax 65535.
  int Width = 1, Height = 1;
  uint16_t DpiX = 300, DpiY = 300;
  std::vector<TBgr> HeaderPalette; // up to 16 entries
  uint8_t Planes = 1;
  // Not derived from Width, Bits or Planes. The default suits one 8-bit pixel: one byte, padded to
  // an even two.
  uint16_t BytesPerLine = 2;
  std::vector<uint8_t> Data;
  std::vector<TBgr> TrailingPalette; // written with its marker when not empty
};

inline std::vector<uint8_t> MakePcx(const TPcxSpec& S) {
  std::vector<uint8_t> File(128, 0);
  // Low byte first, and higher bits are dropped: 70000 is stored as 4464, bytes 0x70 0x11.
  auto Le16 = [&](size_t At, unsigned V) {
    File[At] = uint8_t(V);
    File[At + 1] = uint8_t(V >> 8);
  };
  File[0] = S.Manufacturer;
  File[1] = S.Version;
  File[2] = S.Encoding;
  File[3] = S.Bits;
  Le16(4, S.XMin);
  Le16(6, S.YMin);
  Le16(8, unsigned(S.XMin + S.Width - 1));
  Le16(10, unsigned(S.YMin + S.Height - 1));
  Le16(12, S.DpiX);
  Le16(14, S.DpiY);
  // The palette area ends at byte 63, so entries past the sixteenth are left out rather than run
  // into the fields behind it.
  for (size_t I = 0; I < S.HeaderPalette.size() && I < 16; ++I) {
    File[16 + 3 * I] = S.HeaderPalette[I].R;
    File[17 + 3 * I] = S.HeaderPalette[I].G;
    File[18 + 3 * I] = S.HeaderPalette[I].B;
  }
  File[65] = S.Planes;
  Le16(66, S.BytesPerLine);
  Le16(68, 1);
  File.insert(File.end(), S.Data.begin(), S.Data.end());
  if (!S.TrailingPalette.empty()) {
    // The marker and 256 three-byte entries make 769 bytes at the end of the file; a shorter
    // palette is filled up with default colours to keep that size.
    File.push_back(12);
    for (size_t I = 0; I < 256; ++I) {
      const TBgr C = I < S.TrailingPalette.size() ? S.TrailingPalette[I] : TBgr{};
      File.insert(File.end(), {C.R, C.G, C.B});
    }
  }
  return File;
}

using imagetest::TReadResult;
using imagetest::TWriteResult;
using imagetest::ViewerAvailable;
using imagetest::ViewerPython;

inline void ReadInto(TReadResult& R, const std::vector<uint8_t>& File, bool ParamsOnly = false) {
  TMemoryStream Stream(File);
  TProgressRec Progress = R.Progress();
  ReadPcx(Stream, R.Bitmap, int64_t(File.size()), R.Params, Progress, ParamsOnly);
}

// Tests pass a WriteLimit to make the stream fall short; the default -1 is what complete saves
// use.
inline TWriteResult Write(TRasterBitmap& Bitmap, TIOParams& Params, int64_t WriteLimit = -1) {
  return imagetest::WrittenInMemory(
      [&](TStream& Stream, TProgressRec& Progress) { WritePcx(Stream, Bitmap, Params, Progress); },
      WriteLimit);
}

// Valid for 24-bit rasters only, three bytes a pixel; 1-bit rasters go through BitAt.
inline TBgr PixelAt(const TRasterBitmap& B, int X, int Y) {
  const uint8_t* P = B.Scanline(Y) + 3 * X;
  return {P[0], P[1], P[2]};
}

// The leftmost pixel is the top bit: X = 9 reads byte 1 shifted right by 6.
inline bool BitAt(const TRasterBitmap& B, int X, int Y) {
  return (B.Scanline(Y)[X / 8] >> (7 - X % 8)) & 1;
}

// Every pixel as blue-green-red, 1-bit rasters as black and white.
inline std::vector<TBgr> Pixels(const TRasterBitmap& B) {
  std::vector<TBgr> Out;
  for (int Y = 0; Y < B.Height(); ++Y)
    for (int X = 0; X < B.Width(); ++X) {
      if (B.PixelFormat() == pf1bw)
        Out.push_back(BitAt(B, X, Y) ? TBgr{255, 255, 255} : TBgr{0, 0, 0});
      else
        Out.push_back(PixelAt(B, X, Y));
    }
  return Out;
}

// What the imaging library shows for File, as blue-green-red pixels; false
// when it cannot read the file.
inline bool ViewerPixels(const std::filesystem::path& File, int& Width, int& Height,
                         std::vector<TBgr>& Out) {
  // The process id keeps test processes running side by side from overwriting each other's dump;
  // calls within one process reuse the name.
  const auto Dump = std::filesystem::temp_directory_path() /
                    ("vellora-pcx-ref-" + std::to_string(::getpid()) + ".rgb");
  const std::string Command =
      std::string(ViewerPython) +
      " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert(\"RGB\"); "
      "open(sys.argv[2], \"wb\").write(b\"%d %d\\n\" % im.size + im.tobytes())' '" +
      File.string() + "' '" + Dump.string() + "' 2>/dev/null";
  const bool Ran = std::system(Command.c_str()) == 0;
  std::ifstream In(Dump, std::ios::binary);
  // The single get takes just the newline after the sizes. Skipping white space here would also
  // swallow leading pixel bytes such as 0x20. On failure Width and Height may already have
  // changed.
  if (!Ran || !(In >> Width >> Height) || In.get() != '\n')
    return std::filesystem::remove(Dump), false;
  const std::vector<char> Rgb{std::istreambuf_iterator<char>(In), {}};
  std::filesystem::remove(Dump);
  // Refuses a dump cut short, and ensures that the loop below can take whole triples. Out is still
  // untouched at this point.
  if (Rgb.size() != size_t(Width) * size_t(Height) * 3) return false;
  Out.clear();
  for (size_t I = 0; I < Rgb.size(); I += 3)
    Out.push_back({uint8_t(Rgb[I + 2]), uint8_t(Rgb[I + 1]), uint8_t(Rgb[I])});
  return true;
}

// The viewer opens files by path, so the bytes are saved first and removed again whether or not it
// could read them.
inline bool ViewerPixels(const std::vector<uint8_t>& Bytes, int& Width, int& Height,
                         std::vector<TBgr>& Out) {
  const auto File = std::filesystem::temp_directory_path() /
                    ("vellora-pcx-" + std::to_string(::getpid()) + ".pcx");
  imagetest::SaveBytes(File, Bytes);
  const bool Ok = ViewerPixels(File, Width, Height, Out);
  std::filesystem::remove(File);
  return Ok;
}

} // namespace vellora::pcxtest
