#pragma once
// What a mainstream viewer shows for a file, and the command-line tool's
// conversion of it, for the suite tables of the icon and anymap readers.

#include "imageio/bmp/Bmp.h"
#include "tests/imageio/ImageTestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vellora::viewertest {

using imagetest::LoadDump;
using imagetest::PixelOf;
using imagetest::TempFile;
using imagetest::TestData;
using imagetest::TShown;
using imagetest::ViewerAvailable;
using imagetest::ViewerPython;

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
  const bool Shown = std::system(Command.c_str()) == 0 && LoadDump(Dump, Out);
  std::filesystem::remove(Dump);
  return Shown;
}

// The command-line tool's conversion of page Page of In to Out; true when it succeeds.
inline bool CliConverts(const std::filesystem::path& In, const std::filesystem::path& Out,
                        int Page) {
  const std::string Command = std::string("'") + VELLORA_CLI + "' convert '" + In.string() + "' '" +
                              Out.string() + "' --page " + std::to_string(Page) +
                              " >/dev/null 2>&1";
  return std::system(Command.c_str()) == 0;
}

// What the command-line tool's info says of page Page of In, into Text; true
// when it succeeds.
inline bool CliInfo(const std::filesystem::path& In, int Page, std::string& Text) {
  const auto Said = TempFile("info.txt");
  const std::string Command = std::string("'") + VELLORA_CLI + "' info '" + In.string() +
                              "' --page " + std::to_string(Page) + " >'" + Said.string() + "' 2>&1";
  const bool Ran = std::system(Command.c_str()) == 0;
  std::ifstream Stream(Said);
  Text.assign(std::istreambuf_iterator<char>(Stream), {});
  std::filesystem::remove(Said);
  return Ran;
}

// Runs the command-line tool's conversion of page Page of In to a BMP and reads that BMP
// back; empty (0 x 0) when either fails.
inline void ConvertedByCli(const std::filesystem::path& In, TRasterBitmap& Out, int Page = 1) {
  const auto Bmp = TempFile("out.bmp");
  if (!CliConverts(In, Bmp, Page)) return;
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
