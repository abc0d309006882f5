#pragma once
// What the format folders' sniffers share: bounded looks at the bytes from
// the stream's position, which is put back.

#include "imageio/Stream.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vellora {

// Up to Count bytes from the stream's position.
std::vector<uint8_t> PeekBytes(TStream& Stream, size_t Count);
// More than MoreThan bytes from the position, the first of them Prefix.
bool BeginsWith(TStream& Stream, std::string_view Prefix, int64_t MoreThan);

} // namespace vellora
