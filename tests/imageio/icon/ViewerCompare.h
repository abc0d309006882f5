#pragma once
// What a mainstream viewer shows for a file, and the command-line tool's
// conversion of it, for the suite tables of the icon and anymap readers.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "imageio/bmp/Bmp.h"
#include "raster/RasterBitmap.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace vellora::viewertest {

inline const std::filesystem::path TestData = VELLORA_TESTDATA_DIR;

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

inline std::filesystem::path TempFile(const std::string& Name) {
  return std::filesystem::temp_directory_path() /
         ("vellora-viewer-" + std::to_string(::getpid()) + "-" + Name);
}

// The viewer's pixels of File; for icons, of the image stored at Offset. Wide
// grey samples are brought to 8 bits as max-value scaling does (truncated).
inline bool ViewerPixels(const std::filesystem::path& File, uint32_t Offset, TShown& Out) {
  const auto Dump = TempFile("ref.rgba");
  const std::string Script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "if hasattr(im, 'ico'):\n"
      "    offsets = [e['offset'] for e in im.ico.entry]\n"
      "    im = im.ico.frame(offsets.index(int(sys.argv[3])))\n"
      "if im.mode.startswith('I'):\n"
      "    g = Image.new('L', im.size)\n"
      "    g.putdata([v * 255 // 65535 for v in im.getdata()])\n"
      "    im = g\n"
      "im = im.convert('RGBA')\n"
      "open(sys.argv[2], 'wb').write(b'%d %d\\n' % im.size + im.tobytes())\n";
  const std::string Command = std::string(ViewerPython) + " -c \"" + Script + "\" '" +
                              File.string() + "' '" + Dump.string() + "' " +
                              std::to_string(Offset) + " 2>/dev/null";
  const bool Ran = std::system(Command.c_str()) == 0;
  std::ifstream In(Dump, std::ios::binary);
  if (!Ran || !(In >> Out.Width >> Out.Height) || In.get() != '\n')
    return std::filesystem::remove(Dump), false;
  const std::vector<char> Rgba{std::istreambuf_iterator<char>(In), {}};
  std::filesystem::remove(Dump);
  if (Rgba.size() != size_t(Out.Width) * size_t(Out.Height) * 4) return false;
  Out.Pixels.clear();
  Out.Alpha.clear();
  for (size_t I = 0; I < Rgba.size(); I += 4) {
    Out.Pixels.push_back({uint8_t(Rgba[I + 2]), uint8_t(Rgba[I + 1]), uint8_t(Rgba[I])});
    Out.Alpha.push_back(uint8_t(Rgba[I + 3]));
  }
  return true;
}

inline TBgr PixelOf(const TRasterBitmap& B, int X, int Y) {
  const uint8_t* Row = B.Scanline(Y);
  if (B.PixelFormat() == pf1bw)
    return (Row[X / 8] >> (7 - X % 8) & 1) ? TBgr{255, 255, 255} : TBgr{0, 0, 0};
  return {Row[3 * X], Row[3 * X + 1], Row[3 * X + 2]};
}

// Runs the command-line tool's conversion of page Page of In to a BMP and reads that BMP
// back; empty (0 x 0) when either fails.
inline void ConvertedByCli(const std::filesystem::path& In, TRasterBitmap& Out, int Page = 1) {
  const auto Bmp = TempFile("out.bmp");
  const std::string Command = std::string("'") + VELLORA_CLI + "' convert '" + In.string() + "' '" +
                              Bmp.string() + "' --page " + std::to_string(Page) +
                              " >/dev/null 2>&1";
  if (std::system(Command.c_str()) != 0) return;
  {
    TFileStream Stream(Bmp.string(), TFileMode::Read);
    TIOParams Params;
    bool Aborted = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborted;
    ReadBmp(Stream, Out, Stream.Size(), Params, Progress, false);
  }
  std::filesystem::remove(Bmp);
}

// Pixels that differ where both sides show an opaque pixel; Opaque (when
// given) says where ours is.
inline int DifferingPixels(const TRasterBitmap& Ours, const TAlphaMask* Opaque,
                           const TShown& Shown) {
  int Differing = 0;
  for (int Y = 0; Y < Shown.Height; ++Y)
    for (int X = 0; X < Shown.Width; ++X) {
      const size_t I = size_t(Y) * size_t(Shown.Width) + size_t(X);
      if (Shown.Alpha[I] == 0 || (Opaque && Opaque->GetPixel(X, Y) == 0)) continue;
      const TBgr A = PixelOf(Ours, X, Y), B = Shown.Pixels[I];
      Differing += A.B != B.B || A.G != B.G || A.R != B.R;
    }
  return Differing;
}

} // namespace vellora::viewertest
