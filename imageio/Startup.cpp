#include "imageio/Startup.h"

#include "imageio/LzwHooks.h"
#include "imageio/lzw/TiffLzw.h"

namespace vellora {

void StartImageIO() {
  DefaultTiffLzwDecompress = TiffLzwDecode;
  DefaultTiffLzwCompress = TiffLzwEncode;
}

} // namespace vellora
