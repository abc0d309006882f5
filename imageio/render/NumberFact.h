#pragma once
// The renderer's facts that are whole numbers, as its callers take them.

#include "imageio/render/ChildRender.h"

#include <charconv>
#include <optional>
#include <string>

namespace vellora {

// The fact Name as a whole number; nothing when it is missing or is no number.
inline std::optional<int> NumberFact(const TRenderedImage& Answer, const std::string& Name) {
  const std::string Text = Answer.Fact(Name);
  int Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size()) return {};
  return Value;
}

} // namespace vellora
