#pragma once
// What a multi-page document component needs from a list of page images: how
// many there are, each as a raster buffer, and word of every insertion and
// deletion so that per-page state can follow the list.

#include "raster/RasterBitmap.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace vellora {

class TMultiImageViewListener {
public:
  virtual void ImageInserted(int Index) = 0;
  virtual void ImageDeleted(int Index) = 0;
  // The view is going away; the listener must forget it.
  virtual void ViewDestroyed() = 0;

protected:
  ~TMultiImageViewListener() = default;
};

class TMultiImageView {
public:
  TMultiImageView() = default;
  virtual ~TMultiImageView() {
    for (TMultiImageViewListener* L : std::vector(FListeners)) L->ViewDestroyed();
  }
  TMultiImageView(const TMultiImageView&) = delete;
  TMultiImageView& operator=(const TMultiImageView&) = delete;

  virtual int ImageCount() const = 0;
  // Index in 0..ImageCount() - 1.
  virtual const TRasterBitmap& Image(int Index) const = 0;

  void AddListener(TMultiImageViewListener* Listener) { FListeners.push_back(Listener); }
  void RemoveListener(TMultiImageViewListener* Listener) { std::erase(FListeners, Listener); }

protected:
  void NotifyInserted(int Index) {
    for (TMultiImageViewListener* L : FListeners) L->ImageInserted(Index);
  }
  void NotifyDeleted(int Index) {
    for (TMultiImageViewListener* L : FListeners) L->ImageDeleted(Index);
  }

private:
  std::vector<TMultiImageViewListener*> FListeners;
};

// A page list that owns its images: the model behind a page strip.
class TImageListView : public TMultiImageView {
public:
  int ImageCount() const override { return int(FImages.size()); }
  const TRasterBitmap& Image(int Index) const override { return *FImages[size_t(Index)]; }

  // Index is clamped to 0..ImageCount(); returns where the image went.
  int InsertImage(int Index, std::unique_ptr<TRasterBitmap> Image) {
    Index = std::clamp(Index, 0, ImageCount());
    FImages.insert(FImages.begin() + Index, std::move(Image));
    NotifyInserted(Index);
    return Index;
  }
  int AppendImage(std::unique_ptr<TRasterBitmap> Image) {
    return InsertImage(ImageCount(), std::move(Image));
  }
  void DeleteImage(int Index) {
    if (Index < 0 || Index >= ImageCount()) return;
    FImages.erase(FImages.begin() + Index);
    NotifyDeleted(Index);
  }

private:
  std::vector<std::unique_ptr<TRasterBitmap>> FImages;
};

} // namespace vellora
