// The PNM and WBMP rows of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/pnm/Pnm.h"

namespace vellora {

namespace {

// ParamsOnly is a template argument so that one body yields two plain functions of the same
// signature, one for Read and one for ReadParams. The result is 1 even when reading fails; the
// failure is reported through Read.Progress.
template <bool ParamsOnly> int ReadPnmImage(const TCodecRead& Read) {
  ReadPnm(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, ParamsOnly);
  return 1;
}

template <bool ParamsOnly> int ReadWbmpImage(const TCodecRead& Read) {
  ReadWbmp(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, ParamsOnly);
  return 1;
}

} // namespace

// Designated initialisers must follow the order in which the record declares its fields, so keep
// that order when adding one. PNM can be recognised from stream content through IsPnmStream, while
// WBMP registers no such test.
void RegisterPnmCodec() {
  const std::vector<std::string> Pnm = {".pxm", ".ppm", ".pgm", ".pbm"}, Wbmp = {".wbmp"};
  RegisterCodec({.FileType = ftPnm,
                 .Name = "PNM",
                 .Description = "Portable Pixmap, GrayMap, BitMap",
                 .TableExtensions = "PXM;PPM;PGM;PBM",
                 .TablePlace = 12,
                 .LoadExtensions = Pnm,
                 .SaveExtensions = Pnm,
                 .StreamTag = "PNM",
                 .Tests = {{drPnm, IsPnmStream}},
                 .Read = ReadPnmImage<false>,
                 .ReadParams = ReadPnmImage<true>});
  RegisterCodec({.FileType = ftWbmp,
                 .Name = "WBMP",
                 .Description = "Wireless Bitmap",
                 .TableExtensions = "WBMP",
                 .TablePlace = 13,
                 .LoadExtensions = Wbmp,
                 .SaveExtensions = Wbmp,
                 .StreamTag = "WBMP",
                 .Tests = {},
                 .Read = ReadWbmpImage<false>,
                 .ReadParams = ReadWbmpImage<true>});
}

} // namespace vellora
