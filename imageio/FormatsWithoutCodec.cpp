// Rows of the formats whose codecs this build does not have yet: their names
// and extensions are known, so files named for them are refused with a
// reason instead of being taken for something else. They are registered
// before the format folders' rows, so a folder that brings one of these
// codes takes its row over without a change here.

#include "imageio/CodecRegistry.h"

namespace vellora {

namespace {

std::vector<TCodecInfo> Rows() {
  return {
      {.FileType = ftWmf,
       .Name = "WMF",
       .Description = "Windows Metafile",
       .Extensions = {{"wmf"}},
       .Routes = roLoad,
       .TablePlace = 9,
       .OfferedToOpen = true},
      {.FileType = ftEmf,
       .Name = "EMF",
       .Description = "Enhanced Windows Metafile",
       .Extensions = {{"emf"}},
       .Routes = roLoad,
       .TablePlace = 10,
       .OfferedToOpen = true},
      {.FileType = ftAvi,
       .Name = "AVI",
       .Description = "AVI Video",
       .Extensions = {{"avi"}},
       .Routes = roLoad},
  };
}

} // namespace

void RegisterFormatsWithoutCodec() {
  for (const auto& Info : Rows()) RegisterCodec(Info);
}

} // namespace vellora
