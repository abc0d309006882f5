// Enhanced metafiles: libemf2svg turns the records into a drawing, librsvg
// draws it stretched over the canvas, as the platform plays a metafile into
// a rectangle.

#include "imageio/ByteReader.h"
#include "imageio/render/PictureBackEnds.h"

#include <cairo.h>
#include <cstdlib>
#include <emf2svg.h>
#include <librsvg/rsvg.h>
#include <memory>

namespace vellora::render {

namespace {

// Gives the metafile back end two functions: one reads the picture's own size from the header's
// frame, the other draws the file into a canvas of given size. Drawing passes from metafile bytes
// to SVG text, to a librsvg handle, to a cairo surface and at last to packed RGB bytes. Both check
// the header themselves, so neither needs the other to have run. Failures leave as ERenderFailure.
constexpr uint32_t EmrHeader = 1;
constexpr uint32_t EmfSignature = 0x464D4520; // " EMF"
constexpr uint32_t EmfHeaderSize = 88;
constexpr size_t FrameOffset = 24;
constexpr size_t SignatureOffset = 40;
constexpr int64_t HundredthsOfMmPerInch = 2540;

struct TEmfFrame {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// The header's frame, in hundredths of a millimetre.
TEmfFrame FrameOf(std::span<const uint8_t> File) {
  TByteReader Reader(File);
  // The && chain stops at the first mismatch and leaves the reader anywhere, hence the absolute
  // seek to the frame that follows. The verdict waits until the frame is read, so one test covers
  // a wrong header and a file that ends early.
  const bool Header = Reader.U32LE() == EmrHeader && Reader.U32LE() >= EmfHeaderSize &&
                      Reader.Seek(SignatureOffset) && Reader.U32LE() == EmfSignature;
  Reader.Seek(FrameOffset);
  TEmfFrame Frame;
  Frame.Left = int32_t(Reader.U32LE());
  Frame.Top = int32_t(Reader.U32LE());
  Frame.Right = int32_t(Reader.U32LE());
  Frame.Bottom = int32_t(Reader.U32LE());
  if (!Header || Reader.Short()) throw ERenderFailure("the file is not an enhanced metafile");
  return Frame;
}

TPictureSize EmfOwnSize(std::span<const uint8_t> File, int DpiX, int DpiY) {
  const TEmfFrame Frame = FrameOf(File);
  // Widened before subtracting, as the difference of two 32-bit edges can overflow 32 bits. 5080
  // units are two inches, so 600 pixels at 300 DPI.
  return {ScaledExtent(int64_t(Frame.Right) - Frame.Left, DpiX, HundredthsOfMmPerInch),
          ScaledExtent(int64_t(Frame.Bottom) - Frame.Top, DpiY, HundredthsOfMmPerInch)};
}

struct TFree {
  void operator()(char* Text) const { std::free(Text); }
};
struct TUnref {
  void operator()(RsvgHandle* Handle) const { g_object_unref(Handle); }
};
struct TSurfaceDeleter {
  void operator()(cairo_surface_t* Surface) const { cairo_surface_destroy(Surface); }
};
struct TCairoDeleter {
  void operator()(cairo_t* Cairo) const { cairo_destroy(Cairo); }
};
using TSvgText = std::unique_ptr<char, TFree>;

TSvgText EmfAsSvg(std::span<const uint8_t> File, size_t& Length) {
  generatorOptions Options{};
  Options.nameSpace = const_cast<char*>("");
  Options.svgDelimiter = true;
  char* Out = nullptr;
  auto* Bytes = reinterpret_cast<char*>(const_cast<uint8_t*>(File.data()));
  const int Done = emf2svg(Bytes, File.size(), &Out, &Length, &Options);
  // Takes ownership before the check, so that text left by a failed conversion is freed too.
  TSvgText Svg(Out);
  if (!Done || !Out) throw ERenderFailure("the enhanced metafile's records cannot be read");
  return Svg;
}

TRgbPicture PixelsOf(cairo_surface_t* Surface, const TMetafileCanvas& Canvas) {
  // Cairo requires the flush before its pixel memory is read directly.
  cairo_surface_flush(Surface);
  const uint8_t* Data = cairo_image_surface_get_data(Surface);
  const int Stride = cairo_image_surface_get_stride(Surface);
  TRgbPicture Picture{Canvas.Width, Canvas.Height, {}};
  Picture.Rgb.resize(size_t(Canvas.Width) * Canvas.Height * 3);
  uint8_t* Out = Picture.Rgb.data();
  for (int Y = 0; Y < Canvas.Height; ++Y) {
    const auto* Row = reinterpret_cast<const uint32_t*>(Data + size_t(Y) * Stride);
    for (int X = 0; X < Canvas.Width; ++X, Out += 3) {
      // An RGB24 pixel is a native-endian 32-bit word with red above green above blue: 0x00FF8000
      // gives 255, 128, 0.
      Out[0] = uint8_t(Row[X] >> 16);
      Out[1] = uint8_t(Row[X] >> 8);
      Out[2] = uint8_t(Row[X]);
    }
  }
  return Picture;
}

TRgbPicture DrawEmf(std::span<const uint8_t> File, const TMetafileCanvas& Canvas) {
  // Called only for its exception; the frame itself is not needed here.
  FrameOf(File);
  size_t Length = 0;
  const TSvgText Svg = EmfAsSvg(File, Length);
  std::unique_ptr<RsvgHandle, TUnref> Drawing(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(Svg.get()), Length, nullptr));
  gdouble DrawnWidth = 0, DrawnHeight = 0;
  // Written as !(x > 0) so that NaN is refused as well as zero; both sizes are divisors below.
  if (!Drawing ||
      !rsvg_handle_get_intrinsic_size_in_pixels(Drawing.get(), &DrawnWidth, &DrawnHeight) ||
      !(DrawnWidth > 0) || !(DrawnHeight > 0))
    throw ERenderFailure("the enhanced metafile cannot be drawn");
  std::unique_ptr<cairo_surface_t, TSurfaceDeleter> Surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, Canvas.Width, Canvas.Height));
  // Cairo reports a failed creation through the status, not a null pointer.
  if (cairo_surface_status(Surface.get()) != CAIRO_STATUS_SUCCESS)
    throw ERenderFailure("no canvas of that size can be had");
  std::unique_ptr<cairo_t, TCairoDeleter> Cairo(cairo_create(Surface.get()));
  const TRgb& Back = Canvas.Background;
  cairo_set_source_rgb(Cairo.get(), Back.R / 255.0, Back.G / 255.0, Back.B / 255.0);
  cairo_paint(Cairo.get());
  // The axes scale independently: a 200 x 100 drawing on a 400 x 300 canvas gets factors 2 and 3.
  // The viewport therefore stays in the drawing's own units.
  cairo_scale(Cairo.get(), Canvas.Width / DrawnWidth, Canvas.Height / DrawnHeight);
  const RsvgRectangle Viewport{0, 0, DrawnWidth, DrawnHeight};
  if (!rsvg_handle_render_document(Drawing.get(), Cairo.get(), &Viewport, nullptr))
    throw ERenderFailure("the enhanced metafile cannot be drawn");
  return PixelsOf(Surface.get(), Canvas);
}

} // namespace

void RenderEmf(const TBackendRequest& Request, TRenderAnswer& Answer) {
  AnswerMetafile(Request, Answer, EmfOwnSize, DrawEmf);
}

} // namespace vellora::render
