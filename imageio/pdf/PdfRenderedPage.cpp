#include "imageio/pdf/PdfRenderedPage.h"

#include "imageio/render/ChildRender.h"
#include "imageio/render/PagePixels.h"

#include <cmath>

namespace vellora {

namespace {

constexpr int DefaultDpi = 300;

double MaxRenderedPixels() {
  return double(TRenderRequest{}.MaxPixels);
}

bool FitsTheRenderer(const TPdfPageFacts& Page, int Dpi) {
  return render::PixelsAlong(Page.WidthPt, Dpi) * render::PixelsAlong(Page.HeightPt, Dpi) <=
         MaxRenderedPixels();
}

void DescribeRendered(const TPdfPageFacts& Page, int Dpi, TIOParams& Params) {
  Params.Width = int(render::PixelsAlong(Page.WidthPt, Dpi));
  Params.Height = int(render::PixelsAlong(Page.HeightPt, Dpi));
  Params.BitsPerSample = 8;
  Params.SamplesPerPixel = 3;
  Params.FreeColorMap();
  Params.SetDpiX(Dpi);
  Params.SetDpiY(Dpi);
}

// The page keeps the depth the renderer found it needs, so that a writer
// asked for grey writes the grey levels as they came.
void TakeRendered(const TRenderedImage& Image, TRasterBitmap& Bitmap, TIOParams& Params) {
  if (Bitmap.HasAlphaChannel()) Bitmap.RemoveAlphaChannel();
  Params.Width = Bitmap.Width();
  Params.Height = Bitmap.Height();
  Params.BitsPerSample = Image.BitsPerPixel == 1 ? 1 : 8;
  Params.SamplesPerPixel = Image.BitsPerPixel <= 8 ? 1 : 3;
  Params.FreeColorMap();
  Params.SetDpiX(Image.DpiX);
  Params.SetDpiY(Image.DpiY);
}

} // namespace

int PdfRenderDpi(const TPdfPageFacts& Page, int Dpi) {
  const int Wanted = Dpi > 0 ? Dpi : DefaultDpi;
  if (FitsTheRenderer(Page, Wanted)) return Wanted;
  // The highest resolution below that fits, found by halving the range
  // between one that fits (none at all does) and one that does not.
  int Fits = 0, TooHigh = Wanted;
  while (TooHigh - Fits > 1) {
    const int Middle = Fits + (TooHigh - Fits) / 2;
    (FitsTheRenderer(Page, Middle) ? Fits : TooHigh) = Middle;
  }
  return Fits;
}

void ReadRenderedPdfPage(const TCodecRead& Read, int Index, const TPdfPageFacts& Page,
                         bool ParamsOnly) {
  const int Dpi = PdfRenderDpi(Page, Read.Params.PdfDpi);
  const std::string Name = "PDF page " + std::to_string(Index + 1) + ": ";
  if (Dpi < 1) return Read.Progress.Fail(Name + "the page is too large to be rendered");
  if (ParamsOnly) return DescribeRendered(Page, Dpi, Read.Params);
  TRenderRequest Request;
  Request.Kind = "pdf";
  Request.Document = &Read.Stream;
  Request.Options = {
      {"page", std::to_string(Index + 1)}, {"dpi", std::to_string(Dpi)}, {"colour", "auto"}};
  Request.Idle = IdleReporting(Read.Progress);
  const TRenderedImage Image = RenderInChild(Request, Read.Bitmap);
  if (!Image.Ok) return Read.Progress.Fail(Name + Image.Reason);
  TakeRendered(Image, Read.Bitmap, Read.Params);
}

} // namespace vellora
