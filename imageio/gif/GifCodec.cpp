// The GIF row of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/Signatures.h"
#include "imageio/gif/Gif.h"

namespace vellora {

namespace {

// Decodes the wanted image and, as NoAlpha is false, lets ReadGif fill the mask from the
// transparent index.
int ReadGifImage(const TCodecRead& Read) {
  return ReadGif(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, false,
                 Read.Mask, false);
}

// The first true is ParamsOnly, which makes ReadGif return before it allocates a bitmap or calls
// the LZW hook; Mask is passed on but stays untouched.
int ReadGifParams(const TCodecRead& Read) {
  return ReadGif(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, true, Read.Mask,
                 true);
}

} // namespace

// Both read entries lead to ReadGif and differ only in its two flags.
void RegisterGifCodec() {
  RegisterCodec({.FileType = ftGif,
                 .Name = "GIF",
                 .Description = "CompuServe Bitmap",
                 .TableExtensions = "GIF",
                 .TablePlace = 2,
                 .LoadExtensions = {".gif"},
                 .SaveExtensions = {".gif"},
                 .StreamTag = "GIF",
                 .Tests = {{drGif, signature::Gif}},
                 .Read = ReadGifImage,
                 .ReadParams = ReadGifParams,
                 .Write = WriteGif});
}

} // namespace vellora
