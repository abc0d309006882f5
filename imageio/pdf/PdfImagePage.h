#pragma once
// One page of a document as a one-page PDF showing the page as its file
// holds it: the image half of a searchable page, over which the text layer is
// laid. Reads the document through the facade, so it is a library of its
// own above it (vellora_pdf_page).

#include "imageio/Stream.h"

#include <optional>
#include <string>

namespace vellora {

struct TPdfImagePage {
  double WidthPoints = 0, HeightPoints = 0; // the page's size, = pixels * 72 / dpi
  int DpiX = 0, DpiY = 0;                   // the resolution used
  bool DpiAssumed = false; // the file gave none (or the screen default): AssumedDpi used
  std::string Filter{};    // "DCTDecode", "CCITTFaxDecode", "FlateDecode", "JPXDecode"
};

// Writes page Page (from 1) of Document as a complete one-page PDF to Out:
// a JPEG file's bytes copied unchanged (DCTDecode; CMYK/YCCK with the Adobe
// inverted decode array when the file has the Adobe marker), only when our
// JPEG reader decoded it without an error or a warning, else re-encoded from
// the decoded pixels; a bilevel page as CCITT Group 4 coded from the decoded
// rows; a plain JPEG 2000 file (JP2, one or three full-size unsigned
// components, opaque) copied as JPXDecode; grey, palette and colour pages
// losslessly (Flate with PNG row predictors, a palette as an Indexed colour
// space; 16-bit samples come reduced to 8 and alpha composed over white).
// The page is the image's size at its resolution; returns the page's facts,
// or sets Reason and returns std::nullopt (a page of zero size, a page the
// reader cannot read, a file that cannot be opened). A page turned by Angle
// (degrees anticlockwise, a multiple of 90) is coded from its turned pixels,
// its resolutions turned with it: no file's bytes are copied for it.
std::optional<TPdfImagePage> WritePdfImagePage(const std::string& Document, int Page, TStream& Out,
                                               int AssumedDpi, std::string& Reason, int Angle = 0);

} // namespace vellora
