#pragma once
// What the reader and the writer share around OpenJPEG: owners of its objects,
// its streams over our bytes, and the first error it reports.

#include "imageio/Stream.h"

#include <cstdint>
#include <memory>
#include <openjpeg.h>
#include <span>
#include <string>

namespace vellora::jpeg2000 {

struct TCodecFree {
  void operator()(opj_codec_t* Codec) const { opj_destroy_codec(Codec); }
};
struct TStreamFree {
  void operator()(opj_stream_t* Stream) const { opj_stream_destroy(Stream); }
};
struct TImageFree {
  void operator()(opj_image_t* Image) const { opj_image_destroy(Image); }
};
using TCodecPtr = std::unique_ptr<opj_codec_t, TCodecFree>;
using TStreamPtr = std::unique_ptr<opj_stream_t, TStreamFree>;
using TImagePtr = std::unique_ptr<opj_image_t, TImageFree>;

// The library reports through callbacks that must not throw, so its first
// error is kept in a fixed buffer and turned into text afterwards.
struct TLibraryMessages {
  char FirstError[240] = {};
  std::string Text(const char* Otherwise) const;
};

// A codec whose errors go to Messages and whose warnings and notes are dropped.
TCodecPtr MakeCodec(OPJ_CODEC_FORMAT Format, bool Compress, TLibraryMessages& Messages);

// Bytes in memory the library reads; they must outlive the stream.
struct TReadWindow {
  std::span<const uint8_t> Bytes;
  size_t Position = 0;
};
TStreamPtr MakeReadStream(TReadWindow& Window);

// Our stream from its position at creation: the library writes, skips and
// seeks back to fill in box lengths. A short write fails the stream.
struct TWriteWindow {
  TStream& Stream;
  int64_t Start = 0;
};
TStreamPtr MakeWriteStream(TWriteWindow& Window);

} // namespace vellora::jpeg2000
