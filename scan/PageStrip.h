#pragma once
// The scan dialog's page list: the pages scanned so far, owned, in order, and
// shown as a strip of thumbnails 120 pixels high that scrolls sideways.

#include "imageio/MultiImageView.h"

#include <QListWidget>

namespace vellora {

class TPageStrip : public QListWidget {
  Q_OBJECT
public:
  static constexpr int ThumbnailHeight = 120;

  explicit TPageStrip(QWidget* Parent = nullptr);

  // A copy of Page becomes the last page; returns its index.
  int AppendPage(const TRasterBitmap& Page);
  int PageCount() const { return FPages.ImageCount(); }
  void RemoveAllPages();
  // The pages as a document component follows them.
  TMultiImageView& Pages() { return FPages; }

private:
  TImageListView FPages;
};

} // namespace vellora
