// The JPEG 2000 rows of the codec registry: JP2 files and bare code streams.

#include "imageio/CodecRegistry.h"
#include "imageio/Signatures.h"
#include "imageio/jpeg2000/Jpeg2000.h"

namespace vellora {

namespace {

int ReadImage(const TCodecRead& Read) {
  ReadJpeg2000(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, false, Read.Mask);
  return 1;
}

int ReadParams(const TCodecRead& Read) {
  ReadJpeg2000(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, true, Read.Mask);
  return 1;
}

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
                 .TableExtensions = "JP2",
                 .TablePlace = 14,
                 .LoadExtensions = {".jp2"},
                 .SaveExtensions = {".jp2"},
                 .StreamTag = "JP2",
                 .Tests = {{drJp2, signature::Jp2}},
                 .Read = ReadImage,
                 .ReadParams = ReadParams,
                 .Write = WriteFile,
                 .DescribedByHeader = true});
  RegisterCodec({.FileType = ftJ2k,
                 .Name = "JPEG 2000",
                 .Description = "JPEG2000 Code Stream",
                 .TableExtensions = "J2K;JPC;J2C",
                 .TablePlace = 15,
                 .LoadExtensions = {".j2k", ".jpc", ".j2c"},
                 .SaveExtensions = {".j2k", ".jpc", ".j2c"},
                 .StreamTag = "J2K",
                 .Tests = {{drJ2k, signature::J2k}},
                 .Read = ReadImage,
                 .ReadParams = ReadParams,
                 .Write = WriteCodeStream,
                 .DescribedByHeader = true});
}

} // namespace vellora
