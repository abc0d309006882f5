/*
 * Paints the raster page fitted and centred in the widget: Refresh takes a new image from the
 * buffer once it is filled, SetResolution sets the proportions, and both drop the scaled pixmap,
 * as a resize does, so that paintEvent makes it again.
 */
#include "app/ImageView.h"

#include <QPainter>

namespace vellora {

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
  // A resolution of zero or less keeps the value from before.
  if (DpiX > 0) FDpiX = DpiX;
  if (DpiY > 0) FDpiY = DpiY;
  FScaled = QPixmap();
  update();
}

// A page whose two resolutions differ (a fax) is shown with its true proportions.
QRect TImageView::FittedRect() const {
  if (FImage.isNull() || width() <= 0 || height() <= 0) return {};
  double PageWidth = FImage.width(), PageHeight = FImage.height();
  // At 204 by 98 dpi, 1100 rows count as about 2290, so the page keeps its shape.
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
