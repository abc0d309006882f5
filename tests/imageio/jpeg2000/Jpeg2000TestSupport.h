#pragma once
// Reading and writing JPEG 2000 in memory, and what other decoders show for a
// file: the imaging library of the system's Python and the library's own
// command-line decoder.

#include "imageio/jpeg2000/Jpeg2000.h"
#include "tests/imageio/ImageTestSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vellora::j2ktest {

using imagetest::FileBytes;
using imagetest::SaveBytes;
using imagetest::TempFile;
using imagetest::TReadResult;
using imagetest::TWriteResult;
using imagetest::ViewerAvailable;
using imagetest::ViewerPython;

inline void ReadInto(TReadResult& R, const std::vector<uint8_t>& File, bool ParamsOnly = false) {
  TMemoryStream Stream(File);
  TProgressRec Progress = R.Progress();
  ReadJpeg2000(Stream, R.Bitmap, int64_t(File.size()), R.Params, Progress, ParamsOnly, R.Mask);
}

inline TWriteResult Write(TRasterBitmap& Bitmap, TIOParams& Params, TJpeg2000Kind Kind,
                          int64_t WriteLimit = -1) {
  return imagetest::WrittenInMemory(
      [&](TStream& Stream, TProgressRec& Progress) {
        WriteJpeg2000(Stream, Bitmap, Params, Kind, Progress);
      },
      WriteLimit);
}

// Every pixel as red, green, blue bytes; 1-bit rasters as black and white.
inline std::vector<uint8_t> RgbBytes(const TRasterBitmap& B) {
  std::vector<uint8_t> Out;
  for (int Y = 0; Y < B.Height(); ++Y)
    for (int X = 0; X < B.Width(); ++X) {
      const TBgr C = B.GetPixelRGB(X, Y);
      Out.insert(Out.end(), {C.R, C.G, C.B});
    }
  return Out;
}

inline std::vector<uint8_t> MaskBytes(const TAlphaMask& Mask) {
  std::vector<uint8_t> Out;
  for (int Y = 0; Y < Mask.Height(); ++Y)
    for (int X = 0; X < Mask.Width(); ++X) Out.push_back(Mask.GetPixel(X, Y));
  return Out;
}

inline int LargestDifference(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
  if (A.size() != B.size()) return 256;
  int Most = 0;
  for (size_t I = 0; I < A.size(); ++I) Most = std::max(Most, std::abs(A[I] - B[I]));
  return Most;
}

// A decoder's picture: red, green, blue per pixel and the opacity bytes, if any.
struct TShown {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgb, Alpha;
};

inline bool ViewerPixels(const std::filesystem::path& File, TShown& Out) {
  const auto Script = std::filesystem::path(__FILE__).parent_path() / "ReferencePixels.py";
  const auto Dump = TempFile("ref.raw");
  const std::string Command = std::string(ViewerPython) + " '" + Script.string() + "' '" +
                              File.string() + "' '" + Dump.string() + "' 2>/dev/null";
  const bool Ran = std::system(Command.c_str()) == 0;
  std::ifstream In(Dump, std::ios::binary);
  int HasAlpha = 0;
  if (!Ran || !(In >> Out.Width >> Out.Height >> HasAlpha) || In.get() != '\n')
    return std::filesystem::remove(Dump), false;
  const std::vector<uint8_t> Bytes{std::istreambuf_iterator<char>(In), {}};
  std::filesystem::remove(Dump);
  const size_t Pixels = size_t(Out.Width) * size_t(Out.Height);
  if (Bytes.size() != Pixels * (HasAlpha ? 4 : 3)) return false;
  Out.Rgb.assign(Bytes.begin(), Bytes.begin() + std::ptrdiff_t(3 * Pixels));
  Out.Alpha.assign(Bytes.begin() + std::ptrdiff_t(3 * Pixels), Bytes.end());
  return true;
}

inline const char* ToolDecoder = "opj_decompress";

inline bool ToolAvailable() {
  const std::string Probe = std::string("command -v ") + ToolDecoder + " >/dev/null 2>&1";
  return std::system(Probe.c_str()) == 0;
}

// The next header field of an anymap, past comment lines.
inline bool AnymapField(std::istream& In, std::string& Field) {
  while (In >> Field && Field[0] == '#') std::getline(In, Field);
  return bool(In);
}

// Reads a binary PGM or PPM of 8 or 16 bits into red, green, blue bytes
// (the top 8 bits of deeper samples kept).
inline bool ReadAnymap(const std::filesystem::path& Path, TShown& Out) {
  std::ifstream In(Path, std::ios::binary);
  std::string Magic, Width, Height, Max;
  if (!AnymapField(In, Magic) || !AnymapField(In, Width) || !AnymapField(In, Height) ||
      !AnymapField(In, Max) || In.get() == EOF)
    return false;
  Out.Width = std::stoi(Width);
  Out.Height = std::stoi(Height);
  const int MaxVal = std::stoi(Max);
  const int Channels = Magic == "P6" ? 3 : Magic == "P5" ? 1 : 0;
  const int Bytes = MaxVal > 255 ? 2 : 1;
  int Bits = 0;
  while ((1 << Bits) - 1 < MaxVal) ++Bits;
  const std::vector<uint8_t> Data{std::istreambuf_iterator<char>(In), {}};
  const size_t Samples = size_t(Out.Width) * size_t(Out.Height) * size_t(Channels);
  if (!Channels || Data.size() != Samples * size_t(Bytes)) return false;
  Out.Rgb.clear();
  for (size_t I = 0; I < Samples; ++I) {
    const uint32_t V = Bytes == 2 ? uint32_t(Data[2 * I] << 8 | Data[2 * I + 1]) : Data[I];
    const uint8_t Top = uint8_t(V << (32 - Bits) >> 24);
    Out.Rgb.insert(Out.Rgb.end(), Channels == 1 ? 3 : 1, Top);
  }
  return true;
}

// What the library's decoder writes for File as PGM (one component) or PPM.
inline bool ToolPixels(const std::vector<uint8_t>& File, const std::string& Extension, bool Grey,
                       TShown& Out) {
  const auto In = TempFile("in" + Extension), Picture = TempFile(Grey ? "out.pgm" : "out.ppm");
  SaveBytes(In, File);
  const std::string Command = std::string(ToolDecoder) + " -quiet -i '" + In.string() + "' -o '" +
                              Picture.string() + "' >/dev/null 2>&1";
  const bool Ok = std::system(Command.c_str()) == 0 && ReadAnymap(Picture, Out);
  std::filesystem::remove(In);
  std::filesystem::remove(Picture);
  return Ok;
}

} // namespace vellora::j2ktest
