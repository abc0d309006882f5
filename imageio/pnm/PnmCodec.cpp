// The PNM and WBMP rows of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/pnm/Pnm.h"

namespace vellora {

namespace {

// ParamsOnly is a template argument so that each instantiation is a plain function with the
// one-argument form that both Read and ReadParams are given.
template <bool ParamsOnly> int ReadPnmImage(const TCodecRead& Read) {
  ReadPnm(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, ParamsOnly);
  // Reached after a bad header too: ReadPnm reports that only through Read.Progress.
  return 1;
}

template <bool ParamsOnly> int ReadWbmpImage(const TCodecRead& Read) {
  // With ParamsOnly true the raster stays untouched, yet a file too short for its rows still
  // fails, as the size check comes first.
  ReadWbmp(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, ParamsOnly);
  return 1;
}

} // namespace

void RegisterPnmCodec() {
  // Designated initializers must keep the order in which the fields are declared.
  RegisterCodec({.FileType = ftPnm,
                 .Name = "PNM",
                 .Description = "Portable Pixmap, GrayMap, BitMap",
                 .Extensions = {{"pxm"}, {"ppm"}, {"pgm"}, {"pbm"}},
                 .TablePlace = 12,
                 .OfferedToOpen = true,
                 .StreamTag = "PNM",
                 .Sniffers = {{140, IsPnmStream}},
                 .Read = ReadPnmImage<false>,
                 .ReadParams = ReadPnmImage<true>});
  // No sniffer here: the header opens with a zero type and a zero byte, not with a distinctive
  // signature like "P4".
  RegisterCodec({.FileType = ftWbmp,
                 .Name = "WBMP",
                 .Description = "Wireless Bitmap",
                 .Extensions = {{"wbmp"}},
                 .TablePlace = 13,
                 .OfferedToOpen = true,
                 .StreamTag = "WBMP",
                 .Read = ReadWbmpImage<false>,
                 .ReadParams = ReadWbmpImage<true>});
}

} // namespace vellora
