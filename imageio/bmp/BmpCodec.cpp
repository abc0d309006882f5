// The BMP row of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/Signatures.h"
#include "imageio/bmp/Bmp.h"

namespace vellora {

namespace {

// ReadBmp returns nothing and reports trouble through Progress.Fail, so the 1 comes back for a
// refused file too.
int ReadBmpImage(const TCodecRead& Read) {
  ReadBmp(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, false);
  return 1;
}

// The same path stopped before decoding: Params is filled and the bitmap is left untouched.
int ReadBmpParams(const TCodecRead& Read) {
  ReadBmp(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, true);
  return 1;
}

} // namespace

void RegisterBmpCodec() {
  // Designated initialisers must follow the declaration order of the struct they fill, so keep it
  // when adding a field.
  RegisterCodec({.FileType = ftBmp,
                 .Name = "BMP",
                 .Description = "Windows Bitmap",
                 .TableExtensions = "BMP;DIB;RLE",
                 .TablePlace = 5,
                 .LoadExtensions = {".bmp", ".dib", ".rle"},
                 .SaveExtensions = {".bmp", ".dib", ".rle"},
                 .StreamTag = "BMP",
                 .Tests = {{drBmp, signature::Bmp}},
                 .Read = ReadBmpImage,
                 .ReadParams = ReadBmpParams,
                 .Write = WriteBmp});
}

} // namespace vellora
