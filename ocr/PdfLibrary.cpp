#include "ocr/PdfLibrary.h"

#include "platform/Module.h"

namespace vellora {

namespace {

constexpr const char* PdfModule = "vellora-pdf.so";

template <typename TFunction> TFunction* PdfFunction(const char* Name) {
  return reinterpret_cast<TFunction*>(ModuleFunction(PdfModule, Name));
}

} // namespace

std::string JoinedPdf(const std::vector<std::string>& PagePdfs, const TPdfInfo& Info) {
  using TJoin = void(const std::vector<std::string>&, const TPdfInfo&, std::string&);
  static TJoin* const Join = PdfFunction<TJoin>("VelloraJoinedDocument");
  std::string Joined;
  Join(PagePdfs, Info, Joined);
  return Joined;
}

std::string OverlaidPdfPage(const std::string& ImagePdf, const std::string& TextPdf) {
  using TOverlay = void(const std::string&, const std::string&, std::string&);
  static TOverlay* const Overlay = PdfFunction<TOverlay>("VelloraOverlaidPage");
  std::string Page;
  Overlay(ImagePdf, TextPdf, Page);
  return Page;
}

} // namespace vellora
