// The PCX row of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/Sniff.h"
#include "imageio/pcx/Pcx.h"

namespace vellora {

namespace {

// The stream header saves with stream headers write, with more than 12 bytes from the position.
bool IsPcxStreamHeader(TStream& Stream) {
  return BeginsWith(Stream, {"PCX2\0", 5}, 12);
}

// "PCX" and a zero byte, with more than 4 bytes from the position.
bool IsPcxNamed(TStream& Stream) {
  return BeginsWith(Stream, {"PCX\0", 4}, 4);
}

// A header's maker byte 10 and a version up to 5, with more than 128 bytes.
bool IsPcxHeader(TStream& Stream) {
  if (Stream.Size() - Stream.Position() <= 128) return false;
  auto Head = PeekBytes(Stream, 2);
  return Head.size() == 2 && Head[0] == 10 && Head[1] <= 5;
}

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

void RegisterPcxCodec() {
  RegisterCodec({.FileType = ftPcx,
                 .Name = "PCX",
                 .Description = "PaintBrush",
                 .Extensions = {{"pcx"}},
                 .TablePlace = 4,
                 .OfferedToOpen = true,
                 .StreamTag = "PCX2",
                 .Sniffers = {{40, IsPcxStreamHeader}, {50, IsPcxNamed}, {70, IsPcxHeader}},
                 .Read = ReadPcxImage,
                 .ReadParams = ReadPcxParams,
                 .Write = WritePcx});
}

} // namespace vellora
