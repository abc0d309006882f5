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

// A word of a page's text layer: UTF-8, its box in points from the page's
// top left corner.
struct TLayerWord {
  std::string Text;
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// ImagePdf's first page with Words as invisible text over it, each on its
// box, in a font of FontProgram's glyph-less kind (every glyph half an em
// wide; empty: not embedded): the searchable page. Raises
// std::runtime_error when ImagePdf is no readable PDF page.
std::string SearchablePdfPage(const std::string& ImagePdf, const std::vector<TLayerWord>& Words,
                              const std::string& FontProgram);

// The text layer of one page of a PDF document, made from the image of the
// page as a viewer shows it (its crop box, else its media box, turned by its
// /Rotate): the words' boxes are in that image's pixels, from its top left
// corner.
struct TPageTextLayer {
  int Page = 0; // from 1
  int ImageWidth = 0, ImageHeight = 0;
  std::vector<TLayerWord> Words;
};

// Original, a whole PDF document, with each page of Layers given its words
// as invisible text in FontProgram's glyph-less font, drawn before all the
// page draws; everything else of the document is kept as it is. Raises
// std::runtime_error when Original is no readable PDF or has no page a
// layer names.
std::string SearchablePdfDocument(const std::string& Original,
                                  const std::vector<TPageTextLayer>& Layers,
                                  const std::string& FontProgram);

} // namespace vellora
