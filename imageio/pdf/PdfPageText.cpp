/*
 * Asks the child renderer for the text of one page, and hands back either that text or the
 * renderer's reason for failing.
 */
#include "imageio/pdf/PdfPageText.h"

#include "imageio/render/ChildRender.h"
#include "raster/RasterBitmap.h"

namespace vellora {

std::optional<std::string> ReadPdfPageText(TStream& Stream, int Page, std::string& Reason) {
  TRenderRequest Request;
  Request.Kind = "pdf";
  Request.Document = &Stream;
  // Page goes out as given, counted from 1.
  Request.Options = {{"page", std::to_string(Page)}, {"text", "only"}};
  TRasterBitmap NoImage;
  TRenderedImage Answer = RenderInChild(Request, NoImage);
  if (!Answer.Ok) {
    Reason = std::move(Answer.Reason);
    return std::nullopt;
  }
  return std::move(Answer.Text);
}

} // namespace vellora
