#pragma once
// A plain RTF document carrying a text in one font, for word processors.

#include <string>

namespace vellora {

// Text is UTF-8 with "\n", "\r\n" or "\r" between lines; PixelSize is the
// font's height in pixels at 96 dpi.
std::string RtfDocument(const std::string& Text, const std::string& FontName, int PixelSize);

} // namespace vellora
