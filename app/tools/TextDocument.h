#pragma once
// A document of known text for the whole-document OCR tests and benchmarks:
// A4 pages at 300 dpi, drawn by the page renderer and written as bilevel
// Group 4 TIFF pages by our own writer, as a fax or a scanner delivers them.
// Needs a Qt GUI application object.

#include "app/tools/PageRenderer.h"

#include <string>
#include <vector>

namespace vellora {

// The text of each of Pages pages: a few paragraphs of plain English prose,
// different on every page.
std::vector<std::string> TextDocumentPages(int Pages);

// Raises std::runtime_error when a page cannot be written.
void WriteTextDocument(const std::string& File, const std::vector<std::string>& PageTexts);

// The same with the pages drawn in Style, then thresholded to bilevel.
void WriteTextPages(const std::string& File, const std::vector<std::string>& PageTexts,
                    const TPageStyle& Style);

} // namespace vellora
