#include "imageio/pdf/PdfRenderedPage.h"

#include "imageio/render/ChildRender.h"

#include <cmath>

namespace vellora {

namespace {

constexpr int DefaultDpi = 300;

int PixelsAt(double Points, int Dpi) {
  return int(std::lround(Points * Dpi / 72.0));
}

void DescribeRendered(const TPdfPageFacts& Page, int Dpi, TIOParams& Params) {
  Params.Width = PixelsAt(Page.WidthPt, Dpi);
  Params.Height = PixelsAt(Page.HeightPt, Dpi);
  Params.BitsPerSample = 8;
  Params.SamplesPerPixel = 3;
  Params.FreeColorMap();
  Params.SetDpiX(Dpi);
  Params.SetDpiY(Dpi);
}

// Readers deliver bilevel or colour pages; a grey one is told by its samples.
void TakeRendered(const TRenderedImage& Image, TRasterBitmap& Bitmap, TIOParams& Params) {
  if (Bitmap.HasAlphaChannel()) Bitmap.RemoveAlphaChannel();
  if (Bitmap.PixelFormat() != pf1bw && Bitmap.PixelFormat() != pf24bgr)
    Bitmap.ConvertPixelFormat(pf24bgr);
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
  const double Wanted = Dpi > 0 ? Dpi : DefaultDpi;
  const double Area = Page.WidthPt * Page.HeightPt / (72.0 * 72.0);
  const double MaxPixels = double(TRenderRequest{}.MaxPixels);
  if (Area <= 0 || Area * Wanted * Wanted <= MaxPixels) return int(Wanted);
  return int(std::floor(std::sqrt(MaxPixels / Area)));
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
  const TRenderedImage Image = RenderInChild(Request, Read.Bitmap);
  if (!Image.Ok) return Read.Progress.Fail(Name + Image.Reason);
  TakeRendered(Image, Read.Bitmap, Read.Params);
}

} // namespace vellora
