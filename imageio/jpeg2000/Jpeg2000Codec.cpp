// The JPEG 2000 rows of the codec registry: JP2 files and bare code streams.

#include "imageio/CodecRegistry.h"
#include "imageio/jpeg2000/Jpeg2000.h"

namespace vellora {

namespace {

// Serves both registrations below, because ReadJpeg2000 tells a JP2 file from a bare code stream
// by the leading bytes. The result is 1 even when the read fails; the failure is reported through
// Read.Progress alone.
int ReadImage(const TCodecRead& Read) {
  ReadJpeg2000(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, false, Read.Mask);
  return 1;
}

// The true makes ReadJpeg2000 return once the header has filled Params, before the sample limit is
// checked, so an image too large to decode is still described. Bitmap and Mask stay untouched.
int ReadParams(const TCodecRead& Read) {
  ReadJpeg2000(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, true, Read.Mask);
  return 1;
}

// Writing has no leading bytes to go by, so each kind needs its own function.
void WriteFile(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
  WriteJpeg2000(Stream, Bitmap, Params, TJpeg2000Kind::File, Progress);
}

void WriteCodeStream(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params,
                     TProgressRec& Progress) {
  WriteJpeg2000(Stream, Bitmap, Params, TJpeg2000Kind::CodeStream, Progress);
}

} // namespace

void RegisterJpeg2000Codec() {
  RegisterCodec({.FileType = ftJp2,
                 .Name = "JPEG 2000",
                 .Description = "JPEG2000",
                 .Extensions = {{"jp2"}},
                 .TablePlace = 14,
                 .OfferedToOpen = true,
                 .StreamTag = "JP2",
                 .Sniffers = {{160, IsJp2File}},
                 .Read = ReadImage,
                 .ReadParams = ReadParams,
                 .Write = WriteFile,
                 .DescribedByHeader = true});
  // No stream satisfies both sniffers: a JP2 file starts with the bytes 00 00 00 0C, a code stream
  // with FF 4F FF 51.
  RegisterCodec({.FileType = ftJ2k,
                 .Name = "JPEG 2000",
                 .Description = "JPEG2000 Code Stream",
                 .Extensions = {{"j2k"}, {"jpc"}, {"j2c"}},
                 .TablePlace = 15,
                 .OfferedToOpen = true,
                 .StreamTag = "J2K",
                 .Sniffers = {{170, IsJ2kCodeStream}},
                 .Read = ReadImage,
                 .ReadParams = ReadParams,
                 .Write = WriteCodeStream,
                 .DescribedByHeader = true});
}

} // namespace vellora
