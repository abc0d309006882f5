// The JPEG row of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/Sniff.h"
#include "imageio/jpeg/Jpeg.h"

namespace vellora {

namespace {

// The stream header saves with stream headers write, with more than 12 bytes from the position.
bool IsJfifStreamHeader(TStream& Stream) {
  return BeginsWith(Stream, {"JFIF\0", 5}, 12);
}

bool JpegAnywhereNear(TStream& Stream) {
  return FindJpegStart(Stream) >= 0;
}

int ReadJpegImage(const TCodecRead& Read) {
  ReadJpeg(Read.Stream, nullptr, Read.Bitmap, false, false, Read.Progress, Read.Params,
           Read.Budget);
  return 1;
}

int ReadJpegParams(const TCodecRead& Read) {
  ReadJpeg(Read.Stream, nullptr, Read.Bitmap, false, true, Read.Progress, Read.Params, Read.Budget);
  return 1;
}

} // namespace

void RegisterJpegCodec() {
  RegisterCodec({.FileType = ftJpeg,
                 .Name = "JPEG",
                 .Description = "JPEG Bitmap",
                 .Extensions = {{"jpg"}, {"jpeg"}, {"jpe"}},
                 .TablePlace = 3,
                 .OfferedToOpen = true,
                 .StreamTag = "JFIF",
                 .Sniffers = {{20, IsJfifStreamHeader}, {150, JpegAnywhereNear}},
                 .Read = ReadJpegImage,
                 .ReadParams = ReadJpegParams,
                 .Write = WriteJpeg});
}

} // namespace vellora
