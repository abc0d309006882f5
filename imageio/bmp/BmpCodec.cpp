// The BMP row of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/Sniff.h"
#include "imageio/bmp/Bmp.h"

namespace vellora {

namespace {

// "BM", with more than 14 bytes from the position.
bool IsBmpFile(TStream& Stream) {
  return BeginsWith(Stream, "BM", 14);
}

// Returns 1 even when ReadBmp fails; the failure is told through Read.Progress.
int ReadBmpImage(const TCodecRead& Read) {
  ReadBmp(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, false);
  return 1;
}

// The same parse with ParamsOnly set: it fills Read.Params and returns before the raster is
// touched, so a depth or compression that cannot be decoded raises no failure here.
int ReadBmpParams(const TCodecRead& Read) {
  ReadBmp(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, true);
  return 1;
}

} // namespace

void RegisterBmpCodec() {
  // Both read entries go through ReadBmp, so the parameters reported alone match those of a full
  // read.
  RegisterCodec({.FileType = ftBmp,
                 .Name = "BMP",
                 .Description = "Windows Bitmap",
                 .Extensions = {{"bmp"}, {"dib"}, {"rle"}},
                 .TablePlace = 5,
                 .OfferedToOpen = true,
                 .StreamTag = "BMP",
                 .Sniffers = {{60, IsBmpFile}},
                 .Read = ReadBmpImage,
                 .ReadParams = ReadBmpParams,
                 .Write = WriteBmp});
}

} // namespace vellora
