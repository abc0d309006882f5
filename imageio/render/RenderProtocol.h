#pragma once
// What vellora-render writes on its standard output, read by the caller with
// every size checked. Text lines, each at most MaxLineBytes with its newline:
//   fact NAME VALUE                     any number, first
//   error REASON                        the end of a failed answer
//   image WIDTH HEIGHT BITS DPIX DPIY   then HEIGHT rows, top first, each
//                                       RowBytes(WIDTH, BITS) bytes
//   text LENGTH                         then LENGTH bytes of UTF-8, at most
//                                       MaxTextBytes: a page's own text
//   done                                the end of an answer that succeeded
// Rows: 1 bit a pixel, the leftmost in the high bit, 1 white; 8 grey, 0
// black; 24 blue, green, red; 32 blue, green, red, alpha (255 opaque).
// Arguments: the kind, then NAME=VALUE options, the caller's limits first;
// the document is the child's standard input, a regular file it maps.

#include <cstdint>
#include <string_view>

namespace vellora::render {

inline constexpr std::string_view FactWord = "fact";
inline constexpr std::string_view ErrorWord = "error";
inline constexpr std::string_view ImageWord = "image";
inline constexpr std::string_view TextWord = "text";
inline constexpr std::string_view DoneWord = "done";

inline constexpr size_t MaxLineBytes = 1024;
inline constexpr int MaxFacts = 256;
// Thousands of pages of a book; more on one page is no text worth keeping.
inline constexpr size_t MaxTextBytes = size_t(16) << 20;

// Options the caller puts before the request's own; the child keeps the
// first value of a name, so a request cannot raise them.
inline constexpr std::string_view MaxPixelsOption = "max-pixels";
inline constexpr std::string_view CpuSecondsOption = "cpu-seconds";

inline bool IsBitsPerPixel(int Bits) {
  return Bits == 1 || Bits == 8 || Bits == 24 || Bits == 32;
}

inline int64_t RowBytes(int64_t Width, int Bits) {
  return (Width * Bits + 7) / 8;
}

} // namespace vellora::render
