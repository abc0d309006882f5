#pragma once
// A PDF document as the structure module describes it, for the PDF row's
// reader: its pages' facts and the image an image page is.

#include "imageio/pdf/PdfDocument.h"
#include "imageio/pdf/structure/PdfStructureSeam.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vellora {

// The module's functions.
struct TPdfSeam {
  VelloraPdfOpenFunction* Open = nullptr;
  VelloraPdfPageCountFunction* PageCount = nullptr;
  VelloraPdfPageFactsFunction* PageFacts = nullptr;
  VelloraPdfPageImageFunction* PageImage = nullptr;
  VelloraPdfCloseFunction* Close = nullptr;
};

// The module beside the program, loaded on the first call; raises EFileError
// when it cannot be loaded.
const TPdfSeam& PdfStructureModule();

class TPdfDocument {
public:
  // Data must outlive the document. Whether it opened, and why not, the
  // members below tell.
  TPdfDocument(std::span<const uint8_t> Data, const TPdfSeam& Seam);
  ~TPdfDocument();
  TPdfDocument(const TPdfDocument&) = delete;
  TPdfDocument& operator=(const TPdfDocument&) = delete;

  bool IsOpen() const { return FHandle != nullptr; }
  const std::string& Reason() const { return FReason; }
  int PageCount() const;
  // Page Index from 0; nothing, with Reason, when it cannot be described.
  std::optional<TPdfPageFacts> Facts(int Index, std::string& Reason) const;
  // The image of image page Index, valid until the next call or the
  // document's end; nothing, with Reason, when it has none.
  std::optional<VelloraPdfImage> Image(int Index, std::string& Reason) const;

private:
  const TPdfSeam& FSeam;
  void* FHandle = nullptr;
  std::string FReason;
};

} // namespace vellora
