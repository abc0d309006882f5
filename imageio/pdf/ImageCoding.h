#pragma once
// A page's image as the page description formats hold it (PDF image
// XObjects, PostScript image dictionaries): the samples of one colour space,
// coded by one filter, with the names both formats spell alike.

#include "imageio/IOParams.h"
#include "imageio/Progress.h"
#include "raster/RasterBitmap.h"

#include <optional>
#include <string>
#include <vector>

namespace vellora {

// What the pixels are, as the reader reported them: readers deliver pf1bw or
// pf24bgr, so grey and palette pages are told by BitsPerSample,
// SamplesPerPixel and ColorMap, not by looking at the pixels.
enum class TImageKind { Bilevel, Grey, Palette, Colour };

// The values of PdfCompression and PsCompression:
//   0 none: the samples as they are;
//   1 run-length (RunLengthDecode) for every image;
//   2 lossless: CCITT Group 4 for bilevel images, for the others Flate with
//     PNG row predictors in PDF and LZW in PostScript;
//   3 JPEG (DCTDecode at JpegQuality) for grey and colour images, Group 4
//     for bilevel ones, the lossless coding for palette ones.
// Any other value is refused.
enum TImageCompression { icNone = 0, icRunLength = 1, icLossless = 2, icJpeg = 3 };

// The lossless filter a format has for images that are not bilevel.
enum class TLosslessFilter { Flate, Lzw };

struct TCodedImage {
  int Width = 0, Height = 0;
  int BitsPerComponent = 8;  // 0: the data say (JPEG 2000)
  std::string ColourSpace{}; // "/DeviceGray", "[/Indexed /DeviceRGB 3 <...>]"; empty: the data say
  std::string Decode{};      // "[0 1]"; empty with ColourSpace
  std::string Filter{};      // "FlateDecode", "CCITTFaxDecode", ...; empty: none
  std::string DecodeParms{}; // "<< /K -1 ... >>" or empty
  std::vector<uint8_t> Data{};
};

TImageKind ImageKindOf(TRasterBitmap& Bitmap, const TIOParams& Params);

// Whether the page has an alpha channel that is not opaque everywhere.
bool IsTransparent(TRasterBitmap& Bitmap);

// Codes Bitmap (pf1bw or pf24bgr; an alpha channel is composed over white) as
// Compression says; nothing, and the reason through Progress, when it cannot.
std::optional<TCodedImage> CodeImage(TRasterBitmap& Bitmap, const TIOParams& Params,
                                     int Compression, TLosslessFilter Lossless,
                                     TProgressRec& Progress);

// A number as both formats write it: no exponent, at most four decimals.
std::string PageNumber(double Value);

// Where the image goes on the paper, in points.
struct TImagePlace {
  double X = 0, Y = 0, Width = 0, Height = 0;
};

struct TImageOnPaper {
  TCodedImage Image;
  TImagePlace Place;
};

// Bitmap coded as CodeImage does and placed on a paper of PaperWidth x
// PaperHeight points: as large as fits with the shape its resolution gives
// (square pixels when it is not known), centred. Nothing, and the reason
// through Progress (naming Format), when the paper holds no image or the
// image cannot be coded.
std::optional<TImageOnPaper> CodeImageOnPaper(const std::string& Format, double PaperWidth,
                                              double PaperHeight, TRasterBitmap& Bitmap,
                                              const TIOParams& Params, int Compression,
                                              TLosslessFilter Lossless, TProgressRec& Progress);

} // namespace vellora
