/*
 * Fetches the five entry points of the PDF structure module into one table and wraps a document
 * opened through it in a class that owns the handle. Each call passes a fixed reason buffer, and a
 * zero return becomes an empty optional with that text as the Reason. A document that did not open
 * keeps a null handle and its cause, so IsOpen is to be asked before Facts or Image, which need a
 * handle.
 */
#include "imageio/pdf/PdfStructure.h"

#include "platform/Module.h"

#include <array>

namespace vellora {

namespace {

constexpr const char* StructureModule = "vellora-pdf-read.so";
// Reasons longer than this are cut: they name a page and the library's cause.
constexpr size_t ReasonRoom = 512;

template <typename TFunction> TFunction* StructureFunction(const char* Name) {
  return reinterpret_cast<TFunction*>(ModuleFunction(StructureModule, Name));
}

TPdfSeam LoadedSeam() {
  TPdfSeam Seam;
  Seam.Open = StructureFunction<VelloraPdfOpenFunction>("VelloraPdfOpen");
  Seam.PageCount = StructureFunction<VelloraPdfPageCountFunction>("VelloraPdfPageCount");
  Seam.PageFacts = StructureFunction<VelloraPdfPageFactsFunction>("VelloraPdfPageFacts");
  Seam.PageImage = StructureFunction<VelloraPdfPageImageFunction>("VelloraPdfPageImage");
  Seam.Close = StructureFunction<VelloraPdfCloseFunction>("VelloraPdfClose");
  return Seam;
}

} // namespace

const TPdfSeam& PdfStructureModule() {
  // Filled once, by the first caller; if loading throws, Seam stays unset and the next call tries
  // again.
  static const TPdfSeam Seam = LoadedSeam();
  return Seam;
}

TPdfDocument::TPdfDocument(std::span<const uint8_t> Data, const TPdfSeam& Seam) : FSeam(Seam) {
  std::array<char, ReasonRoom> Why{};
  FHandle = FSeam.Open(Data.data(), Data.size(), Why.data(), Why.size());
  if (!FHandle) FReason = Why.data();
}

TPdfDocument::~TPdfDocument() {
  // Copying is deleted, so an opened handle is closed exactly once.
  if (FHandle) FSeam.Close(FHandle);
}

int TPdfDocument::PageCount() const {
  return FHandle ? FSeam.PageCount(FHandle) : 0;
}

std::optional<TPdfPageFacts> TPdfDocument::Facts(int Index, std::string& Reason) const {
  std::array<char, ReasonRoom> Why{};
  VelloraPdfPage Page{};
  if (!FSeam.PageFacts(FHandle, Index, &Page, Why.data(), Why.size())) {
    Reason = Why.data();
    return std::nullopt;
  }
  return TPdfPageFacts{Page.WidthPt, Page.HeightPt, Page.Rotate, Page.HasText != 0,
                       Page.IsImagePage != 0};
}

std::optional<VelloraPdfImage> TPdfDocument::Image(int Index, std::string& Reason) const {
  std::array<char, ReasonRoom> Why{};
  VelloraPdfImage Image{};
  if (!FSeam.PageImage(FHandle, Index, &Image, Why.data(), Why.size())) {
    Reason = Why.data();
    return std::nullopt;
  }
  return Image;
}

} // namespace vellora
