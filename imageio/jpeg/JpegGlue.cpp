/*
 * Connects the JPEG library to TStream and to the jumps of JpegGuard. The error manager is set up
 * before the library object is created; the attach functions then install callbacks that move data
 * through the caller's buffer. These callbacks cast the library's pointers back to the enclosing
 * structures, so Pub must stay the first member of each. Fatal errors jump, while warnings, an
 * empty source and short writes are only recorded for the caller to look at.
 */
#include "imageio/jpeg/JpegGlue.h"

#include <algorithm>
#include <cstring>
#include <jerror.h>

namespace vellora {

namespace {

void ErrorExit(j_common_ptr Info) {
  auto* Error = reinterpret_cast<TJpegError*>(Info->err);
  Error->Pub.format_message(Info, Error->Message);
  // Jump is valid only while JpegGuard is running, so a library call that can fail must be made
  // inside it.
  std::longjmp(Error->Jump, 1);
}

// Level below 0 is a warning: corrupt data the library worked around.
void EmitMessage(j_common_ptr Info, int Level) {
  auto* Error = reinterpret_cast<TJpegError*>(Info->err);
  if (Level >= 0) return;
  ++Error->Pub.num_warnings;
  // Kept apart because later messages overwrite msg_code.
  Error->LastWarning = Error->Pub.msg_code;
}

// The library's default would print to the standard error stream.
void OutputMessage(j_common_ptr) {}

void ResetErrorManager(j_common_ptr Info) {
  auto* Error = reinterpret_cast<TJpegError*>(Info->err);
  Error->Pub.num_warnings = 0;
  Error->Pub.msg_code = 0;
  Error->LastWarning = 0;
}

TJpegSource& SourceOf(j_decompress_ptr Info) {
  return *reinterpret_cast<TJpegSource*>(Info->src);
}

void InitSource(j_decompress_ptr) {}

size_t ReadBlock(TJpegSource& Source) {
  // With 70000 bytes left, the first call asks for 65536 and the next, after a full read, for
  // 4464.
  const size_t Want = size_t(std::min<int64_t>(Source.Left, JpegBlockSize));
  if (Want == 0) return 0;
  try {
    return Source.Stream->Read(Source.Buffer, Want);
  } catch (...) {
    // Nothing may be thrown through the library: a stream that fails has ended.
    return 0;
  }
}

boolean FillInputBuffer(j_decompress_ptr Info) {
  static const JOCTET EndOfImage[2] = {0xFF, JPEG_EOI};
  TJpegSource& Source = SourceOf(Info);
  const size_t Got = ReadBlock(Source);
  Source.Left -= int64_t(Got);
  if (Got == 0) {
    // Keeps later calls away from a stream that has ended or failed.
    Source.Left = 0;
    if (!Source.GotData) Source.RanDry = true;
    WARNMS(Info, JWRN_JPEG_EOF);
    // An invented end marker lets the library finish a cut-off image instead of waiting for more
    // data.
    Source.Pub.next_input_byte = EndOfImage;
    Source.Pub.bytes_in_buffer = sizeof EndOfImage;
  } else {
    Source.GotData = true;
    Source.Pub.next_input_byte = Source.Buffer;
    Source.Pub.bytes_in_buffer = Got;
  }
  return TRUE;
}

void SkipInputData(j_decompress_ptr Info, long Count) {
  TJpegSource& Source = SourceOf(Info);
  if (Count <= 0) return;
  // Skipping 100 bytes with 30 buffered drops the 30, refills and skips the other 70. Each refill
  // supplies at least the two marker bytes, so the loop also ends after the end of the data.
  while (size_t(Count) > Source.Pub.bytes_in_buffer) {
    Count -= long(Source.Pub.bytes_in_buffer);
    FillInputBuffer(Info);
  }
  Source.Pub.next_input_byte += Count;
  Source.Pub.bytes_in_buffer -= size_t(Count);
}

void TermSource(j_decompress_ptr) {}

TJpegDestination& DestinationOf(j_compress_ptr Info) {
  return *reinterpret_cast<TJpegDestination*>(Info->dest);
}

// A failure is only noted, so compression carries on and the caller must look at ShortWrite
// afterwards.
void PutBytes(TJpegDestination& Destination, size_t Count) {
  bool Whole = false;
  try {
    Whole = Destination.Stream->WriteAll(Destination.Buffer, Count);
  } catch (...) {
    // Nothing may be thrown through the library; the write has failed.
  }
  if (!Whole) Destination.ShortWrite = true;
}

void InitDestination(j_compress_ptr Info) {
  TJpegDestination& Destination = DestinationOf(Info);
  Destination.Pub.next_output_byte = Destination.Buffer;
  Destination.Pub.free_in_buffer = JpegBlockSize;
}

boolean EmptyOutputBuffer(j_compress_ptr Info) {
  TJpegDestination& Destination = DestinationOf(Info);
  // The full block is written without consulting free_in_buffer, which the library does not keep
  // current at this call.
  PutBytes(Destination, JpegBlockSize);
  InitDestination(Info);
  return TRUE;
}

void TermDestination(j_compress_ptr Info) {
  TJpegDestination& Destination = DestinationOf(Info);
  // With 65000 bytes still free, the last 536 are written.
  const size_t Count = JpegBlockSize - Destination.Pub.free_in_buffer;
  if (Count) PutBytes(Destination, Count);
}

} // namespace

jpeg_error_mgr* JpegErrorManager(TJpegError& Error) {
  // Fills in the defaults, so it must come before the replacements.
  jpeg_std_error(&Error.Pub);
  Error.Pub.error_exit = ErrorExit;
  Error.Pub.emit_message = EmitMessage;
  Error.Pub.output_message = OutputMessage;
  Error.Pub.reset_error_mgr = ResetErrorManager;
  Error.LastWarning = 0;
  Error.Message[0] = 0;
  return &Error.Pub;
}

void AttachJpegSource(j_decompress_ptr Info, TJpegSource& Source, TStream& Stream, int64_t Left,
                      JOCTET* Buffer) {
  Source.Pub.init_source = InitSource;
  Source.Pub.fill_input_buffer = FillInputBuffer;
  Source.Pub.skip_input_data = SkipInputData;
  Source.Pub.resync_to_restart = jpeg_resync_to_restart;
  Source.Pub.term_source = TermSource;
  Source.Pub.next_input_byte = nullptr;
  // An empty buffer makes the library call FillInputBuffer first; attaching itself reads nothing.
  Source.Pub.bytes_in_buffer = 0;
  Source.Stream = &Stream;
  Source.Left = Left;
  Source.Buffer = Buffer;
  Source.GotData = false;
  Source.RanDry = false;
  Info->src = &Source.Pub;
}

void AttachJpegDestination(j_compress_ptr Info, TJpegDestination& Destination, TStream& Stream,
                           JOCTET* Buffer) {
  Destination.Pub.init_destination = InitDestination;
  Destination.Pub.empty_output_buffer = EmptyOutputBuffer;
  Destination.Pub.term_destination = TermDestination;
  Destination.Stream = &Stream;
  Destination.Buffer = Buffer;
  Destination.ShortWrite = false;
  Info->dest = &Destination.Pub;
}

} // namespace vellora
