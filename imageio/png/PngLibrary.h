#pragma once
// What the reader and the writer share around libpng. The library leaves its
// frames by longjmp on any error, so everything its callbacks reach is plain
// data, and each library call that may fail sits in a small function whose
// locals have no destructors; C++ objects live in the callers' frames.

#include "imageio/Stream.h"

#include <cstdint>
#include <cstdio>
#include <png.h>

namespace vellora::png {

struct TPngIo {
  TStream* Stream = nullptr;
  int64_t Left = 0;    // reading: the bytes of the budget not yet read
  bool Short = false;  // the stream gave or took fewer bytes than asked
  char Message[200]{}; // the library's text for the error that ended the work
};

inline TPngIo& IoOf(png_structp Png) {
  return *static_cast<TPngIo*>(png_get_error_ptr(Png));
}

[[noreturn]] inline void ErrorExit(png_structp Png, png_const_charp Message) {
  std::snprintf(IoOf(Png).Message, sizeof IoOf(Png).Message, "%s", Message ? Message : "");
  png_longjmp(Png, 1);
}

inline void IgnoreWarning(png_structp, png_const_charp) {}

} // namespace vellora::png
