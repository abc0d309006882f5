#pragma once
// One-page PDFs made, and PDFs read, with the PDF library: stand-ins for the
// engine's text layer and the image page writer, and what the tests check.

#include <string>
#include <vector>

namespace vellora {

struct TPdfPageBox {
  double Width = 0, Height = 0;
  bool operator==(const TPdfPageBox&) const = default;
};

// A one-page PDF of Width by Height points drawing Content, with the font
// /F1, an indirect object, in its resources.
std::string OnePagePdf(double Width, double Height, const std::string& Content = {});

// The media box size of each page of the PDF Bytes.
std::vector<TPdfPageBox> PdfPageBoxes(const std::string& Bytes);

// The value of the information dictionary's Key ("/Title"), as UTF-8.
std::string PdfInfoValue(const std::string& Bytes, const std::string& Key);

// The object number of each font of each page's form XObjects, in page order.
std::vector<int> FormFontObjects(const std::string& Bytes);

struct TPdfImageStream {
  std::string Filter; // as written: "/DCTDecode", "[ /FlateDecode /DCTDecode ]"
  std::string Data;   // with every filter but the image's own undone
};
// The image XObjects of page Index.
std::vector<TPdfImageStream> PdfPageImages(const std::string& Bytes, size_t Index);

// An image page of Width by Height points whose image /Im0 holds Data under Filter.
std::string ImagePagePdf(double Width, double Height, const std::string& Filter,
                         const std::string& Data);

// Page Index's content streams, decoded and joined.
std::string PdfPageContents(const std::string& Bytes, size_t Index);

} // namespace vellora
