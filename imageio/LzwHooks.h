#pragma once
// The replaceable LZW coders of TIFF and GIF. The library installs none; a
// program may install its own at start-up.

#include <cstddef>
#include <cstdint>

namespace vellora {

class TStream;

// Returns the address of Length decoded bytes (valid until the next call), or
// nullptr on failure. Input and InputLength bound the strip's data; the
// decoder keeps its reading position and dictionary in State, which the caller
// sets to nullptr at the start of every strip. A call with Input nullptr and
// Length 0 releases State.
using TTiffLzwDecompress = const uint8_t* (*)(const uint8_t* Input, size_t InputLength, int Length,
                                              void*& State);
// Codes Length bytes of Row into Stream; a call with Row nullptr and Length 0
// ends the strip (flushes the last code, releases State). A short write sets Aborting.
using TTiffLzwCompress = void (*)(const uint8_t* Row, int Length, TStream& Stream, void*& State,
                                  bool& Aborting);
// Fills Width x Height palette indexes from the stream at the image data and
// leaves the stream after it.
using TGifLzwDecompress = void (*)(TStream& Stream, int Height, int Width, bool Interlaced,
                                   uint8_t* Pixels);
using TGifLzwCompress = void (*)(TStream& Stream, int Height, int Width, int BitsPerPixel,
                                 const uint8_t* Pixels, bool Interlaced);

extern TTiffLzwDecompress DefaultTiffLzwDecompress;
extern TTiffLzwCompress DefaultTiffLzwCompress;
extern TGifLzwDecompress DefaultGifLzwDecompress;
extern TGifLzwCompress DefaultGifLzwCompress;

} // namespace vellora
