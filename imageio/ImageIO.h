#pragma once
// The one door between the program and the image codecs: picks a codec by
// extension, format code or content, owns the parameter record, and reports
// failure through Aborting (never an exception, except for files that cannot
// be opened or created: EFileError).

#include "imageio/FormatTable.h"
#include "imageio/IOParams.h"
#include "imageio/ImageView.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <functional>
#include <memory>
#include <string>

namespace vellora {

// The format code LoadFile stores for FileName's extension, or 0 when the
// format table decides.
int32_t LoadCodeForExtension(const std::string& FileName);
// The extension of the name part, from its last dot, in lower case ("" without one).
std::string LowerExtension(const std::string& FileName);

class TImageIO {
public:
  explicit TImageIO(TImageViewBase* View = nullptr);
  virtual ~TImageIO();
  TImageIO(const TImageIO&) = delete;
  TImageIO& operator=(const TImageIO&) = delete;

  // Loads and saves work on the view's buffer from now on; nullptr detaches
  // and makes the component use a buffer of its own.
  void AttachView(TImageViewBase* View);
  TImageViewBase* AttachedView() const { return FView; }
  // The buffer loads fill and saves write; nullptr when there is none.
  TRasterBitmap* Bitmap() const { return FView ? FView->Bitmap() : FOwnBitmap.get(); }

  TIOParams Params;
  bool Aborting = false;
  TProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;
  // Stream loads expect, and stream saves write, a 12-byte header naming the format.
  bool StreamHeaders = false;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  // File saves refuse to follow a symbolic link planted at the target name.
  bool CreateNoFollow = false;

  TMonoConversion MonoConversion() const { return FMonoConversion; }
  void SetMonoConversion(TMonoConversion Value);

  // Reads page Params.TiffImageIndex; returns the file's page count (0 for a non-TIFF).
  int LoadTiffPage(const std::string& FileName);
  virtual void LoadFile(const std::string& FileName);
  virtual void LoadFileOfType(const std::string& FileName, int32_t FileType);
  virtual void SaveFile(const std::string& FileName);
  void SaveBmpFile(const std::string& FileName);

  // Parameters only, nothing decoded into the buffer.
  virtual void ParamsFromFile(const std::string& FileName);
  virtual void ParamsFromFileFormat(const std::string& FileName, int32_t FileType);
  virtual void ParamsFromStream(TStream& Stream);
  virtual void ParamsFromStreamFormat(TStream& Stream, int32_t FileType);
  virtual void LoadFromStream(TStream& Stream);
  virtual void LoadFromStreamFormat(TStream& Stream, int32_t FileType);
  virtual void SaveToStream(TStream& Stream, int32_t FileType);

  // Per format. A format without its codec yet ends with Aborting set.
  int LoadFromStreamTiff(TStream& Stream);
  void SaveToFileTiff(const std::string& FileName);
  void SaveToStreamTiff(TStream& Stream);
  int LoadFromFileGif(const std::string& FileName);
  int LoadFromStreamGif(TStream& Stream);
  void SaveToFileGif(const std::string& FileName);
  void SaveToStreamGif(TStream& Stream);
  void LoadFromFileJpeg(const std::string& FileName);
  void LoadFromStreamJpeg(TStream& Stream);
  void SaveToFileJpeg(const std::string& FileName);
  void SaveToStreamJpeg(TStream& Stream);
  void LoadFromFilePcx(const std::string& FileName);
  void LoadFromStreamPcx(TStream& Stream);
  void SaveToFilePcx(const std::string& FileName);
  void SaveToStreamPcx(TStream& Stream);
  void LoadFromFileBmp(const std::string& FileName);
  void LoadFromStreamBmp(TStream& Stream);
  void SaveToStreamBmp(TStream& Stream);
  void LoadFromFileTga(const std::string& FileName);
  void LoadFromStreamTga(TStream& Stream);
  void SaveToFileTga(const std::string& FileName);
  void SaveToStreamTga(TStream& Stream);
  void LoadFromFilePng(const std::string& FileName);
  void LoadFromStreamPng(TStream& Stream);
  void SaveToFilePng(const std::string& FileName);
  void SaveToStreamPng(TStream& Stream);
  void LoadFromFileIco(const std::string& FileName);
  void LoadFromStreamIco(TStream& Stream);
  void SaveToFileIco(const std::string& FileName);
  void SaveToStreamIco(TStream& Stream);
  void LoadFromFileCur(const std::string& FileName);
  void LoadFromStreamCur(TStream& Stream);
  void LoadFromFilePnm(const std::string& FileName);
  void LoadFromStreamPnm(TStream& Stream);
  void SaveToFilePnm(const std::string& FileName);
  void SaveToStreamPnm(TStream& Stream);
  void LoadFromFileWbmp(const std::string& FileName);
  void LoadFromStreamWbmp(TStream& Stream);
  void SaveToFileWbmp(const std::string& FileName);
  void SaveToStreamWbmp(TStream& Stream);
  void LoadFromFileJp2(const std::string& FileName);
  void LoadFromStreamJp2(TStream& Stream);
  void SaveToFileJp2(const std::string& FileName);
  void SaveToStreamJp2(TStream& Stream);
  void LoadFromFileJ2k(const std::string& FileName);
  void LoadFromStreamJ2k(TStream& Stream);
  void SaveToFileJ2k(const std::string& FileName);
  void SaveToStreamJ2k(TStream& Stream);
  // Width or Height -1: not given. No metafile service here: sets Aborting.
  void ImportMetafile(const std::string& FileName, int Width, int Height, bool WithAlpha);
  // First frame of a video file. No video service here: sets Aborting.
  void LoadFromFileAvi(const std::string& FileName);
  void SaveToFilePs(const std::string& FileName);
  void SaveToFilePdf(const std::string& FileName);

  // Format code of the content at the stream's position (position restored), 0 when unknown.
  int32_t DetectStreamFormat(TStream& Stream);
  // With CheckExtension, a code that the file's extension contradicts gives 0.
  int32_t DetectFileFormat(const std::string& FileName, bool CheckExtension);

  virtual void DoFinishWork();
  void RefreshView();

private:
  friend class TImageViewBase;

  // Budget: the bytes from the stream's position that belong to the image (0 = not known).
  using TCodecRun =
      std::function<void(TStream& Stream, int64_t Budget, std::unique_ptr<TAlphaMask>& Mask)>;
  using TWriterRun = std::function<void(TStream& Stream)>;

  void ViewRemoved(TImageViewBase* View);
  void UseOwnBitmap();
  void LoadByCode(const std::string& FileName, int32_t FileType);
  void SaveByCode(const std::string& FileName, int32_t FileType);
  TIOParamsOwnerInfo OwnerInfo() const;
  void FillProgress();
  // Runs a codec: memory exhaustion and impossible stores end as Aborting.
  bool Guarded(const std::function<void()>& Work);
  // The shared load template around one reader.
  void LoadFileWith(const std::string& FileName, int32_t FileType, const TCodecRun& Reader);
  void LoadStreamWith(TStream& Stream, int32_t FileType, const TCodecRun& Reader);
  void FinishLoad(std::unique_ptr<TAlphaMask>& Mask);
  // The shared save template around one writer.
  void SaveFileWith(const std::string& FileName, const TWriterRun& Writer);
  void SaveStreamWith(TStream& Stream, int32_t FileType, const TWriterRun& Writer);
  bool PrepareForSave();
  void ParamsWith(TStream& Stream, int32_t FileType, int64_t Budget);
  void LoadByTable(const std::string& FileName, const FileFormatEntry* Entry);
  void SaveByTable(const std::string& FileName, const FileFormatEntry* Entry);
  void AdjustDpi();
  void MissingCodec() { Aborting = true; }
  void Unsupported();

  TImageViewBase* FView = nullptr;
  std::unique_ptr<TRasterBitmap> FOwnBitmap;
  TProgressRec FProgress;
  TMonoConversion FMonoConversion = mcThreshold;
};

} // namespace vellora
