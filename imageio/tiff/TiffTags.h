/*
 * Gives names to the numbers a TIFF directory entry carries: tags, field types, and the code
 * values stored under a few of those tags. The enums are 16 bits wide, as the tag and type fields
 * of an entry are, so an enumerator goes into an entry unchanged. TiffTypeSize turns a field type
 * into bytes per value, which multiplied by an entry's count gives the length of its data.
 */
#pragma once
// Tag numbers, field types and code values of TIFF 6.0 (and the EXIF
// directory) shared by the TIFF reader and writer.

#include <cstdint>

namespace vellora {

// Field types of a directory entry.
enum TTiffType : uint16_t {
  ttByte = 1,
  ttAscii = 2,
  ttShort = 3,
  ttLong = 4,
  // Two LONGs, numerator first, hence eight bytes a value; ttSRational is the signed pair.
  ttRational = 5,
  ttSByte = 6,
  ttUndefined = 7,
  ttSShort = 8,
  ttSLong = 9,
  ttSRational = 10,
};

// Bytes of one value of a field type; 0 for types this system does not size.
inline int TiffTypeSize(uint16_t Type) {
  // Type comes in as a plain number, so any value may arrive. Type 12, a DOUBLE in TIFF 6.0, ends
  // in the default and gives 0, which a caller has to tell apart from a real size before computing
  // a length.
  switch (Type) {
  case ttByte:
  case ttAscii:
  case ttSByte:
  case ttUndefined:
    return 1;
  case ttShort:
  case ttSShort:
    return 2;
  case ttLong:
  case ttSLong:
    return 4;
  case ttRational:
  case ttSRational:
    return 8;
  default:
    return 0;
  }
}

// Kept in ascending order, the order in which a directory must list its entries.
enum TTiffTag : uint16_t {
  tagNewSubfileType = 254,
  tagImageWidth = 256,
  tagImageLength = 257,
  tagBitsPerSample = 258,
  tagCompression = 259,
  tagPhotometricInterpretation = 262,
  tagFillOrder = 266,
  tagDocumentName = 269,
  tagImageDescription = 270,
  tagMake = 271,
  tagModel = 272,
  tagStripOffsets = 273,
  tagOrientation = 274,
  tagSamplesPerPixel = 277,
  tagRowsPerStrip = 278,
  tagStripByteCounts = 279,
  tagXResolution = 282,
  tagYResolution = 283,
  tagPlanarConfiguration = 284,
  tagPageName = 285,
  tagXPosition = 286,
  tagYPosition = 287,
  tagT4Options = 292,
  tagT6Options = 293,
  tagResolutionUnit = 296,
  tagPageNumber = 297,
  tagSoftware = 305,
  tagDateTime = 306,
  tagPredictor = 317,
  tagWhitePoint = 318,
  tagPrimaryChromaticities = 319,
  tagColorMap = 320,
  tagTileWidth = 322,
  tagTileLength = 323,
  tagTileOffsets = 324,
  tagTileByteCounts = 325,
  tagExtraSamples = 338,
  tagJpegTables = 347,
  // Tags 512 to 521 describe the old JPEG form, tcOldJpeg; tcJpeg keeps shared tables under
  // tagJpegTables instead.
  tagJpegProc = 512,
  tagJpegInterchangeFormat = 513,
  tagJpegInterchangeFormatLength = 514,
  tagJpegRestartInterval = 515,
  tagJpegQTables = 519,
  tagJpegDcTables = 520,
  tagJpegAcTables = 521,
  tagYCbCrCoefficients = 529,
  tagYCbCrSubSampling = 530,
  tagYCbCrPositioning = 531,
  tagReferenceBlackWhite = 532,
  tagImagingAnnotations = 32932,
  tagCopyright = 33432,
  tagExposureTime = 33434,
  tagFNumber = 33437,
  tagIptc = 33723,
  // The value is the offset of a further directory, which holds the exposure and camera tags.
  tagExifIfd = 34665,
  tagExposureProgram = 34850,
  tagIsoSpeedRatings = 34855,
  tagExifVersion = 36864,
  tagDateTimeOriginal = 36867,
  tagDateTimeDigitized = 36868,
  tagCompressedBitsPerPixel = 37122,
  tagShutterSpeedValue = 37377,
  tagApertureValue = 37378,
  tagBrightnessValue = 37379,
  tagExposureBiasValue = 37380,
  tagMaxApertureValue = 37381,
  tagSubjectDistance = 37382,
  tagMeteringMode = 37383,
  tagLightSource = 37384,
  tagFlash = 37385,
  tagFocalLength = 37386,
  tagUserComment = 37510,
  tagSubsecTime = 37520,
  tagSubsecTimeOriginal = 37521,
  tagSubsecTimeDigitized = 37522,
  tagFlashpixVersion = 40960,
  tagColorSpace = 40961,
  tagPixelXDimension = 40962,
  tagPixelYDimension = 40963,
  tagRelatedSoundFile = 40964,
  tagFocalPlaneXResolution = 41486,
  tagFocalPlaneYResolution = 41487,
  tagFocalPlaneResolutionUnit = 41488,
  tagExposureIndex = 41493,
  tagSensingMethod = 41495,
  tagFileSource = 41728,
  tagSceneType = 41729,
};

// Values of the Compression tag.
enum TTiffCompressionCode : uint16_t {
  tcNone = 1,
  // The three CCITT codes stay adjacent, because the writer tests for them as a range.
  tcCcittRle = 2,
  tcCcittFax3 = 3,
  tcCcittFax4 = 4,
  tcLzw = 5,
  tcOldJpeg = 6,
  tcJpeg = 7,
  tcAdobeDeflate = 8,
  tcPackBits = 32773,
  tcDeflate = 32946,
};

// Values of the PhotometricInterpretation tag.
enum TTiffPhotometricCode : uint16_t {
  tpWhiteIsZero = 0,
  tpBlackIsZero = 1,
  tpRgb = 2,
  tpPalette = 3,
  tpMask = 4,
  tpSeparated = 5,
  tpYCbCr = 6,
  tpCieLab = 8,
};

// Bits of the T4Options tag.
inline constexpr uint32_t T4Option2D = 1;
// The options are separate bits and may be combined: 5 means two-dimensional coding with fill
// bits.
inline constexpr uint32_t T4OptionUncompressed = 2;
inline constexpr uint32_t T4OptionFillBits = 4;

} // namespace vellora
