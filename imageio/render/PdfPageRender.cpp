// One page of a PDF document, rendered by the PDF library, answered grey,
// bilevel or in colour as the page needs; or the text the page carries.

#include "imageio/render/PagePixels.h"
#include "imageio/render/RenderBackend.h"
#include "imageio/render/RenderProtocol.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

namespace vellora::render {

namespace {

constexpr int DefaultDpi = 300;
// Beyond any scanner or printer; keeps every size below in range.
constexpr int MaxDpi = 9600;

// The library's complaints about damaged files would reach the caller's
// standard error; the answer's reason says what matters.
void Silence(const std::string&, void*) {}

int IntegerOption(const TBackendRequest& Request, std::string_view Name, int Default, int Low,
                  int High) {
  const std::string Text = Request.Option(Name);
  if (Text.empty()) return Default;
  int Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size() || Value < Low || Value > High)
    throw ERenderFailure("the " + std::string(Name) + " " + Text + " is out of range");
  return Value;
}

enum class TColour { Grey, Rgb, Auto };

TColour ColourOption(const TBackendRequest& Request) {
  const std::string Text = Request.Option("colour", "auto");
  if (Text == "grey") return TColour::Grey;
  if (Text == "rgb") return TColour::Rgb;
  if (Text == "auto") return TColour::Auto;
  throw ERenderFailure("the colour " + Text + " is not grey, rgb or auto");
}

std::unique_ptr<poppler::document> OpenDocument(std::span<const uint8_t> Bytes) {
  if (Bytes.size() > size_t(INT_MAX)) throw ERenderFailure("the PDF is too large to render");
  std::unique_ptr<poppler::document> Document(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(Bytes.data()), int(Bytes.size())));
  if (!Document) throw ERenderFailure("the PDF cannot be read");
  if (Document->is_locked()) throw ERenderFailure("the PDF is protected by a password");
  return Document;
}

// The page's size in points as it is shown: its crop box, turned by its rotation.
struct TPageSize {
  double Width = 0;
  double Height = 0;
};

TPageSize ShownSize(const poppler::page& Page) {
  const poppler::rectf Box = Page.page_rect(poppler::crop_box);
  const poppler::page::orientation_enum Turn = Page.orientation();
  const bool Sideways = Turn == poppler::page::landscape || Turn == poppler::page::seascape;
  const double Width = std::fabs(Box.width()), Height = std::fabs(Box.height());
  return Sideways ? TPageSize{Height, Width} : TPageSize{Width, Height};
}

std::string Points(double Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%g", Value);
  return Text;
}

std::string Inches(double Points) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.1f", Points / PointsPerInch);
  std::string Shown = Text;
  if (Shown.ends_with(".0")) Shown.resize(Shown.size() - 2);
  return Shown;
}

struct TPixelSize {
  int Width = 0;
  int Height = 0;
};

// Refused before the library allocates anything for a page that would
// exceed MaxPixels.
TPixelSize PixelSize(const TPageSize& Size, int Dpi, int64_t MaxPixels) {
  const double Width = PixelsAlong(Size.Width, Dpi), Height = PixelsAlong(Size.Height, Dpi);
  if (!(Width >= 1 && Height >= 1)) throw ERenderFailure("the page has no area to render");
  if (Width * Height > double(MaxPixels) || Width > INT_MAX / 4 || Height > INT_MAX / 4)
    throw ERenderFailure("the page is " + Inches(Size.Width) + " x " + Inches(Size.Height) +
                         " inches, too large to render at " + std::to_string(Dpi) + " dpi");
  return {int(Width), int(Height)};
}

poppler::image RenderPage(const poppler::page& Page, int Dpi, const TPixelSize& Pixels,
                          poppler::image::format_enum Format) {
  poppler::page_renderer Renderer;
  Renderer.set_render_hint(poppler::page_renderer::antialiasing);
  Renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
  Renderer.set_image_format(Format);
  poppler::image Image = Renderer.render_page(&Page, Dpi, Dpi, 0, 0, Pixels.Width, Pixels.Height);
  if (!Image.is_valid() || Image.format() != Format || Image.width() != Pixels.Width ||
      Image.height() != Pixels.Height)
    throw ERenderFailure("the page could not be rendered");
  return Image;
}

const uint8_t* RowOf(const poppler::image& Image, int Y) {
  return reinterpret_cast<const uint8_t*>(Image.const_data()) + size_t(Y) * Image.bytes_per_row();
}

bool IsGrey(const poppler::image& Image) {
  for (int Y = 0; Y < Image.height(); ++Y) {
    const uint8_t* Pixel = RowOf(Image, Y);
    uint8_t Differences = 0;
    for (int X = 0; X < Image.width(); ++X, Pixel += 3)
      Differences |= uint8_t((Pixel[0] ^ Pixel[1]) | (Pixel[0] ^ Pixel[2]));
    if (Differences) return false;
  }
  return true;
}

// A grey image's values, from a grey image or one whose pixels are all grey.
class TGreyRows {
public:
  explicit TGreyRows(const poppler::image& Image) : FImage(Image), FRow(size_t(Image.width())) {}
  const uint8_t* Row(int Y) {
    const uint8_t* From = RowOf(FImage, Y);
    if (FImage.format() == poppler::image::format_gray8) return From;
    for (size_t X = 0; X < FRow.size(); ++X) FRow[X] = From[3 * X];
    return FRow.data();
  }

private:
  const poppler::image& FImage;
  std::vector<uint8_t> FRow;
};

bool IsBlackAndWhite(const poppler::image& Image) {
  TGreyRows Grey(Image);
  for (int Y = 0; Y < Image.height(); ++Y) {
    const uint8_t* Row = Grey.Row(Y);
    bool Between = false;
    for (int X = 0; X < Image.width(); ++X) Between |= uint8_t(Row[X] + 1) > 1;
    if (Between) return false;
  }
  return true;
}

void SendColour(const poppler::image& Image, int Dpi, TRenderAnswer& Answer) {
  Answer.BeginImage(Image.width(), Image.height(), 24, Dpi, Dpi);
  for (int Y = 0; Y < Image.height(); ++Y) Answer.Row(RowOf(Image, Y));
}

void SendGrey(const poppler::image& Image, int Dpi, TRenderAnswer& Answer) {
  Answer.BeginImage(Image.width(), Image.height(), 8, Dpi, Dpi);
  TGreyRows Grey(Image);
  for (int Y = 0; Y < Image.height(); ++Y) Answer.Row(Grey.Row(Y));
}

void SendBilevel(const poppler::image& Image, int Dpi, TRenderAnswer& Answer) {
  Answer.BeginImage(Image.width(), Image.height(), 1, Dpi, Dpi);
  TGreyRows Grey(Image);
  std::vector<uint8_t> Packed(size_t(RowBytes(Image.width(), 1)));
  for (int Y = 0; Y < Image.height(); ++Y) {
    const uint8_t* Row = Grey.Row(Y);
    std::fill(Packed.begin(), Packed.end(), 0);
    for (int X = 0; X < Image.width(); ++X)
      if (Row[X]) Packed[size_t(X) / 8] |= uint8_t(0x80 >> (X % 8));
    Answer.Row(Packed.data());
  }
}

void SendGreyOrBilevel(const poppler::image& Image, int Dpi, TRenderAnswer& Answer) {
  if (IsBlackAndWhite(Image))
    SendBilevel(Image, Dpi, Answer);
  else
    SendGrey(Image, Dpi, Answer);
}

// Colour is looked for first at an eighth of the resolution, whose
// antialiasing samples each pixel 4 x 4 times: colour two pixels wide at the
// full resolution is seen there, for a tenth of the work of rendering the
// page in colour to look. A page with no colour there is rendered grey
// straight away. Below LowestProbedDpi the colour rendering costs too little
// to save on.
constexpr int ProbeDivisor = 8;
constexpr int LowestProbedDpi = 72;

bool ShowsColour(const poppler::page& Page, const TPageSize& Size, int Dpi) {
  const int ProbeDpi = Dpi / ProbeDivisor;
  return !IsGrey(RenderPage(Page, ProbeDpi, PixelSize(Size, ProbeDpi, INT64_MAX),
                            poppler::image::format_bgr24));
}

void SendAsNeeded(const poppler::page& Page, const TPageSize& Size, int Dpi,
                  const TPixelSize& Pixels, TRenderAnswer& Answer) {
  if (Dpi >= LowestProbedDpi && !ShowsColour(Page, Size, Dpi)) {
    SendGreyOrBilevel(RenderPage(Page, Dpi, Pixels, poppler::image::format_gray8), Dpi, Answer);
    return;
  }
  const poppler::image Image = RenderPage(Page, Dpi, Pixels, poppler::image::format_bgr24);
  if (IsGrey(Image))
    SendGreyOrBilevel(Image, Dpi, Answer);
  else
    SendColour(Image, Dpi, Answer);
}

// Line by line as the page shows them, columns kept apart by spaces, and
// ended with a form feed as the OCR engine ends a page's text.
void SendText(const poppler::page& Page, TRenderAnswer& Answer) {
  const poppler::byte_array Utf8 =
      Page.text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
  Answer.Text({Utf8.data(), Utf8.size()});
}

} // namespace

void RenderPdfPage(const TBackendRequest& Request, TRenderAnswer& Answer) {
  poppler::set_debug_error_function(Silence, nullptr);
  const std::unique_ptr<poppler::document> Document = OpenDocument(Request.Document);
  const int Pages = Document->pages();
  Answer.Fact("pages", std::to_string(Pages));
  const int PageNumber = IntegerOption(Request, "page", 1, 1, INT_MAX);
  if (PageNumber > Pages)
    throw ERenderFailure("the PDF has " + std::to_string(Pages) + " pages, no page " +
                         std::to_string(PageNumber));
  const std::unique_ptr<poppler::page> Page(Document->create_page(PageNumber - 1));
  if (!Page) throw ERenderFailure("page " + std::to_string(PageNumber) + " cannot be read");
  const TPageSize Size = ShownSize(*Page);
  Answer.Fact("width-points", Points(Size.Width));
  Answer.Fact("height-points", Points(Size.Height));
  if (Request.FactsOnly()) return;
  if (Request.TextOnly()) return SendText(*Page, Answer);

  const int Dpi = IntegerOption(Request, "dpi", DefaultDpi, 1, MaxDpi);
  const TColour Colour = ColourOption(Request);
  const TPixelSize Pixels = PixelSize(Size, Dpi, Request.MaxPixels);
  if (Colour == TColour::Grey) {
    SendGrey(RenderPage(*Page, Dpi, Pixels, poppler::image::format_gray8), Dpi, Answer);
    return;
  }
  if (Colour == TColour::Rgb)
    SendColour(RenderPage(*Page, Dpi, Pixels, poppler::image::format_bgr24), Dpi, Answer);
  else
    SendAsNeeded(*Page, Size, Dpi, Pixels, Answer);
}

} // namespace vellora::render
