#include "raster/QtImage.h"

#include <algorithm>
#include <cstring>

namespace vellora {

namespace {

QImage::Format QtFormat(TPixelFormat Format) {
  switch (Format) {
  case pf1bw:
    return QImage::Format_Mono;
  case pf8idx:
    return QImage::Format_Indexed8;
  case pf8gray:
    return QImage::Format_Grayscale8;
  case pf16gray:
    return QImage::Format_Grayscale16;
  case pf24bgr:
    return QImage::Format_BGR888;
  case pfNoFormat:
  case pf32f:
    break;
  }
  return QImage::Format_Invalid;
}

} // namespace

QImage ImageOfRaster(const TRasterBitmap& Bitmap) {
  const QImage::Format Format = QtFormat(Bitmap.PixelFormat());
  if (Format == QImage::Format_Invalid || Bitmap.Width() <= 0 || Bitmap.Height() <= 0) return {};
  QImage Image(Bitmap.Width(), Bitmap.Height(), Format);
  if (Image.isNull()) return {};
  if (Bitmap.PixelFormat() == pf1bw) Image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  if (Bitmap.PixelFormat() == pf8idx) {
    QList<QRgb> Colors(256);
    for (int I = 0; I < 256; ++I)
      Colors[I] = qRgb(Bitmap.Palette()[I].R, Bitmap.Palette()[I].G, Bitmap.Palette()[I].B);
    Image.setColorTable(Colors);
  }
  const size_t Bytes = std::min<size_t>(size_t(Bitmap.RowLen()), size_t(Image.bytesPerLine()));
  // A row of a file-backed buffer that cannot be read back must not escape
  // into Qt's event loop: the view shows its background instead of a page
  // with holes in it.
  try {
    for (int Y = 0; Y < Bitmap.Height(); ++Y)
      std::memcpy(Image.scanLine(Y), Bitmap.Scanline(Y), Bytes);
  } catch (const ERasterError&) {
    return {};
  }
  return Image;
}

} // namespace vellora
