#include "app/ImageView.h"

#include <QPainter>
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

TImageView::TImageView(QWidget* Parent) : QWidget(Parent) {
  setAutoFillBackground(true);
  QPalette Colors = palette();
  Colors.setColor(QPalette::Window, QColor(0, 0, 128));
  setPalette(Colors);
}

void TImageView::Refresh() {
  FImage = ImageOfRaster(FBitmap);
  FScaled = QPixmap();
  update();
}

void TImageView::SetResolution(int DpiX, int DpiY) {
  if (DpiX > 0) FDpiX = DpiX;
  if (DpiY > 0) FDpiY = DpiY;
  FScaled = QPixmap();
  update();
}

// A page whose two resolutions differ (a fax) is shown with its true proportions.
QRect TImageView::FittedRect() const {
  if (FImage.isNull() || width() <= 0 || height() <= 0) return {};
  double PageWidth = FImage.width(), PageHeight = FImage.height();
  if (FDpiX > 0 && FDpiY > 0) PageHeight *= double(FDpiX) / FDpiY;
  const double Scale = std::min(width() / PageWidth, height() / PageHeight);
  const int W = std::max(1, int(PageWidth * Scale)), H = std::max(1, int(PageHeight * Scale));
  return QRect((width() - W) / 2, (height() - H) / 2, W, H);
}

void TImageView::paintEvent(QPaintEvent*) {
  const QRect Target = FittedRect();
  if (Target.isEmpty()) return;
  if (FScaled.size() != Target.size())
    FScaled = QPixmap::fromImage(
        FImage.scaled(Target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  QPainter Painter(this);
  Painter.drawPixmap(Target.topLeft(), FScaled);
}

void TImageView::resizeEvent(QResizeEvent*) {
  FScaled = QPixmap();
}

} // namespace vellora
