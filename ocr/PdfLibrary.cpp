/*
 * Hands three PDF jobs to a module loaded at run time: each function finds its counterpart by name
 * on its first call, keeps the pointer in a static local, and passes on its arguments with an
 * empty string that the counterpart fills with the result.
 */
#include "ocr/PdfLibrary.h"

#include "platform/Module.h"

namespace vellora {

namespace {

constexpr const char* PdfModule = "vellora-pdf.so";

// The cast is unchecked and the exported names carry no types, so each TFunction must repeat the
// signature in PdfModule.cpp exactly.
template <typename TFunction> TFunction* PdfFunction(const char* Name) {
  return reinterpret_cast<TFunction*>(ModuleFunction(PdfModule, Name));
}

} // namespace

std::string JoinedPdf(const std::vector<std::string>& PagePdfs, const TPdfInfo& Info) {
  using TJoin = void(const std::vector<std::string>&, const TPdfInfo&, std::string&);
  // Should the lookup throw, the static stays unset and the next call tries again.
  static TJoin* const Join = PdfFunction<TJoin>("VelloraJoinedDocument");
  std::string Joined;
  Join(PagePdfs, Info, Joined);
  return Joined;
}

std::string SearchablePdfPage(const std::string& ImagePdf, const std::vector<TLayerWord>& Words,
                              const std::string& FontProgram) {
  using TPage =
      void(const std::string&, const std::vector<TLayerWord>&, const std::string&, std::string&);
  static TPage* const Searchable = PdfFunction<TPage>("VelloraSearchablePage");
  std::string Page;
  Searchable(ImagePdf, Words, FontProgram, Page);
  return Page;
}

std::string SearchablePdfDocument(const std::string& Original,
                                  const std::vector<TPageTextLayer>& Layers,
                                  const std::string& FontProgram) {
  using TDocument = void(const std::string&, const std::vector<TPageTextLayer>&, const std::string&,
                         std::string&);
  static TDocument* const Searchable = PdfFunction<TDocument>("VelloraSearchableDocument");
  std::string Document;
  Searchable(Original, Layers, FontProgram, Document);
  return Document;
}

} // namespace vellora
