#pragma once
// Gathers a writer's small writes into blocks, so that a file sees one system
// call per block rather than one per row.

#include "imageio/Stream.h"

#include <vector>

namespace vellora {

// Seeks, reads and size queries write the pending bytes first. A failed
// flush of earlier bytes shows as a short write of the call that caused it.
class TBufferedStream : public TStream {
public:
  explicit TBufferedStream(TStream& Target) : FTarget(Target) {}

  size_t Read(void* Buffer, size_t Count) override;
  size_t Write(const void* Buffer, size_t Count) override;
  bool Seek(int64_t Position) override { return Flush() && FTarget.Seek(Position); }
  int64_t Position() const override { return FTarget.Position() + int64_t(FPending.size()); }
  int64_t Size() const override;
  std::span<const uint8_t> Contents() override;

  // False when the target took fewer bytes than were pending; the rest is dropped.
  bool Flush();

private:
  static constexpr size_t Capacity = 65536;
  TStream& FTarget;
  std::vector<uint8_t> FPending;
};

} // namespace vellora
