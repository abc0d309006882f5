/*
 * Fills, clears and copies the parameter record that readers and writers share. Defaults come from
 * the field initialisers first, then from the owner, the LZW hooks and the clock. Clearing for a
 * new load removes metadata but keeps encoding choices such as quality.
 */
#include "imageio/IOParams.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>

namespace vellora {

int& DefaultDpiX() {
  static int Value = 96;
  return Value;
}

int& DefaultDpiY() {
  static int Value = 96;
  return Value;
}

double Today() {
  using namespace std::chrono;
  std::time_t Now = std::time(nullptr);
  std::tm Local{};
  localtime_r(&Now, &Local);
  year_month_day Date{year(Local.tm_year + 1900), month(unsigned(Local.tm_mon + 1)),
                      day(unsigned(Local.tm_mday))};
  // sys_days counts from 1 January 1970, so that day becomes 25569 and the next one 25570.
  constexpr int DaysFrom1899To1970 = 25569;
  return double(sys_days(Date).time_since_epoch().count() + DaysFrom1899To1970);
}

namespace {

int TruncatedDpi(double Value) {
  // NaN fails both range comparisons below, and converting it to int is undefined, so it is caught
  // first. 72.9 becomes 72.
  if (std::isnan(Value)) return 0;
  if (Value >= double(INT_MAX)) return INT_MAX;
  if (Value <= double(INT_MIN)) return INT_MIN;
  return int(Value);
}

} // namespace

TIOParams::TIOParams() {
  SetDefaultParams();
}

TIOParams::TIOParams(const TIOParamsOwnerInfo& Owner) {
  SetDefaultParams(Owner);
}

void TIOParams::SetDefaultParams(const TIOParamsOwnerInfo& Owner) {
  // Resets just the base fields, so the members of the derived class follow one by one. It must
  // precede the DPI setters, which write EXIF fields it would clear.
  static_cast<TIOParamsFields&>(*this) = TIOParamsFields{};
  ExifThumbnail.reset();
  FTiffOrientation = 1;
  FExifOrientation = 0;
  Width = Owner.Width;
  Height = Owner.Height;
  SetDpiX(Owner.DpiX);
  SetDpiY(Owner.DpiY);
  TiffLzwDecompress = DefaultTiffLzwDecompress;
  TiffLzwCompress = DefaultTiffLzwCompress;
  GifLzwDecompress = DefaultGifLzwDecompress;
  GifLzwCompress = DefaultGifLzwCompress;
  IcoSizes[0] = {64, 64};
  IcoBitCounts[0] = 8;
  TgaDate = Today();
}

void TIOParams::ResetInfo() {
  IptcInfo.clear();
  IptcChanged = false;
  ImagingAnnotations.clear();
  JpegMarkers.clear();
  GifComments.clear();
  ExtraStrings.clear();
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  TgaDescriptor.clear();
  TgaAuthor.clear();
  TgaJobName.clear();
  ResetExif();
}

// DpiX, DpiY and the TIFF orientation keep their values while their EXIF counterparts go to 0.
void TIOParams::ResetExif() {
  static_cast<TExifValues&>(*this) = TExifValues{};
  ExifPresent = false;
  ExifThumbnail.reset();
  FExifOrientation = 0;
}

void TIOParams::Assign(const TIOParams& Other) {
  static_cast<TIOParamsFields&>(*this) = Other;
  FDpiX = Other.FDpiX;
  FDpiY = Other.FDpiY;
  FTiffOrientation = Other.FTiffOrientation;
  FExifOrientation = Other.FExifOrientation;
  if (!Other.ExifThumbnail) {
    ExifThumbnail.reset();
    return;
  }
  // The copy is finished before it replaces the old thumbnail, so an exception leaves that one in
  // place, although the other fields have already changed.
  auto Copy = std::make_unique<TRasterBitmap>();
  Copy->Assign(*Other.ExifThumbnail);
  ExifThumbnail = std::move(Copy);
}

void TIOParams::SetDpiX(int Value) {
  FDpiX = Value;
  ExifXResolution = Value;
}

void TIOParams::SetDpiY(int Value) {
  FDpiY = Value;
  ExifYResolution = Value;
}

void TIOParams::SetDpiX(double Value) {
  SetDpiX(TruncatedDpi(Value));
}

void TIOParams::SetDpiY(double Value) {
  SetDpiY(TruncatedDpi(Value));
}

void TIOParams::SetColorMap(const TBgr* Entries, int Count) {
  if (!Entries || Count <= 0) {
    FreeColorMap();
    return;
  }
  ColorMap.assign(Entries, Entries + Count);
  ColorMapCount = Count;
}

void TIOParams::FreeColorMap() {
  ColorMap.clear();
  ColorMapCount = 0;
}

} // namespace vellora
