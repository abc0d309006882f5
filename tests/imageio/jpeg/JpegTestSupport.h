#pragma once
// Reading and writing JPEG data in memory, files made by the imaging library
// and the JPEG command-line tools, and how far two renderings lie apart.

#include "imageio/jpeg/Jpeg.h"
#include "tests/imageio/icon/ViewerCompare.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vellora::jpegtest {

using imagetest::FileBytes;
using imagetest::SaveBytes;
using imagetest::TempFile;
using imagetest::TReadResult;
using imagetest::TShown;
using imagetest::TWriteResult;

struct TReadOptions {
  bool ParamsOnly = false;
  bool DataIsRgb = false;
  const std::vector<uint8_t>* Tables = nullptr;
  int64_t Budget = 0;
};

inline void ReadInto(TReadResult& R, const std::vector<uint8_t>& File,
                     const TReadOptions& Options = {}) {
  TMemoryStream Stream(File);
  TMemoryStream Tables(Options.Tables ? *Options.Tables : std::vector<uint8_t>{});
  TProgressRec Progress = R.Progress();
  ReadJpeg(Stream, Options.Tables ? &Tables : nullptr, R.Bitmap, Options.DataIsRgb,
           Options.ParamsOnly, Progress, R.Params, Options.Budget);
}

inline TWriteResult Write(TRasterBitmap& Bitmap, TIOParams& Params, int64_t WriteLimit = -1) {
  return imagetest::WrittenInMemory(
      [&](TStream& Stream, TProgressRec& Progress) { WriteJpeg(Stream, Bitmap, Params, Progress); },
      WriteLimit);
}

// A photo-like pf24bgr image: gradients, a hard edge and some texture, so
// that every colour channel and both chroma directions carry detail.
inline void FillPhoto(TRasterBitmap& Bitmap, int Width, int Height) {
  Bitmap.Allocate(Width, Height, pf24bgr);
  for (int Y = 0; Y < Height; ++Y) {
    uint8_t* Row = Bitmap.Scanline(Y);
    for (int X = 0; X < Width; ++X) {
      const int Edge = X > Width / 2 ? 60 : 0;
      Row[3 * X] = uint8_t(X * 255 / std::max(Width - 1, 1));
      Row[3 * X + 1] = uint8_t(Y * 255 / std::max(Height - 1, 1));
      Row[3 * X + 2] = uint8_t((X * 7 + Y * 13) % 64 + 128 - Edge);
    }
  }
}

// Runs Command with OUT replaced by a scratch file's name and returns what
// it wrote there (empty when it failed).
inline std::vector<uint8_t> Made(std::string Command) {
  const auto Out = TempFile("made.jpg");
  Command.replace(Command.find("OUT"), 3, "'" + Out.string() + "'");
  const bool Ran = std::system((Command + " 2>/dev/null").c_str()) == 0;
  std::vector<uint8_t> Bytes = Ran ? FileBytes(Out) : std::vector<uint8_t>{};
  std::filesystem::remove(Out);
  return Bytes;
}

// A JPEG the imaging library makes: Script builds `im` and may set `opts`.
inline std::vector<uint8_t> MadeByImagingLibrary(const std::string& Script) {
  return Made(std::string(viewertest::ViewerPython) + " -c \"import sys\nfrom PIL import Image\n" +
              "opts = {}\n" + Script + "\nim.save(sys.argv[1], 'JPEG', **opts)\" OUT");
}

inline bool ToolsAvailable() {
  return std::system("command -v djpeg >/dev/null 2>&1 && command -v cjpeg >/dev/null 2>&1") == 0;
}

// What the imaging library shows for Bytes; Decoder (a command with IN and
// OUT) may first turn them into a file it reads.
inline bool Shown(const std::vector<uint8_t>& Bytes, TShown& Out, const std::string& Decoder = "") {
  const auto In = TempFile("shown.jpg"), Decoded = TempFile("shown.ppm");
  SaveBytes(In, Bytes);
  std::string Command = Decoder;
  if (!Command.empty()) {
    Command.replace(Command.find("IN"), 2, "'" + In.string() + "'");
    Command.replace(Command.find("OUT"), 3, "'" + Decoded.string() + "'");
  }
  const bool Ok = (Command.empty() || std::system((Command + " 2>/dev/null").c_str()) == 0) &&
                  viewertest::ViewerPixels(Command.empty() ? In : Decoded, 0, Out);
  std::filesystem::remove(In);
  std::filesystem::remove(Decoded);
  return Ok;
}

// The largest difference of one channel of one pixel; 256 when the sizes differ.
inline int LargestDifference(const TRasterBitmap& Ours, const TShown& Shown) {
  if (Ours.Width() != Shown.Width || Ours.Height() != Shown.Height) return 256;
  int Largest = 0;
  for (int Y = 0; Y < Shown.Height; ++Y)
    for (int X = 0; X < Shown.Width; ++X) {
      const TBgr A = viewertest::PixelOf(Ours, X, Y);
      const TBgr B = Shown.Pixels[size_t(Y) * size_t(Shown.Width) + size_t(X)];
      Largest = std::max({Largest, std::abs(A.B - B.B), std::abs(A.G - B.G), std::abs(A.R - B.R)});
    }
  return Largest;
}

} // namespace vellora::jpegtest
