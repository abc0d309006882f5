#include "imageio/Startup.h"

#include "imageio/LzwHooks.h"
#include "imageio/lzw/GifLzw.h"
#include "imageio/lzw/TiffLzw.h"

namespace vellora {

// Made by the build from its list of format folders: registers each folder's rows.
void RegisterFormatFolders();

void StartImageIO() {
  RegisterFormatFolders();
  DefaultTiffLzwDecompress = TiffLzwDecode;
  DefaultTiffLzwCompress = TiffLzwEncode;
  DefaultGifLzwDecompress = GifLzwDecode;
  DefaultGifLzwCompress = GifLzwEncode;
}

} // namespace vellora
