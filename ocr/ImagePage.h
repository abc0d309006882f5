#pragma once
// The image half of a searchable page: the page as its file holds it, from
// the image file layer's PDF page writer. A library of its own, so that the
// job's tests can stand another writer in its place.

#include "ocr/DocumentOcr.h"

namespace vellora {

// A TImagePageWriter.
std::optional<TImagePagePdf> DocumentImagePage(const std::string& Document, int Page, int Angle,
                                               int AssumedDpi, std::string& Reason);

} // namespace vellora
