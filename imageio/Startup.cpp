#include "imageio/Startup.h"

#include "imageio/LzwHooks.h"
#include "imageio/lzw/GifLzw.h"
#include "imageio/lzw/TiffLzw.h"

namespace vellora {

void RegisterFormatsWithoutCodec();
// Made by the build from its list of format folders: registers each folder's rows.
void RegisterFormatFolders();

// The folders come second: one that brings a code without a codec takes its row over.
void StartImageIO() {
  RegisterFormatsWithoutCodec();
  RegisterFormatFolders();
  DefaultTiffLzwDecompress = TiffLzwDecode;
  DefaultTiffLzwCompress = TiffLzwEncode;
  DefaultGifLzwDecompress = GifLzwDecode;
  DefaultGifLzwCompress = GifLzwEncode;
}

} // namespace vellora
