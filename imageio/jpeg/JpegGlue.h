#pragma once
// What the reader and the writer hand the JPEG library: an error manager whose
// failures jump back to the call that was made, and managers that move data
// between the library and our streams in blocks.
//
// The library's error exit longjmps. Every library call therefore goes through
// JpegGuard, whose frame and the caller's lambda hold only trivially
// destructible objects; the C++ objects of a read or a write live further up.

#include "imageio/Stream.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <jpeglib.h>
#include <string>

namespace vellora {

constexpr size_t JpegBlockSize = 65536;

struct TJpegError {
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;
  int LastWarning;
  char Message[JMSG_LENGTH_MAX];
};

// Sets up Error and returns the pointer a compressor or decompressor takes.
jpeg_error_mgr* JpegErrorManager(TJpegError& Error);

// Runs Call (which calls the library); false when the library failed, with
// its text in Error.Message.
template <class TCall> bool JpegGuard(TJpegError& Error, TCall&& Call) {
  if (setjmp(Error.Jump)) return false;
  Call();
  return true;
}

struct TJpegSource {
  jpeg_source_mgr Pub;
  TStream* Stream;
  int64_t Left;   // bytes the source may still take from the stream
  JOCTET* Buffer; // JpegBlockSize bytes, owned by the caller
  bool GotData;   // a byte came from the stream
  bool RanDry;    // the stream ended before any byte came
};

// Reads from Stream's position, at most Left bytes; once they are gone the
// library is given an end of image.
void AttachJpegSource(j_decompress_ptr Info, TJpegSource& Source, TStream& Stream, int64_t Left,
                      JOCTET* Buffer);

struct TJpegDestination {
  jpeg_destination_mgr Pub;
  TStream* Stream;
  JOCTET* Buffer;  // JpegBlockSize bytes, owned by the caller
  bool ShortWrite; // the stream took fewer bytes than it was given
};

void AttachJpegDestination(j_compress_ptr Info, TJpegDestination& Destination, TStream& Stream,
                           JOCTET* Buffer);

} // namespace vellora
