#pragma once

#include "imageio/Stream.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vellora {

// The file's bytes from the stream's position, cut to the caller's budget: the
// stream's own content when it lends it, else a copy of what the stream holds.
std::span<const uint8_t> FileBytes(TStream& Stream, int64_t Budget, std::vector<uint8_t>& Copy);

} // namespace vellora
