// The rows of Windows metafiles and enhanced metafiles: file loads only,
// drawn at the file's own size with an alpha channel.

#include "imageio/metafile/MetafileImport.h"

namespace vellora {

namespace {

template <int32_t Named> int ReadMetafile(const TCodecRead& Read) {
  return ImportMetafile(Read, {.Named = Named});
}

template <int32_t Named> int ReadMetafileParams(const TCodecRead& Read) {
  return DescribeMetafile(Read, Named);
}

} // namespace

void RegisterMetafileCodec() {
  RegisterCodec({.FileType = ftWmf,
                 .Name = "WMF",
                 .Description = "Windows Metafile",
                 .Extensions = {{"wmf"}},
                 .Routes = roLoad,
                 .TablePlace = 9,
                 .OfferedToOpen = true,
                 .Read = ReadMetafile<ftWmf>,
                 .ReadParams = ReadMetafileParams<ftWmf>});
  RegisterCodec({.FileType = ftEmf,
                 .Name = "EMF",
                 .Description = "Enhanced Windows Metafile",
                 .Extensions = {{"emf"}},
                 .Routes = roLoad,
                 .TablePlace = 10,
                 .OfferedToOpen = true,
                 .Read = ReadMetafile<ftEmf>,
                 .ReadParams = ReadMetafileParams<ftEmf>});
}

} // namespace vellora
