#include "imageio/LzwHooks.h"

namespace vellora {

// The library installs no LZW coder; a program may set its own at start-up.
TTiffLzwDecompress DefaultTiffLzwDecompress = nullptr;
TTiffLzwCompress DefaultTiffLzwCompress = nullptr;
TGifLzwDecompress DefaultGifLzwDecompress = nullptr;
TGifLzwCompress DefaultGifLzwCompress = nullptr;

} // namespace vellora
