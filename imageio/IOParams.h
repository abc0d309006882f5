#pragma once
// One record per image I/O component (and per page of a multi-page document):
// readers fill it with what they found, writers obey it.

#include "imageio/LzwHooks.h"
#include "raster/RasterBitmap.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace vellora {

using TStringList = std::vector<std::string>;

struct TIptcRecord {
  uint8_t Record = 0;
  uint8_t DataSet = 0;
  std::vector<uint8_t> Data;
};

struct TJpegMarker {
  uint8_t Marker = 0;
  std::vector<uint8_t> Data;
};

// Resolution, size and buffer the record's defaults are taken from.
struct TIOParamsOwnerInfo {
  int Width = 0, Height = 0, DpiX = 0, DpiY = 0;
};

// The screen's logical resolution, read once at start-up (96 without a screen).
int& DefaultDpiX();
int& DefaultDpiY();

// Today as a date stamp: days since 30 December 1899, local time, no time of day.
double Today();

// The EXIF values: all empty or 0 after ResetExif.
struct TExifValues {
  std::string ExifImageDescription, ExifMake, ExifModel, ExifSoftware, ExifDateTime, ExifCopyright,
      ExifExifVersion, ExifDateTimeOriginal, ExifDateTimeDigitized, ExifSubsecTime,
      ExifSubsecTimeOriginal, ExifSubsecTimeDigitized, ExifFlashPixVersion, ExifRelatedSoundFile,
      ExifUserCommentCode, ExifUserComment;
  double ExifXResolution = 0, ExifYResolution = 0;
  std::array<double, 2> ExifWhitePoint{};
  std::array<double, 6> ExifPrimaryChromaticities{};
  std::array<double, 3> ExifYCbCrCoefficients{};
  std::array<double, 6> ExifReferenceBlackWhite{};
  double ExifExposureTime = 0, ExifFNumber = 0, ExifCompressedBitsPerPixel = 0,
         ExifShutterSpeedValue = 0, ExifApertureValue = 0, ExifBrightnessValue = 0,
         ExifExposureBiasValue = 0, ExifMaxApertureValue = 0, ExifSubjectDistance = 0,
         ExifFocalLength = 0, ExifFocalPlaneXResolution = 0, ExifFocalPlaneYResolution = 0,
         ExifExposureIndex = 0;
  int32_t ExifResolutionUnit = 0, ExifYCbCrPositioning = 0, ExifExposureProgram = 0;
  std::array<int32_t, 2> ExifISOSpeedRatings{};
  int32_t ExifMeteringMode = 0, ExifLightSource = 0, ExifFlash = 0, ExifColorSpace = 0,
          ExifPixelXDimension = 0, ExifPixelYDimension = 0, ExifFocalPlaneResolutionUnit = 0,
          ExifSensingMethod = 0, ExifFileSource = 0, ExifSceneType = 0;
};

// Every field that copies by value; the record adds the owned thumbnail and
// the fields kept in step by setters.
struct TIOParamsFields : TExifValues {
  // Common
  std::string FileName;
  int32_t FileType = 0;
  int32_t BitsPerSample = 8;
  int32_t SamplesPerPixel = 3;
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<TBgr> ColorMap;
  int32_t ColorMapCount = 0;

  // TIFF
  uint8_t TiffCompression = 0;
  int32_t TiffImageIndex = 0;
  uint8_t TiffPhotometric = 2;
  int32_t TiffPlanarConfig = 1;
  int32_t TiffXPos = 0, TiffYPos = 0;
  std::string TiffDocumentName, TiffImageDescription, TiffPageName;
  int32_t TiffPageNumber = 0, TiffPageCount = 0;
  TTiffLzwDecompress TiffLzwDecompress = nullptr;
  TTiffLzwCompress TiffLzwCompress = nullptr;
  bool TiffAdjustOrientation = false;
  int32_t TiffJpegQuality = 80;
  int32_t TiffImageCount = 0;

  // GIF
  std::string GifVersion = "GIF89a";
  int32_t GifImageIndex = 0;
  int32_t GifXPos = 0, GifYPos = 0;
  int32_t GifDelayTime = 0;
  bool GifTransparent = false;
  TBgr GifTranspColor{};
  bool GifInterlaced = false;
  int32_t GifWinWidth = 0, GifWinHeight = 0;
  TBgr GifBackground{};
  int32_t GifRatio = 0;
  TStringList GifComments;
  uint8_t GifAction = 0;
  TGifLzwDecompress GifLzwDecompress = nullptr;
  TGifLzwCompress GifLzwCompress = nullptr;
  int32_t GifImageCount = 0;

  // JPEG
  int32_t JpegQuality = 80;
  uint8_t JpegPhotometric = 2;
  uint8_t JpegDctMethod = 0;
  bool JpegOptimalHuffman = false;
  int32_t JpegSmooth = 0;
  bool JpegProgressive = false;
  uint8_t JpegScale = 1;
  std::vector<TJpegMarker> JpegMarkers;
  int32_t JpegScaleDenominator = 1;
  int32_t JpegWarningCount = 0, JpegWarningCode = 0;
  int32_t JpegOriginalWidth = 0, JpegOriginalHeight = 0;

  // JPEG 2000
  uint8_t J2kPhotometric = 1;
  double J2kRate = 1.0;
  uint8_t J2kProgression = 0;

  // PCX, BMP, icon, cursor, PNG, TGA
  int32_t PcxVersion = 5;
  uint8_t PcxCompression = 1;
  uint8_t BmpVersion = 1;
  uint8_t BmpCompression = 0;
  int32_t IcoImageIndex = 0;
  TBgr IcoBackground{255, 255, 255};
  int32_t CurImageIndex = 0;
  int32_t CurHotspotX = 0, CurHotspotY = 0;
  TBgr CurBackground{255, 255, 255};
  std::array<std::array<int32_t, 2>, 16> IcoSizes{};
  std::array<int32_t, 16> IcoBitCounts{};
  bool PngInterlaced = false;
  TBgr PngBackground{};
  uint8_t PngFilter = 0;
  int32_t PngCompression = 5;
  int32_t TgaXPos = 0, TgaYPos = 0;
  bool TgaCompressed = true;
  std::string TgaDescriptor, TgaAuthor, TgaJobName;
  double TgaDate = 0.0;
  TBgr TgaBackground{};
  double TgaAspectRatio = 1.0;
  double TgaGamma = 2.2;
  bool TgaGrayLevel = false;

  // Metadata carried for other formats, never interpreted here.
  std::vector<TIptcRecord> IptcInfo;
  bool IptcChanged = false;
  std::vector<std::vector<uint8_t>> ImagingAnnotations;
  TStringList ExtraStrings;
  bool ExifPresent = false;

  // PostScript and PDF (never used by the program)
  int32_t PsPaperWidth = 595, PsPaperHeight = 842, PsCompression = 1;
  std::string PsTitle = "No Title";
  int32_t PdfPaperWidth = 595, PdfPaperHeight = 842, PdfCompression = 2;
  // PDF reading: the page to read (from 0), and the resolution of a page that is rendered.
  int32_t PdfPageIndex = 0, PdfDpi = 300;
};

class TIOParams : public TIOParamsFields {
public:
  TIOParams();
  explicit TIOParams(const TIOParamsOwnerInfo& Owner);
  TIOParams(const TIOParams& Other) { Assign(Other); }
  TIOParams& operator=(const TIOParams& Other) {
    if (this != &Other) Assign(Other);
    return *this;
  }

  void SetDefaultParams(const TIOParamsOwnerInfo& Owner = {});
  void ResetInfo();
  void ResetExif();
  void Assign(const TIOParams& Other);

  // Resolution setters also store the value as ExifXResolution / ExifYResolution.
  int DpiX() const { return FDpiX; }
  int DpiY() const { return FDpiY; }
  void SetDpiX(int Value);
  void SetDpiY(int Value);
  // Truncate toward zero; values beyond the int range (or NaN) from a hostile
  // header are clamped instead of overflowing.
  void SetDpiX(double Value);
  void SetDpiY(double Value);
  // TiffOrientation and ExifOrientation are kept equal.
  int TiffOrientation() const { return FTiffOrientation; }
  void SetTiffOrientation(int Value) { FTiffOrientation = FExifOrientation = Value; }
  int ExifOrientation() const { return FExifOrientation; }
  void SetExifOrientation(int Value) { SetTiffOrientation(Value); }

  void SetColorMap(const TBgr* Entries, int Count);
  void FreeColorMap();

  std::unique_ptr<TRasterBitmap> ExifThumbnail;

private:
  int32_t FDpiX = 0, FDpiY = 0;
  int32_t FTiffOrientation = 1;
  int32_t FExifOrientation = 0;
};

} // namespace vellora
