/*
 * Draws text onto an RGB page image and turns such an image into the raster type the image writers
 * take. The two steps are separate: the first knows only Qt, the second repacks any image row by
 * row.
 */
#include "app/tools/PageRenderer.h"

#include <QFont>
#include <QPainter>
#include <cstring>

namespace vellora {

QImage RenderTextPage(const QString& Text, const TPageStyle& Style) {
  QImage Page(Style.WidthPixels, Style.HeightPixels, QImage::Format_RGB888);
  Page.fill(Style.Paper);
  // Dots per metre, rounded: 300 / 0.0254 + 0.5 gives 11811.
  const int DotsPerMeter = int(Style.Dpi / 0.0254 + 0.5);
  Page.setDotsPerMeterX(DotsPerMeter);
  Page.setDotsPerMeterY(DotsPerMeter);

  QPainter Painter(&Page);
  Painter.setRenderHint(QPainter::TextAntialiasing, Style.Antialiased);
  QFont Font(QStringLiteral("DejaVu Serif"));
  Font.setPointSizeF(Style.PointSize);
  if (!Style.Antialiased) Font.setStyleStrategy(QFont::NoAntialias);
  Painter.setFont(Font);
  Painter.setPen(Style.Ink);
  const int Margin = Style.Dpi;
  int Top = Margin;
  for (const QString& Paragraph : Text.split("\n\n")) {
    const QRect Room(Margin, Top, Style.WidthPixels - 2 * Margin,
                     Style.HeightPixels - Top - Margin);
    QRect Used;
    Painter.drawText(Room, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, Paragraph, &Used);
    // The next paragraph starts one line below what this one really filled, so wrapping decides
    // the spacing.
    Top = Used.bottom() + Painter.fontMetrics().lineSpacing();
  }
  return Page;
}

void RasterFromImage(const QImage& Image, TPixelFormat Format, TRasterBitmap& Bitmap) {
  const QImage Source = Image.convertToFormat(QImage::Format_RGB888);
  Bitmap.Allocate(Source.width(), Source.height(), Format);
  for (int Y = 0; Y < Source.height(); ++Y) {
    const uint8_t* In = Source.constScanLine(Y);
    uint8_t* Out = Bitmap.Scanline(Y);
    if (Format == pf1bw) {
      std::memset(Out, 0, size_t(Bitmap.RowLen()));
      // The weights add up to 100, keeping the sum within 0 to 255. A set bit is white, leftmost
      // pixel highest: X = 10 sets 0x20 in byte 1.
      for (int X = 0; X < Source.width(); ++X, In += 3)
        if ((21 * In[0] + 71 * In[1] + 8 * In[2]) / 100 >= 128)
          Out[X >> 3] |= uint8_t(0x80 >> (X & 7));
    } else {
      for (int X = 0; X < Source.width(); ++X, In += 3, Out += 3) {
        // Qt stores red first, the bitmap blue first.
        Out[0] = In[2];
        Out[1] = In[1];
        Out[2] = In[0];
      }
    }
  }
}

} // namespace vellora
