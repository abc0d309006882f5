#pragma once
// What the OCR road asks of the PDF library. The library lives in a module
// beside the program (vellora-pdf.so), loaded on the first call, so that a run
// that writes no PDF never loads it.

#include <string>
#include <vector>

namespace vellora {

// The joined document's information dictionary; an empty field is left out.
struct TPdfInfo {
  std::string Title;        // UTF-8
  std::string Producer;     // UTF-8
  std::string CreationDate; // a PDF date string: "D:20270102185900Z"
};

// One document of the page PDFs' pages, in order, in memory, with Info.
// Raises std::runtime_error naming the page that is no readable PDF,
// EFileError when the module cannot be loaded.
std::string JoinedPdf(const std::vector<std::string>& PagePdfs, const TPdfInfo& Info);

// ImagePdf's first page with TextPdf's first page laid over it, scaled to
// the image page's size: the searchable page. Raises std::runtime_error when
// either is no readable PDF page.
std::string OverlaidPdfPage(const std::string& ImagePdf, const std::string& TextPdf);

} // namespace vellora
