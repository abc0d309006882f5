#pragma once
// What the OCR road asks of the PDF library. The library lives in a module
// beside the program (vellora-pdf.so), loaded on the first call, so that a run
// that writes no PDF never loads it.

#include <string>
#include <vector>

namespace vellora {

// One document of the page PDFs' pages, in order, in memory. Raises
// std::runtime_error naming the page that is no readable PDF, EFileError when
// the module cannot be loaded.
std::string JoinedPdf(const std::vector<std::string>& PagePdfs);

} // namespace vellora
