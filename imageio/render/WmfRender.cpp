// Windows metafiles through libwmf's bitmap back end. That back end paints
// its canvas white before the first record and takes no colour for it; the
// canvas colour is put in right after, on the image the back end keeps first
// in its data, once that image shows the size and kind it was asked for.

#include "imageio/render/PictureBackEnds.h"

#include <algorithm>
#include <climits>
#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <libwmf/gd/gd.h>
#include <libwmf/ipa.h>
#include <memory>

namespace vellora::render {

namespace {

// libwmf draws in points.
constexpr double PointsPerInch = 72;

struct TWmfDeleter {
  void operator()(wmfAPI* API) const {
    wmf_mem_close(API);
    wmf_api_destroy(API);
  }
};
using TWmf = std::unique_ptr<wmfAPI, TWmfDeleter>;

// The records are read from File while the returned player lives.
// Drawn: what the records draw, in the player's units.
TWmf OpenWmf(std::span<const uint8_t> File, wmfD_Rect& Drawn) {
  wmfAPI* API = nullptr;
  wmfAPI_Options Options{};
  Options.function = wmf_gd_function;
  const unsigned long Flags =
      WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_api_create(&API, Flags, &Options) != wmf_E_None) {
    if (API) wmf_api_destroy(API);
    throw ERenderFailure("the metafile library could not start");
  }
  auto* Bytes = const_cast<unsigned char*>(File.data());
  if (File.size() > size_t(LONG_MAX) || wmf_mem_open(API, Bytes, long(File.size())) != wmf_E_None) {
    wmf_api_destroy(API);
    throw ERenderFailure("the file is not a Windows metafile");
  }
  TWmf Wmf(API);
  if (wmf_scan(API, 0, &Drawn) != wmf_E_None)
    throw ERenderFailure("the Windows metafile's records cannot be read");
  return Wmf;
}

const wmfPlaceableMetaHeader* PlaceableHeader(wmfAPI* API) {
  const wmfPlaceableMetaHeader* Header = API->File->pmh;
  return API->File->placeable && Header && Header->Inch != 0 ? Header : nullptr;
}

// The placeable header's frame, else what the records draw. The player
// counts points from the frame's top left corner.
wmfD_Rect FrameOf(wmfAPI* API, const wmfD_Rect& Drawn) {
  const wmfPlaceableMetaHeader* Header = PlaceableHeader(API);
  if (!Header) return Drawn;
  const double Scale = PointsPerInch / Header->Inch;
  return {{0, 0},
          {float((Header->Right - Header->Left) * Scale),
           float((Header->Bottom - Header->Top) * Scale)}};
}

TPictureSize WmfOwnSize(std::span<const uint8_t> File, int DpiX, int DpiY) {
  wmfD_Rect Drawn{};
  TWmf Wmf = OpenWmf(File, Drawn);
  if (const wmfPlaceableMetaHeader* Header = PlaceableHeader(Wmf.get()))
    return {ScaledExtent(int64_t(Header->Right) - Header->Left, DpiX, Header->Inch),
            ScaledExtent(int64_t(Header->Bottom) - Header->Top, DpiY, Header->Inch)};
  unsigned Width = 0, Height = 0;
  if (wmf_display_size(Wmf.get(), &Width, &Height, DpiX, DpiY) != wmf_E_None)
    throw ERenderFailure("the Windows metafile gives no size");
  return {int(std::min<unsigned>(Width, INT32_MAX)), int(std::min<unsigned>(Height, INT32_MAX))};
}

// The player knows no context for its device calls: one drawing at a time.
struct TCanvasPaint {
  void (*BackEndBegin)(wmfAPI*) = nullptr;
  TRgb Colour;
  gdImagePtr Painted = nullptr;
} CanvasPaint;

void PaintCanvas(wmfAPI* API) {
  CanvasPaint.BackEndBegin(API);
  const wmf_gd_t* Device = WMF_GD_GetData(API);
  auto* Image = Device->gd_data ? *static_cast<gdImagePtr*>(Device->gd_data) : nullptr;
  if (!Image || !Image->trueColor || !Image->tpixels || Image->sx != int(Device->width) ||
      Image->sy != int(Device->height))
    return;
  const TRgb C = CanvasPaint.Colour;
  const int Colour = C.R << 16 | C.G << 8 | C.B;
  for (int Y = 0; Y < Image->sy; ++Y) std::fill_n(Image->tpixels[Y], Image->sx, Colour);
  CanvasPaint.Painted = Image;
}

TRgbPicture PixelsOf(gdImagePtr Image) {
  TRgbPicture Picture{Image->sx, Image->sy, {}};
  Picture.Rgb.resize(size_t(Image->sx) * Image->sy * 3);
  uint8_t* Out = Picture.Rgb.data();
  for (int Y = 0; Y < Image->sy; ++Y)
    for (int X = 0; X < Image->sx; ++X, Out += 3) {
      const int Pixel = Image->tpixels[Y][X];
      Out[0] = uint8_t(gdTrueColorGetRed(Pixel));
      Out[1] = uint8_t(gdTrueColorGetGreen(Pixel));
      Out[2] = uint8_t(gdTrueColorGetBlue(Pixel));
    }
  return Picture;
}

TRgbPicture DrawWmf(std::span<const uint8_t> File, const TMetafileCanvas& Canvas) {
  wmfD_Rect Drawn{};
  TWmf Wmf = OpenWmf(File, Drawn);
  wmfD_Rect Frame = FrameOf(Wmf.get(), Drawn);
  wmf_gd_t* Device = WMF_GD_GetData(Wmf.get());
  Device->type = wmf_gd_image;
  Device->width = unsigned(Canvas.Width);
  Device->height = unsigned(Canvas.Height);
  Device->bbox = Frame;
  auto* Functions = static_cast<wmfFunctionReference*>(Wmf->function_reference);
  CanvasPaint = {Functions->device_begin, Canvas.Background, nullptr};
  Functions->device_begin = PaintCanvas;
  if (wmf_play(Wmf.get(), 0, &Frame) != wmf_E_None || !Device->gd_image)
    throw ERenderFailure("the Windows metafile cannot be drawn");
  if (Device->gd_image != CanvasPaint.Painted)
    throw ERenderFailure("the metafile library drew on a canvas of its own");
  return PixelsOf(CanvasPaint.Painted);
}

} // namespace

void RenderWmf(const TBackendRequest& Request, TRenderAnswer& Answer) {
  AnswerMetafile(Request, Answer, WmfOwnSize, DrawWmf);
}

} // namespace vellora::render

// The drawn image is handed to the caller, but the library exports no way to
// free it; the renderer ends right after its answer, and the image with it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libwmf-0.2.so\n";
}
