/*
 * Keeps each page both as an owned bitmap in FPages and as a thumbnail item at the same index,
 * with AppendPage and RemoveAllPages changing both sides together.
 */
#include "scan/PageStrip.h"

#include "raster/QtImage.h"

namespace vellora {

namespace {

QIcon Thumbnail(const TRasterBitmap& Page) {
  const QImage Image = ImageOfRaster(Page);
  // A page without a drawable image gets an empty icon but still its own item, so the indexes keep
  // matching.
  if (Image.isNull()) return {};
  return QIcon(QPixmap::fromImage(
      Image.scaledToHeight(TPageStrip::ThumbnailHeight, Qt::SmoothTransformation)));
}

} // namespace

TPageStrip::TPageStrip(QWidget* Parent) : QListWidget(Parent) {
  setViewMode(QListView::IconMode);
  setFlow(QListView::LeftToRight);
  setWrapping(false);
  setMovement(QListView::Static);
  setIconSize(QSize(ThumbnailHeight * 2, ThumbnailHeight));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setStyleSheet("QListWidget { outline: none; } "
                "QListWidget::item:selected { background: #c0c0c0; border: none; }");
}

int TPageStrip::AppendPage(const TRasterBitmap& Page) {
  auto Copy = std::make_unique<TRasterBitmap>();
  Copy->Assign(Page);
  // The thumbnail has to be made before std::move below empties Copy.
  QListWidgetItem* Item = new QListWidgetItem(Thumbnail(*Copy), QString());
  const int Index = FPages.AppendImage(std::move(Copy));
  insertItem(Index, Item);
  return Index;
}

void TPageStrip::RemoveAllPages() {
  clear();
  while (FPages.ImageCount() > 0) FPages.DeleteImage(FPages.ImageCount() - 1);
}

} // namespace vellora
