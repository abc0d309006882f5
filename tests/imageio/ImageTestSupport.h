#pragma once
// What the tests of every image format share: a codec's outcome in memory,
// scratch files, and what the imaging library of the system's Python shows.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace vellora::imagetest {

inline const std::filesystem::path TestData = VELLORA_TESTDATA_DIR;

// A progress record whose failures land in Aborted and Reason.
inline TProgressRec ReportingTo(bool& Aborted, std::string& Reason) {
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  Progress.Reason = &Reason;
  return Progress;
}

struct TReadResult {
  TRasterBitmap Bitmap;
  TIOParams Params;
  std::unique_ptr<TAlphaMask> Mask;
  bool Aborted = false;
  std::string Reason;
  int Count = 0; // the images the file holds, for the readers that count them

  TProgressRec Progress() { return ReportingTo(Aborted, Reason); }
};

struct TWriteResult {
  std::vector<uint8_t> File;
  bool Aborted = false;
  std::string Reason;
};

// What Writer(Stream, Progress) leaves in memory that takes at most
// WriteLimit bytes (-1: no limit).
template <class TWriter> TWriteResult WrittenInMemory(TWriter&& Writer, int64_t WriteLimit = -1) {
  TWriteResult R;
  TMemoryStream Stream;
  Stream.SetWriteLimit(WriteLimit);
  TProgressRec Progress = ReportingTo(R.Aborted, R.Reason);
  Writer(Stream, Progress);
  R.File = Stream.Data();
  return R;
}

inline std::vector<uint8_t> FileBytes(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), {}};
}

inline void SaveBytes(const std::filesystem::path& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// A scratch path of this process, so that test programs run side by side
// never share one.
inline std::filesystem::path TempFile(const std::string& Name) {
  return std::filesystem::temp_directory_path() /
         ("vellora-test-" + std::to_string(::getpid()) + "-" + Name);
}

// The system's Python, where the imaging library is installed.
inline const char* ViewerPython = "/usr/bin/python3";

inline bool ViewerAvailable() {
  const std::string Probe = std::string(ViewerPython) + " -c 'import PIL' 2>/dev/null";
  return std::system(Probe.c_str()) == 0;
}

struct TShown {
  int Width = 0, Height = 0;
  std::vector<TBgr> Pixels;
  std::vector<uint8_t> Alpha;
};

// Reads the viewer's dump: "<width> <height>\n", then red, green, blue and
// alpha bytes per pixel.
inline bool LoadDump(const std::filesystem::path& Dump, TShown& Out) {
  std::ifstream In(Dump, std::ios::binary);
  if (!(In >> Out.Width >> Out.Height) || In.get() != '\n') return false;
  const std::vector<char> Rgba{std::istreambuf_iterator<char>(In), {}};
  if (Rgba.size() != size_t(Out.Width) * size_t(Out.Height) * 4) return false;
  Out.Pixels.clear();
  Out.Alpha.clear();
  for (size_t I = 0; I < Rgba.size(); I += 4) {
    Out.Pixels.push_back({uint8_t(Rgba[I + 2]), uint8_t(Rgba[I + 1]), uint8_t(Rgba[I])});
    Out.Alpha.push_back(uint8_t(Rgba[I + 3]));
  }
  return true;
}

// A pixel of a pf24bgr raster; of a pf1bw one, as black or white.
inline TBgr PixelOf(const TRasterBitmap& B, int X, int Y) {
  const uint8_t* Row = B.Scanline(Y);
  if (B.PixelFormat() == pf1bw)
    return (Row[X / 8] >> (7 - X % 8) & 1) ? TBgr{255, 255, 255} : TBgr{0, 0, 0};
  return {Row[3 * X], Row[3 * X + 1], Row[3 * X + 2]};
}

// The raster's pixels row by row as R, G, B bytes, as tools dump them.
inline std::vector<uint8_t> RgbOf(const TRasterBitmap& Bitmap) {
  std::vector<uint8_t> Rgb;
  for (int Y = 0; Y < Bitmap.Height(); ++Y)
    for (int X = 0; X < Bitmap.Width(); ++X) {
      const TBgr P = PixelOf(Bitmap, X, Y);
      Rgb.insert(Rgb.end(), {P.R, P.G, P.B});
    }
  return Rgb;
}

} // namespace vellora::imagetest
