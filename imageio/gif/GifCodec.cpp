// The GIF row of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/Sniff.h"
#include "imageio/gif/Gif.h"

namespace vellora {

namespace {

// "GIF", with more than 13 bytes from the position.
bool IsGifFile(TStream& Stream) {
  return BeginsWith(Stream, "GIF", 13);
}

// Nothing is read here: the index only reaches ReadGif through Params, so it has to be set before
// ReadGifImage runs.
void SelectGifImage(TIOParams& Params, int Index) {
  Params.GifImageIndex = Index;
}

// The two flags are ParamsOnly and NoAlpha; both are false, so pixels and a transparency mask are
// asked for.
int ReadGifImage(const TCodecRead& Read) {
  return ReadGif(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, false,
                 Read.Mask, false);
}

// The count is ReadGif's own return value: ParamsOnly keeps it from producing pixels, and NoAlpha
// from building a mask.
int CountGifImages(const TCodecRead& Read) {
  return ReadGif(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, true, Read.Mask,
                 true);
}

} // namespace

void RegisterGifCodec() {
  RegisterCodec({.FileType = ftGif,
                 .Name = "GIF",
                 .Description = "CompuServe Bitmap",
                 .Extensions = {{"gif"}},
                 .TablePlace = 2,
                 .StreamTag = "GIF",
                 .Sniffers = {{30, IsGifFile}},
                 .Read = ReadGifImage,
                 .CountPages = CountGifImages,
                 .SelectPage = SelectGifImage,
                 .Write = WriteGif});
}

} // namespace vellora
