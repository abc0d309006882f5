#pragma once
// Printed pages of known text, drawn with Qt's painter: the start image and
// the pages the OCR tests hand to the engine.

#include "raster/RasterBitmap.h"

#include <QColor>
#include <QImage>
#include <QString>

namespace vellora {

struct TPageStyle {
  int Dpi = 300;
  int WidthPixels = 2480; // A4 at 300 dpi
  int HeightPixels = 3508;
  double PointSize = 12;
  QColor Ink = Qt::black;
  QColor Paper = Qt::white;
  bool Antialiased = true; // off: exactly two colours on the page
};

// Paragraphs separated by "\n\n", wrapped within one-inch margins.
QImage RenderTextPage(const QString& Text, const TPageStyle& Style);

// The image as pf24bgr, or as pf1bw thresholded at mid-grey.
void RasterFromImage(const QImage& Image, TPixelFormat Format, TRasterBitmap& Bitmap);

} // namespace vellora
