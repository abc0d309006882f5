// The TGA row of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/Signatures.h"
#include "imageio/tga/Tga.h"

namespace vellora {

namespace {

int ReadTgaImage(const TCodecRead& Read) {
  ReadTga(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, false, Read.Mask,
          false);
  return 1;
}

int ReadTgaParams(const TCodecRead& Read) {
  ReadTga(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, true, Read.Mask,
          false);
  return 1;
}

} // namespace

// LoadFile routes ".win" here while the format table lists "PIX": both as the
// table of formats has always had them.
void RegisterTgaCodec() {
  const std::vector<std::string> Extensions = {".tga", ".targa", ".vda", ".icb", ".vst", ".win"};
  RegisterCodec({.FileType = ftTga,
                 .Name = "TGA",
                 .Description = "Targa Bitmap",
                 .TableExtensions = "TGA;TARGA;VDA;ICB;VST;PIX",
                 .TablePlace = 11,
                 .LoadExtensions = Extensions,
                 .SaveExtensions = Extensions,
                 .StreamTag = "TGA",
                 .Tests = {{drTga, signature::Tga}},
                 .Read = ReadTgaImage,
                 .ReadParams = ReadTgaParams,
                 .Write = WriteTga});
}

} // namespace vellora
