/*
 * Checks a stream against a signature by peeking at its next bytes; a short read shrinks the
 * peeked buffer, so a stream that ends early fails instead of matching padding.
 */
#include "imageio/Sniff.h"

#include <algorithm>

namespace vellora {

std::vector<uint8_t> PeekBytes(TStream& Stream, size_t Count) {
  int64_t Start = Stream.Position();
  std::vector<uint8_t> Bytes(Count);
  Bytes.resize(Stream.Read(Bytes.data(), Count));
  Stream.Seek(Start);
  return Bytes;
}

bool BeginsWith(TStream& Stream, std::string_view Prefix, int64_t MoreThan) {
  if (Stream.Size() - Stream.Position() <= MoreThan) return false;
  auto Head = PeekBytes(Stream, Prefix.size());
  return Head.size() == Prefix.size() && std::equal(Prefix.begin(), Prefix.end(), Head.begin());
}

} // namespace vellora
