#include "imageio/Startup.h"

#include "imageio/LzwHooks.h"
#include "imageio/lzw/TiffLzw.h"

namespace vellora {

// Each defined by its format folder's registration file.
void RegisterTiffCodec();
void RegisterBmpCodec();
void RegisterFormatsWithoutCodec();

void StartImageIO() {
  RegisterTiffCodec();
  RegisterBmpCodec();
  RegisterFormatsWithoutCodec();
  DefaultTiffLzwDecompress = TiffLzwDecode;
  DefaultTiffLzwCompress = TiffLzwEncode;
}

} // namespace vellora
