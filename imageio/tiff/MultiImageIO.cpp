/*
 * Keeps a list of parameter records in step with an attached view through its listener callbacks,
 * and writes the view's images to one TIFF stream with them. Attaching rebuilds the list, and each
 * insertion or deletion edits it and renumbers it. A save shares FAborting with the writer and the
 * progress handlers, and the file variant commits only while that flag is clear.
 */
#include "imageio/tiff/MultiImageIO.h"

#include "imageio/tiff/TiffWriter.h"

#include <algorithm>

namespace vellora {

TMultiImageIO::~TMultiImageIO() {
  if (FView) FView->RemoveListener(this);
}

void TMultiImageIO::AttachView(TMultiImageView* View) {
  if (FView) FView->RemoveListener(this);
  FView = View;
  FParams.clear();
  if (!FView) return;
  FView->AddListener(this);
  for (int I = 0; I < FView->ImageCount(); ++I) ImageInserted(I);
}

// A new page takes over the settings of its neighbour, so that a page added
// to a document is saved like the pages already there.
void TMultiImageIO::ImageInserted(int Index) {
  // Out-of-range positions are clamped: with 3 records, Index 9 gives At 3 and copies record 2,
  // while Index 1 copies the record it pushes back.
  const size_t At = std::min(size_t(std::max(Index, 0)), FParams.size());
  std::unique_ptr<TIOParams> Record;
  if (FParams.empty())
    Record = std::make_unique<TIOParams>();
  else
    Record = std::make_unique<TIOParams>(*FParams[At < FParams.size() ? At : At - 1]);
  FParams.insert(FParams.begin() + std::ptrdiff_t(At), std::move(Record));
  Renumber();
}

void TMultiImageIO::ImageDeleted(int Index) {
  if (Index < 0 || size_t(Index) >= FParams.size()) return;
  FParams.erase(FParams.begin() + Index);
  Renumber();
}

void TMultiImageIO::ViewDestroyed() {
  // Cleared so that neither the destructor nor AttachView calls RemoveListener on a view that is
  // gone.
  FView = nullptr;
  FParams.clear();
}

void TMultiImageIO::Renumber() {
  for (size_t I = 0; I < FParams.size(); ++I) {
    FParams[I]->TiffImageIndex = int32_t(I);
    FParams[I]->GifImageIndex = int32_t(I);
  }
}

void TMultiImageIO::FinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

void TMultiImageIO::SaveMultiTiffStream(TStream& Stream) {
  FAborting = false;
  if (!FView || FView->ImageCount() == 0) return;
  const int Count = FView->ImageCount();
  while (ParamsCount() < Count) ImageInserted(ParamsCount());
  const int64_t Start = Stream.Position();
  TProgressRec Progress;
  Progress.Aborting = &FAborting;
  for (int I = 0; I < Count; ++I) {
    TRasterBitmap Work;
    Work.Assign(FView->Image(I));
    Work.SetMonoConversion(MonoConversion);
    // Later pages are added to the TIFF that begins at Start, so each write begins there, not
    // where the last one ended.
    if (!Stream.Seek(Start)) {
      FAborting = true;
      break;
    }
    WriteTiff(Stream, I > 0, &Work, Progress, Params(I));
    if (OnProgress) OnProgress(this, I * 100 / Count);
    if (FAborting) break;
  }
  // Also reached after an abort, so OnFinishWork does not mean success; Aborting tells.
  FinishWork();
}

void TMultiImageIO::SaveMultiTiffFile(const std::string& FileName, TFileMode Mode) {
  FAborting = false;
  TFileStream Stream(FileName, Mode);
  SaveMultiTiffStream(Stream);
  if (!FAborting && !Stream.Commit()) FAborting = true;
}

} // namespace vellora
