#pragma once
// What a PDF document says of its pages. The document's structure is read
// through the PDF library in a module beside the program
// (vellora-pdf-read.so), loaded on the first call, so that a program that
// reads no PDF never loads the library.

#include "imageio/Stream.h"

#include <string>
#include <vector>

namespace vellora {

struct TPdfPageFacts {
  // The page as it is shown: its crop box (within its media box), in points,
  // the sides exchanged when Rotate turns it a quarter.
  double WidthPt = 0, HeightPt = 0;
  int Rotate = 0;           // 0, 90, 180 or 270: degrees clockwise, as shown
  bool HasText = false;     // its content, or a form it draws, shows text
  bool IsImagePage = false; // it draws one image covering the page and nothing else
};

// The pages of the PDF from the stream's position to its end, in order.
// Empty, with Reason set, when the file is no PDF the library can read
// ("the PDF is protected by a password", a damaged file it cannot repair, a
// document without pages) or the module cannot be loaded.
std::vector<TPdfPageFacts> ReadPdfFacts(TStream& Stream, std::string& Reason);

} // namespace vellora
