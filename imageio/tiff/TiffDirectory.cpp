// The directories of a page: the tag list that writes them, and the tags
// that describe the page, its layout and its Exif data.

#include "imageio/ByteWriter.h"
#include "imageio/tiff/TiffWriterInternal.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <span>
#include <string>
#include <vector>

namespace vellora::tiffwriter {

namespace {

// Gathers the tags of a page as directory entries in memory and writes them as a TIFF directory.
// Values are turned into little-endian bytes; up to four bytes sit in the entry itself, longer
// values go to the sink at once, so they come before the directory that points to them. The page
// writer's methods fill such a list from the parameters and the chosen coding, and the Exif tags
// get a second list on the same sink. WriteIfd sorts and writes what has been gathered, so a tag
// must be added before that call.
constexpr uint16_t tagCleanFaxData = 327;

// Numerator and denominator of a real value: six decimals where they fit in
// 31 bits, fewer for large values.
std::pair<uint32_t, uint32_t> EncodeRational(double Value) {
  // NaN and infinities are written as 0 / 1000000, since they have no integer form.
  if (!std::isfinite(Value)) Value = 0;
  int64_t Denominator = 1000000;
  // For 5000 the first product, 5000000000, is too large; one step gives 500000000 / 100000. The
  // loop stops at denominator 1, so a huge value can still exceed the limit there.
  while (Denominator > 1 && std::fabs(Value) * double(Denominator) > 2147483640.0)
    Denominator /= 10;
  // The clamp has to come before the integer conversion, because converting a double that the
  // integer type cannot hold is undefined.
  const double Numerator =
      std::clamp(std::nearbyint(Value * double(Denominator)), double(INT32_MIN), double(MaxOffset));
  return {uint32_t(int64_t(Numerator)), uint32_t(Denominator)};
}

// The IPTC records in their interchange form: 1C, record, data set, length.
std::vector<uint8_t> IptcBlock(const std::vector<TIptcRecord>& Records) {
  std::vector<uint8_t> Bytes;
  for (const TIptcRecord& R : Records) {
    // The top bit of the length field marks the extended form in IPTC, so longer data are cut to
    // 32767 bytes. The length goes high byte first, unlike the TIFF values around it: 300 is
    // written as 01 2C.
    const size_t Length = std::min<size_t>(R.Data.size(), 0x7FFF);
    Bytes.insert(Bytes.end(), {0x1C, R.Record, R.DataSet, uint8_t(Length >> 8), uint8_t(Length)});
    Bytes.insert(Bytes.end(), R.Data.begin(), R.Data.begin() + std::ptrdiff_t(Length));
  }
  return Bytes;
}

// Joins the blocks in order with nothing between them. With no blocks the result is empty, and
// TTagList::Bytes then leaves the tag out.
std::vector<uint8_t> AnnotationBytes(const std::vector<std::vector<uint8_t>>& Annotations) {
  std::vector<uint8_t> Bytes;
  for (const auto& A : Annotations) Bytes.insert(Bytes.end(), A.begin(), A.end());
  return Bytes;
}

} // namespace

// The count is in values, not bytes: two shorts fill the entry's four bytes exactly, three take
// six bytes and go to the sink.
void TTagList::Shorts(uint16_t Tag, std::span<const uint16_t> Values) {
  std::vector<uint8_t> Bytes;
  for (uint16_t V : Values) PutLe16(Bytes, V);
  AddValues(Tag, ttShort, uint32_t(Values.size()), Bytes);
}

void TTagList::Longs(uint16_t Tag, std::span<const uint32_t> Values) {
  std::vector<uint8_t> Bytes;
  for (uint32_t V : Values) PutLe32(Bytes, V);
  AddValues(Tag, ttLong, uint32_t(Values.size()), Bytes);
}

void TTagList::Rational(uint16_t Tag, uint32_t Numerator, uint32_t Denominator) {
  std::vector<uint8_t> Bytes;
  PutLe32(Bytes, Numerator);
  PutLe32(Bytes, Denominator);
  AddValues(Tag, ttRational, 1, Bytes);
}

void TTagList::Rationals(uint16_t Tag, std::span<const double> Values) {
  std::vector<uint8_t> Bytes;
  for (double V : Values) {
    const auto [Numerator, Denominator] = EncodeRational(V);
    PutLe32(Bytes, Numerator);
    PutLe32(Bytes, Denominator);
  }
  AddValues(Tag, ttRational, uint32_t(Values.size()), Bytes);
}

// An empty text adds no tag, so callers pass optional texts unchecked. The count includes the
// closing zero: "abc" counts 4 and still fits in the entry.
void TTagList::Ascii(uint16_t Tag, const std::string& Text) {
  if (Text.empty()) return;
  std::vector<uint8_t> Bytes(Text.begin(), Text.end());
  Bytes.push_back(0);
  AddValues(Tag, ttAscii, uint32_t(Bytes.size()), Bytes);
}

// Stores at most four characters, without a closing zero, straight in the entry. The first
// character takes the lowest byte, so "0220" becomes 0x30323230 and reads 30 32 32 30 in the file.
void TTagList::Version(uint16_t Tag, const std::string& Text) {
  if (Text.empty()) return;
  const size_t Length = std::min<size_t>(Text.size(), 4);
  uint32_t Value = 0;
  for (size_t I = 0; I < Length; ++I) Value |= uint32_t(uint8_t(Text[I])) << (8 * I);
  Add(Tag, ttUndefined, uint32_t(Length), Value);
}

void TTagList::Bytes(uint16_t Tag, const std::vector<uint8_t>& Bytes) {
  if (Bytes.empty()) return;
  AddValues(Tag, ttByte, uint32_t(Bytes.size()), Bytes);
}

// The count is in 4-byte units, so the block is filled up with zeros: 10 bytes become 12 with a
// count of 3. Bytes is taken by value because it is resized here.
void TTagList::LongBlock(uint16_t Tag, std::vector<uint8_t> Bytes) {
  if (Bytes.empty()) return;
  const uint32_t Count = uint32_t((Bytes.size() + 3) / 4);
  Bytes.resize(size_t(Count) * 4, 0);
  AddValues(Tag, ttLong, Count, Bytes);
}

bool TTagList::WriteIfd(uint32_t NextIfd) {
  // TIFF requires ascending tag numbers, which lets callers add tags in whatever order suits them.
  // The stable sort keeps entries with equal tags in the order they were added.
  std::stable_sort(FEntries.begin(), FEntries.end(),
                   [](const TIfdEntry& A, const TIfdEntry& B) { return A.Tag < B.Tag; });
  std::vector<uint8_t> Bytes;
  // The directory is a 2-byte count, 12 bytes per entry and a 4-byte link to the next directory;
  // three entries take 42 bytes.
  PutLe16(Bytes, uint32_t(FEntries.size()));
  for (const TIfdEntry& E : FEntries) {
    PutLe16(Bytes, E.Tag);
    PutLe16(Bytes, E.Type);
    PutLe32(Bytes, E.Count);
    PutLe32(Bytes, E.Value);
  }
  PutLe32(Bytes, NextIfd);
  return FSink.Write(Bytes);
}

// Values of up to four bytes live in the entry itself, as every TIFF
// reader expects; longer ones are written now and the entry points to them.
void TTagList::AddValues(uint16_t Tag, uint16_t Type, uint32_t Count,
                         const std::vector<uint8_t>& Bytes) {
  uint32_t Value = 0;
  if (Bytes.size() <= 4) {
    // Packed low byte first, so that WriteIfd's PutLe32 gives back the same bytes in the same
    // order, with zeros in the unused places.
    for (size_t I = 0; I < Bytes.size(); ++I) Value |= uint32_t(Bytes[I]) << (8 * I);
  } else {
    // The offset is taken before the write, as it must name the first byte of the value.
    Value = FSink.Offset();
    FSink.Write(Bytes);
  }
  Add(Tag, Type, Count, Value);
}

void TTiffPageWriter::WritePlainTags(TTagList& Tags) {
  Tags.Ascii(tagImageDescription, FParams.TiffImageDescription);
  Tags.Rational(tagXResolution, uint32_t(FParams.DpiX()), 1);
  Tags.Rational(tagYResolution, uint32_t(FParams.DpiY()), 1);
  // Unit 2 is the inch, which matches the resolutions given in dots per inch.
  Tags.Short(tagResolutionUnit, 2);
}

void TTiffPageWriter::WriteExifTags(TTagList& Tags) {
  const TIOParams& P = FParams;
  Tags.Ascii(tagImageDescription, P.ExifImageDescription);
  Tags.Rational(tagXResolution, uint32_t(int64_t(P.ExifXResolution)), 1);
  Tags.Rational(tagYResolution, uint32_t(int64_t(P.ExifYResolution)), 1);
  Tags.Short(tagOrientation, uint32_t(P.TiffOrientation()));
  Tags.Short(tagResolutionUnit, 2);
  Tags.Ascii(tagSoftware, P.ExifSoftware);
  Tags.Ascii(tagMake, P.ExifMake);
  Tags.Ascii(tagModel, P.ExifModel);
  Tags.Ascii(tagDateTime, P.ExifDateTime);
  Tags.Rationals(tagWhitePoint, P.ExifWhitePoint);
  Tags.Short(tagYCbCrPositioning, uint32_t(P.ExifYCbCrPositioning));
  Tags.Rationals(tagPrimaryChromaticities, P.ExifPrimaryChromaticities);
  Tags.Rationals(tagYCbCrCoefficients, P.ExifYCbCrCoefficients);
  Tags.Rationals(tagReferenceBlackWhite, P.ExifReferenceBlackWhite);
  Tags.Ascii(tagCopyright, P.ExifCopyright);
  // Runs while Tags is still open, because it adds the entry that points to the Exif directory.
  WriteExifIfd(Tags);
}

void TTiffPageWriter::WriteExifIfd(TTagList& Tags) {
  const TIOParams& P = FParams;
  // A separate list on the same sink: its long values are written as the tags are added, its
  // entries only by WriteIfd below.
  TTagList Exif(FSink);
  Exif.Rational(tagExposureTime, P.ExifExposureTime);
  Exif.Rational(tagFNumber, P.ExifFNumber);
  Exif.Short(tagExposureProgram, uint32_t(P.ExifExposureProgram));
  Exif.ShortPair(tagIsoSpeedRatings, uint32_t(P.ExifISOSpeedRatings[0]),
                 uint32_t(P.ExifISOSpeedRatings[1]));
  Exif.Version(tagExifVersion, P.ExifExifVersion);
  Exif.Ascii(tagDateTimeOriginal, P.ExifDateTimeOriginal);
  Exif.Ascii(tagDateTimeDigitized, P.ExifDateTimeDigitized);
  Exif.Rational(tagCompressedBitsPerPixel, P.ExifCompressedBitsPerPixel);
  Exif.Rational(tagShutterSpeedValue, P.ExifShutterSpeedValue);
  Exif.Rational(tagApertureValue, P.ExifApertureValue);
  Exif.Rational(tagBrightnessValue, P.ExifBrightnessValue);
  Exif.Rational(tagExposureBiasValue, P.ExifExposureBiasValue);
  Exif.Rational(tagMaxApertureValue, P.ExifMaxApertureValue);
  Exif.Rational(tagSubjectDistance, P.ExifSubjectDistance);
  Exif.Short(tagMeteringMode, uint32_t(P.ExifMeteringMode));
  Exif.Short(tagLightSource, uint32_t(P.ExifLightSource));
  Exif.Short(tagFlash, uint32_t(P.ExifFlash));
  Exif.Rational(tagFocalLength, P.ExifFocalLength);
  Exif.Ascii(tagSubsecTime, P.ExifSubsecTime);
  Exif.Ascii(tagSubsecTimeOriginal, P.ExifSubsecTimeOriginal);
  Exif.Ascii(tagSubsecTimeDigitized, P.ExifSubsecTimeDigitized);
  Exif.Version(tagFlashpixVersion, P.ExifFlashPixVersion);
  Exif.Short(tagColorSpace, uint32_t(P.ExifColorSpace));
  Exif.Short(tagPixelXDimension, uint32_t(P.ExifPixelXDimension));
  Exif.Short(tagPixelYDimension, uint32_t(P.ExifPixelYDimension));
  Exif.Ascii(tagRelatedSoundFile, P.ExifRelatedSoundFile);
  Exif.Rational(tagFocalPlaneXResolution, P.ExifFocalPlaneXResolution);
  Exif.Rational(tagFocalPlaneYResolution, P.ExifFocalPlaneYResolution);
  Exif.Short(tagFocalPlaneResolutionUnit, uint32_t(P.ExifFocalPlaneResolutionUnit));
  Exif.Rational(tagExposureIndex, P.ExifExposureIndex);
  Exif.Short(tagSensingMethod, uint32_t(P.ExifSensingMethod));
  Exif.Short(tagFileSource, uint32_t(P.ExifFileSource));
  Exif.Short(tagSceneType, uint32_t(P.ExifSceneType));
  if (!P.ExifUserCommentCode.empty() || !P.ExifUserComment.empty()) {
    std::string Code = P.ExifUserCommentCode;
    // The code always takes eight characters, padded with spaces or cut, so that the comment text
    // starts at byte 8.
    Code.resize(8, ' ');
    Exif.Ascii(tagUserComment, Code + P.ExifUserComment);
  }
  // TIFF directories start on an even offset. The padding must come before the offset is read, or
  // the page would point at the pad byte.
  if (!FSink.PadToEven()) return;
  const uint32_t ExifOffset = FSink.Offset();
  // The Exif directory links to no other. The page gets its pointer only when the directory was
  // written, so a failed write leaves no entry for it.
  if (Exif.WriteIfd(0)) Tags.Long(tagExifIfd, ExifOffset);
}

void TTiffPageWriter::WriteLayoutTags(TTagList& Tags) {
  const TPageCoding& C = FCoding;
  Tags.Long(tagImageWidth, uint32_t(FPixels->Width()));
  Tags.Long(tagImageLength, uint32_t(FPixels->Height()));
  if (IsBilevel(*FPixels) || C.Samples == 1) {
    Tags.Short(tagBitsPerSample, uint32_t(C.SampleBits));
  } else {
    // One 8 per sample; the array holds four, so Samples must not exceed 4 here.
    const std::array<uint16_t, 4> Eights{8, 8, 8, 8};
    Tags.Shorts(tagBitsPerSample, std::span(Eights.data(), size_t(C.Samples)));
  }
  Tags.Short(tagCompression, C.CompressionTag);
  Tags.Short(tagPhotometricInterpretation, uint32_t(C.Photometric));
  Tags.Ascii(tagDocumentName, FParams.TiffDocumentName);
  if (C.Ccitt) {
    // Fill order 1 puts the leftmost pixel in the highest bit of each byte.
    Tags.Short(tagFillOrder, 1);
    Tags.Short(tagPlanarConfiguration, 1);
    Tags.Short(tagCleanFaxData, 0);
  }
}

void TTiffPageWriter::WriteTrailingTags(TTagList& Tags) {
  const TPageCoding& C = FCoding;
  const TIOParams& P = FParams;
  Tags.Short(tagSamplesPerPixel, uint32_t(C.Samples));
  // A missing predictor tag means 1, no prediction, so only 2, horizontal differencing, needs
  // writing.
  if (C.Predictor == 2) Tags.Short(tagPredictor, 2);
  Tags.Ascii(tagPageName, P.TiffPageName);
  // Position 3 becomes 30000 / 10000. The product is formed in 64 bits because an int would
  // overflow above 214748.
  if (P.TiffXPos != 0) Tags.Rational(tagXPosition, uint32_t(int64_t(P.TiffXPos) * 10000), 10000);
  if (P.TiffYPos != 0) Tags.Rational(tagYPosition, uint32_t(int64_t(P.TiffYPos) * 10000), 10000);
  Tags.Long(tagT4Options, C.Ccitt == 3 ? T4Option2D : 0);
  if (C.CompressionTag == tcCcittFax3 || C.CompressionTag == tcCcittFax4)
    Tags.Long(tagT6Options, 0);
  Tags.ShortPair(tagPageNumber, uint32_t(P.TiffPageNumber), uint32_t(P.TiffPageCount));
  Tags.Long(tagNewSubfileType, 0);
  Tags.LongBlock(tagIptc, IptcBlock(P.IptcInfo));
  Tags.Bytes(tagImagingAnnotations, AnnotationBytes(P.ImagingAnnotations));
  if (C.Photometric == tpPalette) {
    // A TIFF colour map holds all reds, then all greens, then all blues. With 256 colours, entry 1
    // has its parts at 1, 257 and 513.
    std::vector<uint16_t> Map(size_t(3 * FPaletteCount));
    for (int I = 0; I < FPaletteCount; ++I) {
      // Map values are 16 bits wide; the 8-bit level goes into the high byte, so 255 becomes
      // 65280.
      Map[size_t(I)] = uint16_t(FPalette[size_t(I)].R * 256);
      Map[size_t(FPaletteCount + I)] = uint16_t(FPalette[size_t(I)].G * 256);
      Map[size_t(2 * FPaletteCount + I)] = uint16_t(FPalette[size_t(I)].B * 256);
    }
    Tags.Shorts(tagColorMap, Map);
  }
}

} // namespace vellora::tiffwriter
