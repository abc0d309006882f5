#include "ocr/PdfLibrary.h"

#include "platform/Module.h"

namespace vellora {

namespace {

constexpr const char* PdfModule = "vellora-pdf.so";

template <typename TFunction> TFunction* PdfFunction(const char* Name) {
  return reinterpret_cast<TFunction*>(ModuleFunction(PdfModule, Name));
}

} // namespace

std::string JoinedPdf(const std::vector<std::string>& PagePdfs) {
  using TJoin = void(const std::vector<std::string>&, std::string&);
  static TJoin* const Join = PdfFunction<TJoin>("VelloraJoinedPdf");
  std::string Joined;
  Join(PagePdfs, Joined);
  return Joined;
}

} // namespace vellora
