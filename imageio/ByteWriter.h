#pragma once
// The one way encoders and block builders lay out little-endian fields,
// whatever the host's order: appended to a growing block, or stored into a
// block laid out beforehand.

#include <cstdint>
#include <vector>

namespace vellora {

inline void PutLe16(std::vector<uint8_t>& Out, uint32_t Value) {
  Out.push_back(uint8_t(Value));
  Out.push_back(uint8_t(Value >> 8));
}

// At must hold two bytes.
inline void PutLe16(uint8_t* At, uint32_t Value) {
  At[0] = uint8_t(Value);
  At[1] = uint8_t(Value >> 8);
}

inline void PutLe32(std::vector<uint8_t>& Out, uint32_t Value) {
  PutLe16(Out, Value & 0xFFFF);
  PutLe16(Out, Value >> 16);
}

} // namespace vellora
