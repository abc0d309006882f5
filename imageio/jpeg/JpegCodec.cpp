// The JPEG row of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/Sniff.h"
#include "imageio/jpeg/Jpeg.h"
#include "raster/Orientation.h"

#include <utility>

namespace vellora {

namespace {

// The stream header saves with stream headers write, with more than 12 bytes from the position.
bool IsJfifStreamHeader(TStream& Stream) {
  return BeginsWith(Stream, {"JFIF\0", 5}, 12);
}

// Position 0 is a valid find, so only a negative result means that there is none.
bool JpegAnywhereNear(TStream& Stream) {
  return FindJpegStart(Stream) >= 0;
}

// A phone's photo says in its EXIF block which way up it was held: the
// page and its sizes are given upright.
int StoreOrientation(TIOParams& Params) {
  const int Orientation = ExifOrientationOf(Params.JpegMarkers);
  if (Orientation == 0) return 0;
  Params.SetExifOrientation(Orientation);
  if (OrientationSwapsSides(Orientation)) {
    std::swap(Params.Width, Params.Height);
    const int DpiX = Params.DpiX();
    Params.SetDpiX(Params.DpiY());
    Params.SetDpiY(DpiX);
  }
  return Orientation;
}

int ReadJpegImage(const TCodecRead& Read) {
  ReadJpeg(Read.Stream, nullptr, Read.Bitmap, false, false, Read.Progress, Read.Params,
           Read.Budget);
  const int Orientation = StoreOrientation(Read.Params);
  if (!Read.Progress.Aborted() && Read.Bitmap.HasPixels()) TurnUpright(Read.Bitmap, Orientation);
  return 1;
}

int ReadJpegParams(const TCodecRead& Read) {
  ReadJpeg(Read.Stream, nullptr, Read.Bitmap, false, true, Read.Progress, Read.Params, Read.Budget);
  StoreOrientation(Read.Params);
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
