// The PNG row of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/png/Png.h"

namespace vellora {

namespace {

bool IsPngFile(TStream& Stream) {
  return Stream.Size() - Stream.Position() > 8 && IsPng(Stream);
}

// Loads keep the transparency: it reaches the buffer's alpha channel.
int ReadPngImage(const TCodecRead& Read) {
  ReadPng(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, false, Read.Mask, Read.Progress,
          false);
  return 1;
}

int ReadPngParams(const TCodecRead& Read) {
  ReadPng(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, false, Read.Mask, Read.Progress,
          true);
  return 1;
}

// Saves write the buffer's alpha channel, so that a loaded transparency survives.
void WritePngImage(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params,
                   TProgressRec& Progress) {
  TAlphaMask Mask;
  if (Bitmap.HasAlphaChannel()) Bitmap.MaskFromAlpha(Mask);
  WritePng(Stream, Bitmap, Params, Bitmap.HasAlphaChannel() ? &Mask : nullptr, Progress);
}

} // namespace

void RegisterPngCodec() {
  RegisterCodec({.FileType = ftPng,
                 .Name = "PNG",
                 .Description = "Portable Network Graphics",
                 .Extensions = {{"png"}},
                 .TablePlace = 8,
                 .OfferedToOpen = true,
                 .StreamTag = "PNG",
                 .Sniffers = {{100, IsPngFile}},
                 .Read = ReadPngImage,
                 .ReadParams = ReadPngParams,
                 .Write = WritePngImage});
}

} // namespace vellora
