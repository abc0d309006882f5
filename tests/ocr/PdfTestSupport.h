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

// The object number of each font of each page's form XObjects, in page
// order; given Key, that of the fonts' entry Key ("/ToUnicode"), 0 where
// it is no indirect object.
std::vector<int> FormFontObjects(const std::string& Bytes, const std::string& Key = {});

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

// A PDF file of Objects ("1 0 obj ... endobj", written by hand, stream
// lengths too), its catalog object 1 and its information object 2, the
// cross-reference table made by the PDF library.
std::string PdfOfObjects(const std::string& Objects);

// An object of the PDF Bytes written out whole: every indirect object in it
// resolved (one met again on the way as "cycle"), a stream as its
// dictionary without its coding and its decoded bytes (an image of its own
// coding as written), a page it points to
// as its place ("page 2"), a dictionary without /Parent. The same for the
// same content, however the file numbers and codes its objects.
std::string CatalogEntry(const std::string& Bytes, const std::string& Key); // "/Outlines"
std::string PageDictionary(const std::string& Bytes, size_t Index);
std::string InformationDictionary(const std::string& Bytes);

} // namespace vellora
