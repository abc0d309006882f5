#pragma once
// Changes of pixel format and colour reduction: how a colour page becomes
// 1-bit for the engine, how palettes are built, and the turns of TIFF pages.

#include "raster/RasterBitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vellora {

// The luminance of a colour.
inline int L8(int R, int G, int B) {
  return (21 * R + 71 * G + 8 * B) / 100;
}

// One row of Source (as returned by its Scanline) as blue-green-red triples,
// each pixel read as GetPixelRGB reads it. Bgr holds 3 x Width bytes.
void RowToBgr(const TRasterBitmap& Source, const uint8_t* Row, uint8_t* Bgr);

// The 1-bit buffer of a page holding exactly two colours (bit 0 = Dark, the
// darker one) or nullptr for one colour or more than two.
std::unique_ptr<TRasterBitmap> ReduceToTwoColours(const TRasterBitmap& Source, TBgr& Dark,
                                                  TBgr& Light);

// Bitmap as it is when it already has Format, else a converted copy held in
// Copy: writers never change the caller's buffer.
const TRasterBitmap& InPixelFormat(const TRasterBitmap& Bitmap, TPixelFormat Format,
                                   std::unique_ptr<TRasterBitmap>& Copy);
// A 1-bit raster for a writer and its two colours (bit 0 = Dark): as it is
// when 1-bit (black, white), the page's own two when it has exactly two, else
// the threshold conversion (black, white).
const TRasterBitmap& TwoColourRaster(const TRasterBitmap& Bitmap, TBgr& Dark, TBgr& Light,
                                     std::unique_ptr<TRasterBitmap>& Copy);

// Builds a palette of up to ColourCount (1..256) entries for a pf24bgr source
// (other formats are read through a converted copy); entries beyond those it
// builds are left as they are.
class TColorQuantizer {
public:
  // Quality -1 chooses the sampling from the image size.
  TColorQuantizer(const TRasterBitmap& Source, TBgr* Palette, int ColourCount, int Quality = -1);
  ~TColorQuantizer();
  TColorQuantizer(const TColorQuantizer&) = delete;
  TColorQuantizer& operator=(const TColorQuantizer&) = delete;

  // Colour packed as R * 65536 + G * 256 + B. A colour missing from an exact
  // table gives 255, so the result is always a valid palette byte.
  int ColorIndex(uint32_t Rgb) const;
  int ColorIndex(TBgr C) const {
    return ColorIndex(uint32_t(C.R) << 16 | uint32_t(C.G) << 8 | C.B);
  }
  bool GrayOnly() const { return FGrayOnly; }
  // Palette indices of Width blue-green-red pixels; a run of one colour asks once.
  void MapRow(const uint8_t* Bgr, size_t Width, uint8_t* Indices) const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  bool FGrayOnly = false;
};

// Direction 0 mirrors left-right, 1 top-bottom (pf24bgr and pf1bw only).
void Flip(TRasterBitmap& Bitmap, int Direction);
// 90 counter-clockwise, -90 or 270 clockwise, 180 (pf24bgr and pf1bw only).
void Rotate(TRasterBitmap& Bitmap, int Angle);
// Rotate for a page of any pixel format: grey and palette pages are turned
// as colour, which shows and reads the same. Angle 0 leaves it as it is.
void RotatePage(TRasterBitmap& Bitmap, int Angle);
// Complements every byte of every row, padding included.
void InvertBits(TRasterBitmap& Bitmap);

// One pixel between blue-green-red bytes and the byte form of CIE L*a*b*.
void BgrToLab(const uint8_t* Bgr, uint8_t* Lab);
void LabToBgr(const uint8_t* Lab, uint8_t* Bgr);

// Converts Count pixels between colour kinds (0 BGR, 1 CMYK, 2 Lab).
enum TColorKind : int { ckBgr = 0, ckCmyk = 1, ckLab = 2 };
using TColorConvertHook = void (*)(const uint8_t* Source, int SourceKind, uint8_t* Dest, int Count,
                                   int DestKind);
void DefaultColorConvert(const uint8_t* Source, int SourceKind, uint8_t* Dest, int Count,
                         int DestKind);
extern TColorConvertHook ColorConvertHook;

} // namespace vellora
