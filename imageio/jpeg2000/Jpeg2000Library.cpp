/*
 * Connects OpenJPEG to our bytes through callbacks. Reading works on a window of memory and moves
 * its position; writing goes straight to a TStream, with the library's offsets counted from the
 * window's start. The factories return owning pointers, empty when creation fails, and wire in the
 * callbacks, while the windows and the message buffer stay with the caller and must outlive the
 * objects that point to them.
 */
#include "imageio/jpeg2000/Jpeg2000Library.h"

#include <algorithm>
#include <cstring>

namespace vellora::jpeg2000 {

namespace {

constexpr OPJ_SIZE_T ChunkSize = 1 << 16;
constexpr OPJ_SIZE_T Failed = OPJ_SIZE_T(-1);

void KeepFirstError(const char* Message, void* User) {
  auto& Messages = *static_cast<TLibraryMessages*>(User);
  if (Messages.FirstError[0] || !Message) return;
  // At most 239 characters are copied; the last byte stays zero from initialisation and ends the
  // text.
  std::strncpy(Messages.FirstError, Message, sizeof Messages.FirstError - 1);
}

void Ignore(const char*, void*) {}

OPJ_SIZE_T ReadBytes(void* Buffer, OPJ_SIZE_T Count, void* User) {
  auto& W = *static_cast<TReadWindow*>(User);
  // Position never passes the size, so the subtraction cannot wrap.
  const size_t N = std::min<size_t>(Count, W.Bytes.size() - W.Position);
  // The library expects -1 at the end of the data, not a count of 0.
  if (N == 0) return Failed;
  std::memcpy(Buffer, W.Bytes.data() + W.Position, N);
  W.Position += N;
  return N;
}

OPJ_OFF_T SkipRead(OPJ_OFF_T Count, void* User) {
  auto& W = *static_cast<TReadWindow*>(User);
  if (Count < 0 || uint64_t(Count) > W.Bytes.size() - W.Position) {
    // A skip past the end uses up the window: with 100 bytes, position 90 and a count of 20, the
    // position becomes 100 and the skip fails.
    W.Position = W.Bytes.size();
    return -1;
  }
  W.Position += size_t(Count);
  return Count;
}

OPJ_BOOL SeekRead(OPJ_OFF_T Position, void* User) {
  auto& W = *static_cast<TReadWindow*>(User);
  if (Position < 0 || uint64_t(Position) > W.Bytes.size()) return OPJ_FALSE;
  W.Position = size_t(Position);
  return OPJ_TRUE;
}

// Our streams do not throw on reads, writes or seeks; the guards keep it so
// for any stream, since nothing may unwind through the library's frames.
OPJ_SIZE_T WriteBytes(void* Buffer, OPJ_SIZE_T Count, void* User) {
  try {
    return static_cast<TWriteWindow*>(User)->Stream.WriteAll(Buffer, Count) ? Count : Failed;
  } catch (...) {
    return Failed;
  }
}

OPJ_BOOL SeekWrite(OPJ_OFF_T Position, void* User) {
  auto& W = *static_cast<TWriteWindow*>(User);
  try {
    // The image may begin in the middle of the stream: with Start at 500, the library's offset 12
    // is byte 512.
    return Position >= 0 && W.Stream.Seek(W.Start + Position);
  } catch (...) {
    return OPJ_FALSE;
  }
}

OPJ_OFF_T SkipWrite(OPJ_OFF_T Count, void* User) {
  auto& W = *static_cast<TWriteWindow*>(User);
  try {
    return W.Stream.Seek(W.Stream.Position() + Count) ? Count : -1;
  } catch (...) {
    return -1;
  }
}

} // namespace

// Trailing dots, spaces and line ends are cut so that the text fits into a longer message: "Bad
// marker.\n" becomes "Bad marker".
std::string TLibraryMessages::Text(const char* Otherwise) const {
  std::string Out = FirstError[0] ? FirstError : Otherwise;
  while (!Out.empty() && (Out.back() == '\n' || Out.back() == ' ' || Out.back() == '.'))
    Out.pop_back();
  return Out;
}

TCodecPtr MakeCodec(OPJ_CODEC_FORMAT Format, bool Compress, TLibraryMessages& Messages) {
  TCodecPtr Codec(Compress ? opj_create_compress(Format) : opj_create_decompress(Format));
  if (!Codec) return Codec;
  opj_set_error_handler(Codec.get(), KeepFirstError, &Messages);
  opj_set_warning_handler(Codec.get(), Ignore, nullptr);
  opj_set_info_handler(Codec.get(), Ignore, nullptr);
  return Codec;
}

TStreamPtr MakeReadStream(TReadWindow& Window) {
  TStreamPtr Stream(opj_stream_create(ChunkSize, OPJ_TRUE));
  if (!Stream) return Stream;
  // The null argument is the function that would free the window, so the library leaves it alone.
  opj_stream_set_user_data(Stream.get(), &Window, nullptr);
  // The library needs the total length to work out how many bytes are left.
  opj_stream_set_user_data_length(Stream.get(), Window.Bytes.size());
  opj_stream_set_read_function(Stream.get(), ReadBytes);
  opj_stream_set_skip_function(Stream.get(), SkipRead);
  opj_stream_set_seek_function(Stream.get(), SeekRead);
  return Stream;
}

TStreamPtr MakeWriteStream(TWriteWindow& Window) {
  TStreamPtr Stream(opj_stream_create(ChunkSize, OPJ_FALSE));
  if (!Stream) return Stream;
  opj_stream_set_user_data(Stream.get(), &Window, nullptr);
  opj_stream_set_write_function(Stream.get(), WriteBytes);
  opj_stream_set_skip_function(Stream.get(), SkipWrite);
  opj_stream_set_seek_function(Stream.get(), SeekWrite);
  return Stream;
}

} // namespace vellora::jpeg2000
