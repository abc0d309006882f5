// The icon and cursor rows of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/icon/Icon.h"

namespace vellora {

namespace {

// Icons and cursors keep separate indices in Params, so choosing a page of one leaves the other's
// choice alone.
void SelectIcon(TIOParams& Params, int Index) {
  Params.IcoImageIndex = Index;
}

void SelectCursor(TIOParams& Params, int Index) {
  Params.CurImageIndex = Index;
}

// The flags are NoMask, before the mask, and ParamsOnly, last; ReadGif takes its pair the other
// way round.
int ReadIcoImage(const TCodecRead& Read) {
  return ReadIco(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, false, Read.Mask,
                 Read.Progress, false);
}

// With ParamsOnly the directory's length still comes back, even when IcoImageIndex lies outside
// it, so no valid page has to be selected before counting.
int CountIcons(const TCodecRead& Read) {
  return ReadIco(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, true, Read.Mask, Read.Progress,
                 true);
}

int ReadCurImage(const TCodecRead& Read) {
  return ReadCur(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, false, Read.Mask,
                 Read.Progress, false);
}

// As CountIcons, but the index consulted is CurImageIndex.
int CountCursors(const TCodecRead& Read) {
  return ReadCur(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, true, Read.Mask, Read.Progress,
                 true);
}

} // namespace

void RegisterIconCodec() {
  RegisterCodec({.FileType = ftIco,
                 .Name = "icon",
                 .Description = "Windows Icon",
                 .Extensions = {{"ico"}},
                 .TablePlace = 6,
                 .OfferedToOpen = true,
                 .StreamTag = "ICO",
                 .Sniffers = {{110, IsIcoStream}},
                 .Read = ReadIcoImage,
                 .CountPages = CountIcons,
                 .SelectPage = SelectIcon});
  // This row names its Routes, where the icon row leaves the default; neither sets Write, as there
  // is no encoder for either format.
  RegisterCodec({.FileType = ftCur,
                 .Name = "cursor",
                 .Description = "Windows Cursor",
                 .Extensions = {{"cur"}},
                 .Routes = roLoad,
                 .TablePlace = 7,
                 .OfferedToOpen = true,
                 .StreamTag = "CUR",
                 .Sniffers = {{120, IsCurStream}},
                 .Read = ReadCurImage,
                 .CountPages = CountCursors,
                 .SelectPage = SelectCursor});
}

} // namespace vellora
