#pragma once
// The page view: the raster buffer an image I/O component fills, shown on a
// navy background fitted to the window (the default), fitted to its width,
// or at a chosen scale with scroll bars. The zoom model is three calls,
// zoom(), setZoom() and zoomToFit(), that the window binds its commands to.

#include "imageio/AttachedView.h"
#include "raster/QtImage.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <optional>

namespace vellora {

enum class TZoomMode { FitPage, FitWidth, Fixed };

// The scale steps Zoom In and Zoom Out go through (screen pixels per page pixel).
double ZoomStepAbove(double Scale);
double ZoomStepBelow(double Scale);

// The scale that shows a page of PageSize (its height already in the units
// of its width) in Viewport as Mode asks; Fixed keeps Scale.
double ScaleFor(TZoomMode Mode, double Scale, QSizeF PageSize, QSizeF Viewport);

class TImageView : public QAbstractScrollArea, public TImageViewBase {
  Q_OBJECT
public:
  explicit TImageView(QWidget* Parent = nullptr);

  TRasterBitmap* Bitmap() override { return &FBitmap; }
  void Refresh() override;
  void SetResolution(int DpiX, int DpiY) override;
  int DpiX() const override { return FDpiX; }
  int DpiY() const override { return FDpiY; }

  // The whole page as loaded (for tests and screenshots).
  const QImage& Shown() const { return FImage; }
  // The part of the page last drawn, at the screen's pixels.
  const QImage& Rendered() const { return FRendered; }

  // Device pixels per page pixel, as the page is shown now.
  double zoom() const { return FScale; }
  TZoomMode zoomMode() const { return FMode; }
  // Shows the page at Scale, keeping the page point under Center (a point
  // of the viewport) where it is; the view then keeps that scale.
  void setZoom(double Scale, QPointF Center);
  void setZoom(double Scale);
  void zoomToFit();
  void zoomToFitWidth();
  void zoomIn();
  void zoomOut();
  // Turns the page itself by 90 degrees, clockwise for a negative Angle, so
  // that whatever takes the shown buffer (the OCR run) takes it turned.
  void rotate(int Angle);

  // A word's box in page pixels, outlined over the page at any scale until
  // the page changes; an empty box outlines nothing.
  void setWordBox(const QRect& Box);
  const QRect& wordBox() const { return FWordBox; }
  // Scrolls the least that brings Box (page pixels) into the viewport.
  void showPageArea(const QRect& Box);
  // Where Box (page pixels) lies in the viewport.
  QRectF viewportRectOf(const QRect& Box) const;
  // The page pixel under a point of the viewport, if the page is there.
  std::optional<QPoint> pagePointAt(QPointF Point) const;

signals:
  void zoomChanged(double Scale);
  // A click that did not drag, at page pixel PagePixel.
  void pageClicked(QPoint PagePixel);

protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void wheelEvent(QWheelEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void scrollContentsBy(int Dx, int Dy) override;

private:
  double PixelRatio() const;
  // The page's size with its rows in the units of its columns.
  QSizeF PageSize() const;
  // The page's size on screen, in viewport pixels.
  QSizeF ContentSize() const;
  // Where the page's top left corner lies in the viewport.
  QPointF ContentOrigin() const;
  void SetMode(TZoomMode Mode);
  void Relayout();
  void Render(const QRect& DeviceRect);
  // Viewport pixels per page pixel, across and down.
  QPointF ViewScale() const;

  TRasterBitmap FBitmap;
  // A bilevel page reduced four times each way, for the scales that shrink it that much.
  TRasterBitmap FQuarter;
  QImage FImage;
  QImage FRendered;
  QRect FRenderedRect; // which device pixels of the page on screen FRendered holds
  double FRenderedScale = 0;
  int FDpiX = 0, FDpiY = 0;
  TZoomMode FMode = TZoomMode::FitPage;
  double FScale = 1;
  double FAnnouncedScale = 0; // the scale zoomChanged last told
  QSize FVisible;             // the viewport's size once the scroll bars the scale needs are shown
  QPoint FDragFrom;
  QPoint FPressedAt;
  bool FDragging = false;
  QRect FWordBox;
};

} // namespace vellora
