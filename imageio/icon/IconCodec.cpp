// The icon and cursor rows of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/icon/Icon.h"

namespace vellora {

namespace {

// Passing false twice asks for pixels and mask together. The count of listed images comes back
// even when the chosen one could not be decoded; such a failure shows in Progress.
int ReadIcoImage(const TCodecRead& Read) {
  return ReadIco(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, false, Read.Mask,
                 Read.Progress, false);
}

// With NoMask and ParamsOnly both true, ReadIco fills Params from the directory and the image
// header and returns before a bitmap or mask is allocated.
int ReadIcoParams(const TCodecRead& Read) {
  return ReadIco(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, true, Read.Mask, Read.Progress,
                 true);
}

int ReadCurImage(const TCodecRead& Read) {
  return ReadCur(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, false, Read.Mask,
                 Read.Progress, false);
}

int ReadCurParams(const TCodecRead& Read) {
  return ReadCur(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, true, Read.Mask, Read.Progress,
                 true);
}

} // namespace

// Each type has its own row because the two directories differ in their type word and in the
// meaning of two entry fields. Neither row sets Write, since this codec only reads.
void RegisterIconCodec() {
  RegisterCodec({.FileType = ftIco,
                 .Name = "icon",
                 .Description = "Windows Icon",
                 .TableExtensions = "ICO",
                 .TablePlace = 6,
                 .LoadExtensions = {".ico"},
                 .SaveExtensions = {".ico"},
                 .StreamTag = "ICO",
                 .Tests = {{drIcon, IsIcoStream}},
                 .Read = ReadIcoImage,
                 .ReadParams = ReadIcoParams});
  RegisterCodec({.FileType = ftCur,
                 .Name = "cursor",
                 .Description = "Windows Cursor",
                 .TableExtensions = "CUR",
                 .TablePlace = 7,
                 .LoadExtensions = {".cur"},
                 .SaveExtensions = {},
                 .StreamTag = "CUR",
                 .Tests = {{drCursor, IsCurStream}},
                 .Read = ReadCurImage,
                 .ReadParams = ReadCurParams});
}

} // namespace vellora
