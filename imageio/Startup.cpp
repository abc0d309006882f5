#include "imageio/Startup.h"

#include "imageio/LzwHooks.h"
#include "imageio/lzw/GifLzw.h"
#include "imageio/lzw/TiffLzw.h"

namespace vellora {

// Each defined by its format folder's registration file.
void RegisterTiffCodec();
void RegisterBmpCodec();
void RegisterGifCodec();
void RegisterPcxCodec();
void RegisterTgaCodec();
void RegisterIconCodec();
void RegisterPnmCodec();
void RegisterFormatsWithoutCodec();

void StartImageIO() {
  RegisterTiffCodec();
  RegisterBmpCodec();
  RegisterGifCodec();
  RegisterPcxCodec();
  RegisterTgaCodec();
  RegisterIconCodec();
  RegisterPnmCodec();
  RegisterFormatsWithoutCodec();
  DefaultTiffLzwDecompress = TiffLzwDecode;
  DefaultTiffLzwCompress = TiffLzwEncode;
  DefaultGifLzwDecompress = GifLzwDecode;
  DefaultGifLzwCompress = GifLzwEncode;
}

} // namespace vellora
