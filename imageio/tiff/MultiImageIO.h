#pragma once
// Saves the pages of a multi-image view as one multi-page TIFF, with one
// parameter record per page that follows the view's insertions and deletions.

#include "imageio/IOParams.h"
#include "imageio/MultiImageView.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vellora {

class TMultiImageIO : private TMultiImageViewListener {
public:
  TMultiImageIO() = default;
  ~TMultiImageIO();
  TMultiImageIO(const TMultiImageIO&) = delete;
  TMultiImageIO& operator=(const TMultiImageIO&) = delete;

  // Follows View from now on (nullptr detaches); a record is made for every
  // image the view already holds.
  void AttachView(TMultiImageView* View);
  TMultiImageView* View() const { return FView; }

  int ParamsCount() const { return int(FParams.size()); }
  // Index in 0..ParamsCount() - 1.
  TIOParams& Params(int Index) { return *FParams[size_t(Index)]; }

  // The view's pages in order: the first written as a new TIFF at the
  // stream's position, every later one inserted behind the previous ones.
  void SaveMultiTiffStream(TStream& Stream);
  // Creates (or replaces) the file; raises EFileError when it cannot. Mode
  // is Replace or ReplaceNoFollow.
  void SaveMultiTiffFile(const std::string& FileName, TFileMode Mode = TFileMode::Replace);

  // Set when a save failed or was stopped; a progress handler may set it to
  // stop after the current page. Cleared when a save starts.
  bool Aborting() const { return FAborting; }
  void SetAborting(bool Value) { FAborting = Value; }

  // How pages that are not 1-bit become 1-bit when a page asks for it.
  TMonoConversion MonoConversion = mcThreshold;
  TProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;

private:
  void ImageInserted(int Index) override;
  void ImageDeleted(int Index) override;
  void ViewDestroyed() override;
  void Renumber();
  void FinishWork();

  TMultiImageView* FView = nullptr;
  std::vector<std::unique_ptr<TIOParams>> FParams;
  bool FAborting = false;
};

} // namespace vellora
