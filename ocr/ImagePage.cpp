/*
 * Has the PDF writer put one page into a memory stream, then returns those bytes as a string with
 * the resolution the writer reported; when the writer yields nothing, so does this function.
 */
#include "ocr/ImagePage.h"

#include "imageio/Stream.h"
#include "imageio/pdf/PdfImagePage.h"

namespace vellora {

std::optional<TImagePagePdf> DocumentImagePage(const std::string& Document, int Page, int Angle,
                                               int AssumedDpi, std::string& Reason) {
  TMemoryStream Out;
  const std::optional<TPdfImagePage> Written =
      WritePdfImagePage(Document, Page, Out, AssumedDpi, Reason, Angle);
  if (!Written) return std::nullopt;
  const std::vector<uint8_t>& Bytes = Out.Data();
  return TImagePagePdf{std::string(Bytes.begin(), Bytes.end()), Written->DpiX, Written->DpiY,
                       Written->DpiAssumed};
}

} // namespace vellora
