#pragma once
// Reading and writing PNG files in memory, building small files chunk by
// chunk, and what a mainstream viewer shows for a file.

#include "imageio/png/Png.h"
#include "tests/imageio/ImageTestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <zlib.h>

namespace vellora::pngtest {

using imagetest::LoadDump;
using imagetest::PixelOf;
using imagetest::TempFile;
using imagetest::TestData;
using imagetest::TReadResult;
using imagetest::TShown;
using imagetest::TWriteResult;
using imagetest::ViewerAvailable;
using imagetest::ViewerPython;

struct TReadOptions {
  bool ApplyBackground = false;
  bool ParamsOnly = false;
  int64_t Budget = 0;
};

inline void ReadInto(TReadResult& R, TStream& Stream, const TReadOptions& Options = {}) {
  TProgressRec Progress = R.Progress();
  ReadPng(Stream, R.Bitmap, Options.Budget, R.Params, Options.ApplyBackground, R.Mask, Progress,
          Options.ParamsOnly);
}

inline void ReadInto(TReadResult& R, const std::vector<uint8_t>& File,
                     const TReadOptions& Options = {}) {
  TMemoryStream Stream(File);
  ReadInto(R, Stream, Options);
}

inline TWriteResult Write(TRasterBitmap& Bitmap, TIOParams& Params, const TAlphaMask* Mask,
                          int64_t WriteLimit = -1) {
  return imagetest::WrittenInMemory(
      [&](TStream& Stream, TProgressRec& Progress) {
        WritePng(Stream, Bitmap, Params, Mask, Progress);
      },
      WriteLimit);
}

// A file built chunk by chunk: the signature, then each chunk with its length and CRC.
class TPngBuilder {
public:
  TPngBuilder() : FBytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10} {}

  TPngBuilder& Chunk(const char* Type, const std::vector<uint8_t>& Data) {
    Put32(uint32_t(Data.size()));
    const size_t Start = FBytes.size();
    FBytes.insert(FBytes.end(), Type, Type + 4);
    FBytes.insert(FBytes.end(), Data.begin(), Data.end());
    Put32(uint32_t(crc32(0, FBytes.data() + Start, uInt(FBytes.size() - Start))));
    return *this;
  }
  TPngBuilder& Header(uint32_t Width, uint32_t Height, uint8_t Depth, uint8_t ColourType,
                      uint8_t Interlace = 0) {
    std::vector<uint8_t> Data;
    Append32(Data, Width);
    Append32(Data, Height);
    Data.insert(Data.end(), {Depth, ColourType, 0, 0, Interlace});
    return Chunk("IHDR", Data);
  }
  // Rows already filtered (a filter byte before each).
  TPngBuilder& Rows(const std::vector<uint8_t>& Filtered) {
    return Chunk("IDAT", Deflate(Filtered));
  }
  TPngBuilder& End() { return Chunk("IEND", {}); }
  const std::vector<uint8_t>& Bytes() const { return FBytes; }

  static std::vector<uint8_t> Deflate(const std::vector<uint8_t>& Raw) {
    uLongf Size = compressBound(uLong(Raw.size()));
    std::vector<uint8_t> Out(Size);
    compress2(Out.data(), &Size, Raw.data(), uLong(Raw.size()), 9);
    Out.resize(Size);
    return Out;
  }
  static void Append32(std::vector<uint8_t>& Out, uint32_t V) {
    Out.insert(Out.end(), {uint8_t(V >> 24), uint8_t(V >> 16), uint8_t(V >> 8), uint8_t(V)});
  }

private:
  void Put32(uint32_t V) { Append32(FBytes, V); }
  std::vector<uint8_t> FBytes;
};

// Dumps every file into Folder as "<name>.rgba"; files the viewer refuses get no dump.
// The viewer shows stored samples (it applies no gamma chunk), 16-bit samples
// by their high byte, transparency as alpha.
inline bool DumpWithViewer(const std::vector<std::filesystem::path>& Files,
                           const std::filesystem::path& Folder) {
  const auto List = Folder / "list.txt";
  {
    std::ofstream Out(List);
    for (const auto& File : Files) Out << File.string() << "\n";
  }
  const std::string Script =
      "import os, sys\n"
      "from PIL import Image\n"
      "for name in open(sys.argv[1]).read().split(chr(10)):\n"
      "    if not name: continue\n"
      "    try:\n"
      "        im = Image.open(name)\n"
      "        im.load()\n"
      "        if im.mode.startswith('I'):\n"
      "            t = im.info.get('transparency')\n"
      "            g = Image.new('L', im.size)\n"
      "            g.putdata([v >> 8 for v in im.getdata()])\n"
      "            a = Image.new('L', im.size)\n"
      "            a.putdata([0 if v == t else 255 for v in im.getdata()])\n"
      "            im = g.convert('RGB')\n"
      "            im.putalpha(a)\n"
      "        im = im.convert('RGBA')\n"
      "    except Exception:\n"
      "        continue\n"
      "    out = os.path.join(sys.argv[2], os.path.basename(name) + '.rgba')\n"
      "    open(out, 'wb').write(b'%d %d\\n' % im.size + im.tobytes())\n";
  const std::string Command = std::string(ViewerPython) + " -c \"" + Script + "\" '" +
                              List.string() + "' '" + Folder.string() + "' 2>/dev/null";
  return std::system(Command.c_str()) == 0;
}

// What the viewer shows for one file held in memory.
inline bool ViewerPixels(const std::vector<uint8_t>& File, TShown& Out) {
  const auto Folder = TempFile("one");
  std::filesystem::create_directories(Folder);
  const auto Path = Folder / "file.png";
  imagetest::SaveBytes(Path, File);
  const bool Ok = DumpWithViewer({Path}, Folder) && LoadDump(Folder / "file.png.rgba", Out);
  std::filesystem::remove_all(Folder);
  return Ok;
}

// The first pixel where ours and the viewer's differ, as text, or "" when
// none does: alpha everywhere (ours opaque without a mask), colour where the
// viewer's pixel is not fully transparent.
inline std::string FirstDifference(const TRasterBitmap& Ours, const TAlphaMask* Mask,
                                   const TShown& Shown) {
  if (Ours.Width() != Shown.Width || Ours.Height() != Shown.Height)
    return "size " + std::to_string(Ours.Width()) + " x " + std::to_string(Ours.Height()) +
           " against " + std::to_string(Shown.Width) + " x " + std::to_string(Shown.Height);
  for (int Y = 0; Y < Shown.Height; ++Y)
    for (int X = 0; X < Shown.Width; ++X) {
      const size_t I = size_t(Y) * size_t(Shown.Width) + size_t(X);
      const int Alpha = Mask ? Mask->GetPixel(X, Y) : 255;
      const TBgr A = PixelOf(Ours, X, Y), B = Shown.Pixels[I];
      const bool SameColour = A.B == B.B && A.G == B.G && A.R == B.R;
      if (Alpha != Shown.Alpha[I] || (Shown.Alpha[I] > 0 && !SameColour))
        return "pixel " + std::to_string(X) + "," + std::to_string(Y) + ": ours " +
               std::to_string(A.R) + "," + std::to_string(A.G) + "," + std::to_string(A.B) + "/" +
               std::to_string(Alpha) + ", viewer's " + std::to_string(B.R) + "," +
               std::to_string(B.G) + "," + std::to_string(B.B) + "/" +
               std::to_string(Shown.Alpha[I]);
    }
  return {};
}

// pngcheck's verdict on a file: true when it finds nothing wrong.
inline bool PngcheckAccepts(const std::vector<uint8_t>& File) {
  const auto Path = TempFile("check.png");
  imagetest::SaveBytes(Path, File);
  const std::string Command = "pngcheck -q '" + Path.string() + "' >/dev/null 2>&1";
  const bool Ok = std::system(Command.c_str()) == 0;
  std::filesystem::remove(Path);
  return Ok;
}

inline bool PngcheckAvailable() {
  return std::system("command -v pngcheck >/dev/null 2>&1") == 0;
}

} // namespace vellora::pngtest
