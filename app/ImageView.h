#pragma once
// The page view: the raster buffer an image I/O component fills, fitted to
// the widget with smooth scaling on a navy background.

#include "imageio/AttachedView.h"
#include "raster/QtImage.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace vellora {

class TImageView : public QWidget, public TImageViewBase {
  Q_OBJECT
public:
  explicit TImageView(QWidget* Parent = nullptr);

  TRasterBitmap* Bitmap() override { return &FBitmap; }
  void Refresh() override;
  void SetResolution(int DpiX, int DpiY) override;
  int DpiX() const override { return FDpiX; }
  int DpiY() const override { return FDpiY; }

  // What is on screen now (for tests and screenshots).
  const QImage& Shown() const { return FImage; }

protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

private:
  QRect FittedRect() const;

  TRasterBitmap FBitmap;
  QImage FImage;
  QPixmap FScaled; // FImage at the size of FittedRect(), made once per size
  int FDpiX = 0, FDpiY = 0;
};

} // namespace vellora
