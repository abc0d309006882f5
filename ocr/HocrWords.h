#pragma once
// The words of an engine's hOCR page: where each lies on the page and how
// sure the engine was of it, in reading order. Only what the window links to
// the text pane is read; anything else in the file is passed over.

#include <string>
#include <vector>

namespace vellora {

struct THocrBox {
  int Left = 0, Top = 0, Right = 0, Bottom = 0; // page pixels, Right and Bottom exclusive
  bool operator==(const THocrBox&) const = default;
};

struct THocrWord {
  std::string Text; // UTF-8, entities decoded, inner tags dropped
  THocrBox Box;
  int Confidence = -1; // x_wconf, 0 to 100; -1 when the engine gave none
  bool operator==(const THocrWord&) const = default;
};

// Every "ocrx_word" element of Hocr with a sound bbox and some text; a word
// without a box, with a box outside any page, or with no text is left out.
std::vector<THocrWord> ReadHocrWords(const std::string& Hocr);

} // namespace vellora
