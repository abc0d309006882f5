/*
 * Turns a field-by-field spec into TGA bytes, runs such bytes through ReadTga in memory, and
 * flattens the bitmap into plain numbers a test can compare. For a second opinion it starts Python
 * with Pillow through the shell, has it dump the decoded images to temporary files, and loads
 * those back. The interpreter is looked up once per process, and callers should ask
 * ReferenceDecoderPresent first, because the decoding functions do not check for it. A reference
 * image of zero width means that no rendering was obtained.
 */
#pragma once
// Building small TGA files byte by byte, reading them back, and asking an
// independent decoder what it sees in a file.

#include "imageio/tga/Tga.h"
#include "tests/imageio/ImageTestSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace vellora::tgatest {

// Low byte first: PutLe(Out, 0x1234, 2) appends 0x34, then 0x12. Bits above the requested bytes
// are dropped.
inline void PutLe(std::vector<uint8_t>& Out, uint64_t Value, int Bytes) {
  for (int I = 0; I < Bytes; ++I) Out.push_back(uint8_t(Value >> (8 * I)));
}

// The fields of a file to build; Map holds the colour map's raw bytes.
struct TTgaSpec {
  uint8_t ImageType = 2;
  uint8_t Depth = 24;
  // Bit 5 puts the first stored row at the top, so Pixels can be listed in reading order.
  uint8_t Descriptor = 0x20;
  uint16_t Width = 1, Height = 1;
  uint8_t MapType = 0;
  uint16_t MapFirst = 0, MapLength = 0;
  uint8_t MapEntryBits = 0;
  std::vector<uint8_t> Map;
  std::string Id;
  std::vector<uint8_t> Pixels;
  std::vector<uint8_t> Tail; // after the pixels: an extension area, a footer
};

// Lays the parts out in file order: 18 header bytes, ID, colour map, pixels, tail. The header
// fields are taken as given and not compared with the sizes of Map or Pixels, so a spec can also
// describe a file whose data is too short.
inline std::vector<uint8_t> MakeTga(const TTgaSpec& S) {
  std::vector<uint8_t> Out{uint8_t(S.Id.size()), S.MapType, S.ImageType};
  PutLe(Out, S.MapFirst, 2);
  PutLe(Out, S.MapLength, 2);
  Out.push_back(S.MapEntryBits);
  // The image's X and Y origin, two bytes for each.
  PutLe(Out, 0, 4);
  PutLe(Out, S.Width, 2);
  PutLe(Out, S.Height, 2);
  Out.push_back(S.Depth);
  Out.push_back(S.Descriptor);
  Out.insert(Out.end(), S.Id.begin(), S.Id.end());
  Out.insert(Out.end(), S.Map.begin(), S.Map.end());
  Out.insert(Out.end(), S.Pixels.begin(), S.Pixels.end());
  Out.insert(Out.end(), S.Tail.begin(), S.Tail.end());
  return Out;
}

using imagetest::TReadResult;

// ReadTga's outcome is left in the result for the test to judge; a test has to look at Aborted
// before it relies on the bitmap.
inline std::unique_ptr<TReadResult> ReadBytes(const std::vector<uint8_t>& Bytes,
                                              bool ParamsOnly = false, bool NoAlpha = false) {
  auto R = std::make_unique<TReadResult>();
  TMemoryStream Stream(Bytes);
  TProgressRec Progress = R->Progress();
  ReadTga(Stream, R->Bitmap, 0, R->Params, Progress, ParamsOnly, R->Mask, NoAlpha);
  return R;
}

// Pixels top-down, left to right, as 0xRRGGBB.
inline std::vector<uint32_t> Pixels(const TRasterBitmap& Bitmap) {
  // Pixel (X, Y) lands at index Y * Width + X, the order of TRgbaImage too, so one index serves
  // both.
  std::vector<uint32_t> Out;
  for (int Y = 0; Y < Bitmap.Height(); ++Y)
    for (int X = 0; X < Bitmap.Width(); ++X) {
      const TBgr C = Bitmap.GetPixelRGB(X, Y);
      Out.push_back(uint32_t(C.R) << 16 | uint32_t(C.G) << 8 | C.B);
    }
  return Out;
}

struct TRgbaImage {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgba;
};

// The first Python with Pillow: the distribution's, then whatever the path finds.
inline const std::string& ReferencePython() {
  // Probing starts a shell and an interpreter, so the answer is kept in a static. An empty string
  // means that neither candidate could import PIL.
  static const std::string Python = [] {
    for (const char* Candidate : {"/usr/bin/python3", "python3"}) {
      const std::string Probe = std::string(Candidate) + " -c 'import PIL' >/dev/null 2>&1";
      if (std::system(Probe.c_str()) == 0) return std::string(Candidate);
    }
    return std::string();
  }();
  return Python;
}

inline bool ReferenceDecoderPresent() {
  return !ReferencePython().empty();
}

// A dump is width and height as four little-endian bytes each, then the RGBA bytes: a 2 by 1 image
// takes 8 + 8 = 16 bytes. A dump that was not written reads as empty and gives false.
inline bool LoadDump(const std::string& Dump, TRgbaImage& Out) {
  std::ifstream In(Dump, std::ios::binary);
  std::vector<uint8_t> Bytes{std::istreambuf_iterator<char>(In), {}};
  // Deleted ahead of the checks, so that a malformed dump does not stay behind either.
  std::remove(Dump.c_str());
  if (Bytes.size() < 8) return false;
  Out.Width = int(Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | Bytes[3] << 24);
  Out.Height = int(Bytes[4] | Bytes[5] << 8 | Bytes[6] << 16 | Bytes[7] << 24);
  Out.Rgba.assign(Bytes.begin() + 8, Bytes.end());
  return Out.Rgba.size() == size_t(Out.Width) * size_t(Out.Height) * 4;
}

// How a mainstream decoder (Pillow) renders each file: RGBA, top-down, in
// one run of the interpreter. A file it cannot read gives an empty image.
inline std::vector<TRgbaImage> ReferenceDecodeAll(const std::vector<std::filesystem::path>& Files) {
  std::vector<TRgbaImage> Out(Files.size());
  // The process number keeps test programs running side by side from sharing dumps.
  const std::string Stem = (std::filesystem::temp_directory_path() /
                            ("vellora-tga-ref-" + std::to_string(::getpid()) + "-"))
                               .string();
  // Arguments come in pairs, input then dump, which the two slices with step 2 take apart. A file
  // Pillow rejects is skipped without ending the loop, so it merely lacks its dump.
  std::string Command = ReferencePython() +
                        " -c \"import sys; from PIL import Image\n"
                        "for In, Dump in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                        "  try: im = Image.open(In).convert('RGBA')\n"
                        "  except Exception: continue\n"
                        "  open(Dump, 'wb').write(im.size[0].to_bytes(4, 'little') +"
                        " im.size[1].to_bytes(4, 'little') + im.tobytes())\"";
  for (size_t I = 0; I < Files.size(); ++I)
    Command += " '" + Files[I].string() + "' '" + Stem + std::to_string(I) + "'";
  Command += " 2>/dev/null";
  if (std::system(Command.c_str()) != 0) return Out;
  for (size_t I = 0; I < Files.size(); ++I)
    if (!LoadDump(Stem + std::to_string(I), Out[I])) Out[I] = {};
  return Out;
}

inline bool ReferenceDecode(const std::filesystem::path& File, TRgbaImage& Out) {
  Out = ReferenceDecodeAll({File}).front();
  return Out.Width > 0;
}

} // namespace vellora::tgatest
