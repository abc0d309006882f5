// The JPEG row of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/Signatures.h"
#include "imageio/jpeg/Jpeg.h"

namespace vellora {

namespace {

// Position 0 is a valid find, so only a negative result means that there is none.
bool JpegAnywhereNear(TStream& Stream) {
  return FindJpegStart(Stream) >= 0;
}

// Passes no separate tables and does not claim RGB data. The result is 1 even when the read fails,
// as the failure is reported through Progress.
int ReadJpegImage(const TCodecRead& Read) {
  ReadJpeg(Read.Stream, nullptr, Read.Bitmap, false, false, Read.Progress, Read.Params,
           Read.Budget);
  return 1;
}

// Differs only in ParamsOnly, which ends ReadJpeg after the header, before the bitmap is
// allocated.
int ReadJpegParams(const TCodecRead& Read) {
  ReadJpeg(Read.Stream, nullptr, Read.Bitmap, false, true, Read.Progress, Read.Params, Read.Budget);
  return 1;
}

} // namespace

void RegisterJpegCodec() {
  RegisterCodec({.FileType = ftJpeg,
                 .Name = "JPEG",
                 .Description = "JPEG Bitmap",
                 .TableExtensions = "JPG;JPEG;JPE",
                 .TablePlace = 3,
                 .LoadExtensions = {".jpg", ".jpeg", ".jpe"},
                 .SaveExtensions = {".jpg", ".jpeg", ".jpe"},
                 .StreamTag = "JFIF",
                 .Tests = {{drJfifTag, signature::JfifTag}, {drJpeg, JpegAnywhereNear}},
                 .Read = ReadJpegImage,
                 .ReadParams = ReadJpegParams,
                 .Write = WriteJpeg});
}

} // namespace vellora
