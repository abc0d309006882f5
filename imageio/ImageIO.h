#pragma once
// The one door between the program and the image codecs: picks a codec by
// extension, format code or content, owns the parameter record, and reports
// failure through Aborting (never an exception, except for files that cannot
// be opened or created: EFileError).

#include "imageio/AttachedView.h"
#include "imageio/CodecRegistry.h"
#include "imageio/FormatTable.h"
#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "raster/RasterBitmap.h"

#include <functional>
#include <memory>
#include <string>

namespace vellora {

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
  // Why the last load or save failed, in words the user can act on; empty
  // after a success. The first reason given stands.
  const std::string& FailureReason() const { return FFailureReason; }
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
  // The pages the last parameter read found in its file, as its format's row
  // counts them: every page of a TIFF, every image of a GIF or an icon file,
  // one otherwise; 0 when the read failed.
  int PagesInFile() const { return FPagesInFile; }

  // A document's pages, as the window, OCR All Pages and vellora-cli see them:
  // the format the content names decides, the extension's when nothing
  // recognises the content. Page counts from 1. Both raise EFileError for a
  // file that cannot be opened.
  //
  // Reads the parameters of page Page and returns the pages the document
  // holds, 0 when it cannot be read (the reason in FailureReason).
  int ReadDocumentParams(const std::string& FileName, int Page = 1);
  // Loads page Page into the buffer.
  void LoadDocumentPage(const std::string& FileName, int Page);
  virtual void LoadFromStream(TStream& Stream);
  virtual void LoadFromStreamFormat(TStream& Stream, int32_t FileType);
  virtual void SaveToStream(TStream& Stream, int32_t FileType);

  // The stream operations of the formats the program and the scan dialog use.
  // LoadFromStreamTiff returns the document's page count.
  int LoadFromStreamTiff(TStream& Stream);
  void SaveToStreamTiff(TStream& Stream);
  void SaveToStreamBmp(TStream& Stream);

  // Format code of the content at the stream's position (position restored), 0 when unknown.
  int32_t DetectStreamFormat(TStream& Stream);
  // With CheckExtension, a code that the file's extension contradicts gives 0.
  int32_t DetectFileFormat(const std::string& FileName, bool CheckExtension);

  virtual void DoFinishWork();
  void RefreshView();

private:
  friend class TImageViewBase;

  // Budget: the bytes from the stream's position that belong to the image
  // (0 = not known). Returns the pages or images the file holds.
  using TCodecRun = std::function<int(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget,
                                      std::unique_ptr<TAlphaMask>& Mask)>;
  using TWriterRun = std::function<void(TStream& Stream)>;
  // One format's codec as the templates run it; an empty Run is a codec this build lacks.
  struct TReader {
    int32_t FileType = ftNone;
    std::string Name; // names the format in reasons
    std::string StreamTag;
    TCodecRun Run;
  };
  struct TWriter {
    std::string Name;
    std::string StreamTag;
    TWriterRun Run;
    bool TakesGrey = false;
  };

  void ViewRemoved(TImageViewBase* View);
  void UseOwnBitmap();
  TIOParamsOwnerInfo OwnerInfo() const;
  void BeginWork();
  void FillProgress();
  void Fail(std::string Why);
  // Ends an operation that found nothing to run.
  void Refuse(std::string Why);
  std::string NoMemoryReason() const;
  // Runs codec work: memory exhaustion and impossible stores end as Aborting.
  bool Guarded(const std::function<void()>& Work);

  TReader ReaderOf(const TCodecInfo& Row, bool ParamsOnly);
  TReader ReaderOf(const FileFormatEntry& Entry, bool Preview);
  TReader ReaderForCode(int32_t FileType);
  TWriter WriterOf(const TCodecInfo& Row);
  TWriter WriterOf(const FileFormatEntry& Entry, const std::string& FileName);
  TWriter WriterForCode(int32_t FileType);

  // The shared load template around one reader.
  void LoadRow(const std::string& FileName, const TCodecInfo& Row);
  void LoadFileWith(const std::string& FileName, const TReader& Reader);
  int LoadStreamWith(TStream& Stream, const TReader& Reader);
  int RunReader(TStream& Stream, int64_t Budget, const TReader& Reader);
  void FinishLoad(std::unique_ptr<TAlphaMask>& Mask);
  void LoadByTable(const std::string& FileName, const FileFormatEntry* Entry,
                   const std::string& WhyNot);
  // The shared save template around one writer.
  void SaveFileWith(const std::string& FileName, const TWriter& Writer);
  void SaveStreamWith(TStream& Stream, const TWriter& Writer);
  bool PrepareForSave(const TWriter& Writer);
  void RunWriter(TStream& Stream, const TWriter& Writer);
  void ParamsWith(TStream& Stream, int32_t FileType, int64_t Budget);
  // The format the document's content names, else its extension's; 0 when neither.
  int32_t DocumentFormat(const std::string& FileName);
  void AdjustDpi();

  TImageViewBase* FView = nullptr;
  std::unique_ptr<TRasterBitmap> FOwnBitmap;
  TProgressRec FProgress;
  std::string FFailureReason;
  int FPagesInFile = 0;
  TMonoConversion FMonoConversion = mcThreshold;
};

} // namespace vellora
