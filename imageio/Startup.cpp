/*
 * Hands control to each format's registration function in turn, then points the four global LZW
 * hooks at coders of the program's own. The hooks are plain globals set without a lock, so the
 * call belongs before any thread that loads or saves.
 */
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
void RegisterJpeg2000Codec();
void RegisterJpegCodec();
void RegisterPngCodec();
void RegisterFormatsWithoutCodec();

void StartImageIO() {
  RegisterTiffCodec();
  RegisterBmpCodec();
  RegisterGifCodec();
  RegisterPcxCodec();
  RegisterTgaCodec();
  RegisterIconCodec();
  RegisterPnmCodec();
  RegisterJpeg2000Codec();
  RegisterJpegCodec();
  RegisterPngCodec();
  RegisterFormatsWithoutCodec();
  // Plain assignments: a coder put into these hooks earlier is replaced here.
  DefaultTiffLzwDecompress = TiffLzwDecode;
  DefaultTiffLzwCompress = TiffLzwEncode;
  DefaultGifLzwDecompress = GifLzwDecode;
  DefaultGifLzwCompress = GifLzwEncode;
}

} // namespace vellora
