/*
 * Opens the PDF held in a stream, finds the facts of the wanted page, and fills the caller's
 * bitmap and parameters. An image page goes first to our decoders; when they decline its image, or
 * the page is no image page, the child renderer takes it. Reading and counting share this path and
 * differ only in ParamsOnly. Failures go to Read.Progress, while the return value stays the page
 * count once the document is open.
 */
#include "imageio/pdf/PdfReader.h"

#include "imageio/pdf/PdfImageDecode.h"
#include "imageio/pdf/PdfRenderedPage.h"
#include "platform/FileError.h"
#include "raster/Orientation.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vellora {

namespace {

// The bytes from the stream's position on, at most Budget of them; a Budget of 0 or less sets no
// limit. With 100 bytes, position 40 and Budget 50, bytes 40 to 89 are taken.
std::span<const uint8_t> DocumentBytes(TStream& Stream, int64_t Budget) {
  const std::span<const uint8_t> All = Stream.Contents();
  const size_t From = size_t(std::clamp<int64_t>(Stream.Position(), 0, int64_t(All.size())));
  const size_t Left = All.size() - From;
  return All.subspan(From, Budget > 0 ? std::min(size_t(Budget), Left) : Left);
}

std::string PageName(int Index) {
  return "PDF page " + std::to_string(Index + 1) + ": ";
}

// The orientation whose turn shows the stored image as the page is shown.
int OrientationOf(int Rotate) {
  switch (Rotate) {
  case 90:
    return 6;
  case 180:
    return 3;
  case 270:
    return 8;
  default:
    return 1;
  }
}

// The image fills the page: its pixels over the page's inches.
void SetImageResolution(const TPdfPageFacts& Page, TIOParams& Params) {
  // The page's size is as shown, the image's as stored, so a quarter turn crosses them. An image
  // of 2550 by 3300 on a page shown 792 by 612 points at Rotate 90 gives 2550 * 72 / 612 = 300 dpi
  // both ways.
  const bool Quarter = Page.Rotate == 90 || Page.Rotate == 270;
  const double StoredWidth = Quarter ? Page.HeightPt : Page.WidthPt;
  const double StoredHeight = Quarter ? Page.WidthPt : Page.HeightPt;
  Params.SetDpiX(int(std::lround(Params.Width * 72.0 / StoredWidth)));
  Params.SetDpiY(int(std::lround(Params.Height * 72.0 / StoredHeight)));
}

// Must run after SetImageResolution, which needs the stored width and height. With ParamsOnly the
// description is turned although there are no pixels to turn.
void TurnAsShown(const TPdfPageFacts& Page, TRasterBitmap& Bitmap, TIOParams& Params,
                 bool ParamsOnly) {
  if (Page.Rotate == 0) return;
  if (!ParamsOnly) TurnUpright(Bitmap, OrientationOf(Page.Rotate));
  if (Page.Rotate == 180) return;
  std::swap(Params.Width, Params.Height);
  const int DpiX = Params.DpiX();
  Params.SetDpiX(Params.DpiY());
  Params.SetDpiY(DpiX);
}

// The image page read by our decoders; false when they do not take its image.
bool ReadImagePage(const TPdfDocument& Document, int Index, const TPdfPageFacts& Page,
                   const TCodecRead& Read, bool ParamsOnly) {
  std::string Reason;
  const std::optional<VelloraPdfImage> Image = Document.Image(Index, Reason);
  if (!Image) {
    Read.Progress.Fail(PageName(Index) + Reason);
    // True means dealt with, even by failing, so ReadPage does not go on to the renderer.
    return true;
  }
  if (!DecodesPdfImage(*Image)) return false;
  const std::string Fault =
      DecodePdfImage(*Image, Read.Bitmap, Read.Params, Read.Progress, ParamsOnly);
  if (!Fault.empty()) {
    Read.Progress.Fail(PageName(Index) + Fault);
    return true;
  }
  if (Read.Progress.Aborted()) return true;
  SetImageResolution(Page, Read.Params);
  TurnAsShown(Page, Read.Bitmap, Read.Params, ParamsOnly);
  return true;
}

int ReadPage(const TCodecRead& Read, const TPdfDocument& Document, bool ParamsOnly, bool Render) {
  const int Count = Document.PageCount();
  const int Index = Read.Params.PdfPageIndex;
  // An index out of range is no failure: the caller still learns the count.
  if (Index < 0 || Index >= Count) return Count;
  std::string Reason;
  const std::optional<TPdfPageFacts> Page = Document.Facts(Index, Reason);
  if (!Page) {
    Read.Progress.Fail("PDF: " + Reason);
    return Count;
  }
  if (Page->IsImagePage && ReadImagePage(Document, Index, *Page, Read, ParamsOnly)) return Count;
  if (!Render)
    Read.Progress.Fail(PageName(Index) + "the page needs the renderer");
  else
    ReadRenderedPdfPage(Read, Index, *Page, ParamsOnly);
  return Count;
}

} // namespace

int ReadPdfPageWith(const TCodecRead& Read, const TPdfSeam& Seam, bool ParamsOnly, bool Render) {
  const TPdfDocument Document(DocumentBytes(Read.Stream, Read.Budget), Seam);
  if (!Document.IsOpen()) {
    Read.Progress.Fail("PDF: " + Document.Reason());
    return 0;
  }
  return ReadPage(Read, Document, ParamsOnly, Render);
}

namespace {

int ReadThroughModule(const TCodecRead& Read, bool ParamsOnly) {
  try {
    return ReadPdfPageWith(Read, PdfStructureModule(), ParamsOnly, true);
  } catch (const EFileError& Error) {
    Read.Progress.Fail(std::string("PDF: the PDF reader cannot be loaded: ") + Error.what());
  }
  return 0;
}

} // namespace

int ReadPdfPage(const TCodecRead& Read) {
  return ReadThroughModule(Read, false);
}

// Also describes page PdfPageIndex in Read.Params, without its pixels.
int CountPdfPages(const TCodecRead& Read) {
  return ReadThroughModule(Read, true);
}

std::vector<TPdfPageFacts> ReadPdfFacts(TStream& Stream, std::string& Reason) {
  try {
    const TPdfDocument Document(DocumentBytes(Stream, 0), PdfStructureModule());
    if (!Document.IsOpen()) {
      Reason = Document.Reason();
      return {};
    }
    std::vector<TPdfPageFacts> Pages;
    for (int I = 0; I < Document.PageCount(); ++I) {
      std::optional<TPdfPageFacts> Page = Document.Facts(I, Reason);
      // All or nothing: one page without facts discards those already gathered, and Reason tells
      // why.
      if (!Page) return {};
      Pages.push_back(*Page);
    }
    return Pages;
  } catch (const EFileError& Error) {
    Reason = std::string("the PDF reader cannot be loaded: ") + Error.what();
  }
  return {};
}

} // namespace vellora
