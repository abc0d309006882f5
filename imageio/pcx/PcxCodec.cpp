// The PCX row of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/Signatures.h"
#include "imageio/pcx/Pcx.h"

namespace vellora {

namespace {

// The result is 1 even when the read fails; failure travels through Read.Progress.
int ReadPcxImage(const TCodecRead& Read) {
  ReadPcx(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, false);
  return 1;
}

// The final true makes ReadPcx stop once Params are filled, before Bitmap is allocated. Header
// faults and a missing 256-colour palette are still reported.
int ReadPcxParams(const TCodecRead& Read) {
  ReadPcx(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, true);
  return 1;
}

} // namespace

// WritePcx already has the signature the registry expects, so it needs no adapter like the two
// readers.
void RegisterPcxCodec() {
  RegisterCodec({.FileType = ftPcx,
                 .Name = "PCX",
                 .Description = "PaintBrush",
                 .TableExtensions = "PCX",
                 .TablePlace = 4,
                 .LoadExtensions = {".pcx"},
                 .SaveExtensions = {".pcx"},
                 .StreamTag = "PCX2",
                 .Tests = {{drPcxTag, signature::Pcx2Tag},
                           {drPcxName, signature::PcxName},
                           {drPcxBytes, signature::PcxBytes}},
                 .Read = ReadPcxImage,
                 .ReadParams = ReadPcxParams,
                 .Write = WritePcx});
}

} // namespace vellora
