#pragma once
// The text a PDF page already carries, told by the child renderer: for a
// page that needs no OCR engine, whose words are the document's own.

#include "imageio/Stream.h"

#include <optional>
#include <string>

namespace vellora {

// Page Page (from 1) of the PDF document that is the whole of Stream, as
// UTF-8: line by line as the page shows them, ended by a form feed as the
// engine ends a page's text. Nothing, and Reason, when the renderer cannot
// tell it (a damaged page, a password, a text beyond its limit, its time
// limit passed).
std::optional<std::string> ReadPdfPageText(TStream& Stream, int Page, std::string& Reason);

} // namespace vellora
