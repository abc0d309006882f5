/*
 * Holds small writes back and hands them to the target in one call, flushing before reads so that
 * bytes reach it in order.
 */
#include "imageio/BufferedStream.h"

#include <algorithm>

namespace vellora {

size_t TBufferedStream::Read(void* Buffer, size_t Count) {
  return Flush() ? FTarget.Read(Buffer, Count) : 0;
}

size_t TBufferedStream::Write(const void* Buffer, size_t Count) {
  if (FPending.size() + Count > Capacity && !Flush()) return 0;
  // A block this big finds nothing pending, so it can go straight to the target.
  if (Count >= Capacity) return FTarget.Write(Buffer, Count);
  const auto* Bytes = static_cast<const uint8_t*>(Buffer);
  FPending.insert(FPending.end(), Bytes, Bytes + Count);
  return Count;
}

int64_t TBufferedStream::Size() const {
  // Counts unflushed bytes too: a target of 100 bytes at position 90 with 30 pending gives 120.
  return std::max(FTarget.Size(), Position());
}

std::span<const uint8_t> TBufferedStream::Contents() {
  return Flush() ? FTarget.Contents() : std::span<const uint8_t>();
}

bool TBufferedStream::Flush() {
  if (FPending.empty()) return true;
  const bool Complete = FTarget.WriteAll(FPending.data(), FPending.size());
  FPending.clear();
  return Complete;
}

} // namespace vellora
