#pragma once
// The one way encoders and block builders lay out multi-byte fields: appended
// little-endian, whatever the host's order.

#include <cstdint>
#include <vector>

namespace vellora {

inline void PutLe16(std::vector<uint8_t>& Out, uint32_t Value) {
  Out.push_back(uint8_t(Value));
  Out.push_back(uint8_t(Value >> 8));
}

inline void PutLe32(std::vector<uint8_t>& Out, uint32_t Value) {
  PutLe16(Out, Value & 0xFFFF);
  PutLe16(Out, Value >> 16);
}

} // namespace vellora
