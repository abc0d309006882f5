/*
 * Encodes a bitmap as a JPEG through libjpeg, row by row. WriteJpeg brings the pixels to 24-bit
 * BGR, creates the compressor and hands over to Encode, which attaches the output, starts the
 * file, feeds the rows and finishes. Library calls that may fail run inside JpegGuard, which
 * reports a failure as false; the reason is then read from the shared TJpegWrite block. Objects
 * with destructors are kept outside the guarded lambdas, because a jump out of the library would
 * skip their cleanup.
 */
#include "imageio/jpeg/Jpeg.h"
#include "imageio/jpeg/JpegGlue.h"
#include "raster/Conversions.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vellora {

namespace {

constexpr uint8_t Adobe = JPEG_APP0 + 14; // the library writes its own

// Everything the library keeps for one write, in one trivially destructible
// block that may be left by a jump at any moment.
struct TJpegWrite {
  jpeg_compress_struct Info;
  TJpegError Error;
  TJpegDestination Destination;
};

// Owns the compressor outside the frames a jump crosses.
class TCompressor {
public:
  explicit TCompressor(TJpegWrite& Write) : FWrite(Write) {}
  ~TCompressor() { jpeg_destroy_compress(&FWrite.Info); }
  TCompressor(const TCompressor&) = delete;
  TCompressor& operator=(const TCompressor&) = delete;

private:
  TJpegWrite& FWrite;
};

std::string LibraryReason(const TJpegWrite& Write) {
  return std::string("JPEG: ") + Write.Error.Message;
}

// Codes without a case, 0 among them, give RGB.
J_COLOR_SPACE ColourSpace(uint8_t Photometric) {
  switch (Photometric) {
  case 1:
    return JCS_GRAYSCALE;
  case 2:
    return JCS_YCbCr;
  case 3:
    return JCS_CMYK;
  case 4:
    return JCS_YCCK;
  default:
    return JCS_RGB;
  }
}

// Both spaces take CMYK rows as input; for YCCK the library does the further conversion itself.
bool FromCmyk(J_COLOR_SPACE Space) {
  return Space == JCS_CMYK || Space == JCS_YCCK;
}

J_DCT_METHOD DctMethod(uint8_t Code) {
  return Code == 1 ? JDCT_IFAST : Code == 2 ? JDCT_FLOAT : JDCT_ISLOW;
}

// The order matters: jpeg_set_defaults needs the input colour space, and it resets what the later
// lines set. The progressive script comes last because it depends on the components that
// jpeg_set_colorspace lays down.
void SetParameters(jpeg_compress_struct& Info, const TRasterBitmap& Source,
                   const TIOParams& Params) {
  const J_COLOR_SPACE Space = ColourSpace(Params.JpegPhotometric);
  Info.image_width = JDIMENSION(Source.Width());
  Info.image_height = JDIMENSION(Source.Height());
  Info.input_components = FromCmyk(Space) ? 4 : 3;
  Info.in_color_space = FromCmyk(Space) ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_set_defaults(&Info);
  jpeg_set_colorspace(&Info, Space);
  Info.density_unit = 1;
  // A resolution of 0 falls back to the default, and the clamp keeps the value within the 16-bit
  // field: 70000 becomes 65535 instead of wrapping to 4464.
  Info.X_density = UINT16(std::clamp(Params.DpiX() ? Params.DpiX() : DefaultDpiX(), 0, 65535));
  Info.Y_density = UINT16(std::clamp(Params.DpiY() ? Params.DpiY() : DefaultDpiY(), 0, 65535));
  Info.dct_method = DctMethod(Params.JpegDctMethod);
  Info.optimize_coding = Params.JpegOptimalHuffman;
  Info.smoothing_factor = std::clamp(Params.JpegSmooth, 0, 100);
  jpeg_set_quality(&Info, Params.JpegQuality, TRUE);
  if (Params.JpegProgressive) jpeg_simple_progression(&Info);
}

void WriteMarkers(jpeg_compress_struct& Info, const TIOParams& Params) {
  for (const TJpegMarker& M : Params.JpegMarkers)
    if (M.Marker != Adobe)
      jpeg_write_marker(&Info, M.Marker, M.Data.data(), unsigned(M.Data.size()));
}

bool Start(TJpegWrite& Write, const TRasterBitmap& Source, const TIOParams& Params) {
  return JpegGuard(Write.Error, [&] {
    SetParameters(Write.Info, Source, Params);
    jpeg_start_compress(&Write.Info, TRUE);
    // Markers are accepted only between the start of compression and the first row.
    WriteMarkers(Write.Info, Params);
  });
}

void WriteRows(TJpegWrite& Write, const TRasterBitmap& Source, TProgressRec& Progress) {
  const int Width = Source.Width(), Height = Source.Height();
  const bool Cmyk = Write.Info.in_color_space == JCS_CMYK;
  // Allocated outside the guard so that a jump cannot skip its release; it stays empty unless rows
  // go in as CMYK, at four bytes a pixel.
  std::vector<JSAMPLE> Scratch(Cmyk ? size_t(Width) * 4 : 0);
  // WriteJpeg has already refused a height of 0. With 200 rows each one counts for 0.5.
  Progress.PerUnit = 100.0 / Height;
  for (int Y = 0; Y < Height; ++Y) {
    // The library only reads the row it is given.
    auto* Row = const_cast<JSAMPLE*>(Source.Scanline(Y));
    if (Cmyk) ColorConvertHook(Row, ckBgr, Scratch.data(), Width, ckCmyk);
    JSAMPROW Given = Cmyk ? Scratch.data() : Row;
    if (!JpegGuard(Write.Error, [&] { jpeg_write_scanlines(&Write.Info, &Given, 1); }))
      return Progress.Fail(LibraryReason(Write));
    // A short write is a flag, not a library error, so it needs its own test after each row.
    if (Write.Destination.ShortWrite)
      return Progress.Fail("JPEG: the file could not be written in full");
    if (!Progress.Report(Y + 1)) return;
  }
}

void Encode(TJpegWrite& Write, TStream& Stream, const TRasterBitmap& Source,
            const TIOParams& Params, TProgressRec& Progress) {
  std::vector<JOCTET> Buffer(JpegBlockSize);
  AttachJpegDestination(&Write.Info, Write.Destination, Stream, Buffer.data());
  if (!Start(Write, Source, Params)) return Progress.Fail(LibraryReason(Write));
  WriteRows(Write, Source, Progress);
  // An abort leaves the file unfinished; the compressor is still released by its owner in
  // WriteJpeg.
  if (Progress.Aborted()) return;
  if (!JpegGuard(Write.Error, [&] { jpeg_finish_compress(&Write.Info); }))
    return Progress.Fail(LibraryReason(Write));
  // Finishing flushes the last buffer, and with optimised or progressive coding it writes most of
  // the data, so the flag is tested once more.
  if (Write.Destination.ShortWrite) Progress.Fail("JPEG: the file could not be written in full");
}

} // namespace

void WriteJpeg(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
  if (Bitmap.Width() <= 0 || Bitmap.Height() <= 0)
    return Progress.Fail("JPEG: an empty image cannot be written");
  std::unique_ptr<TRasterBitmap> Copy;
  const TRasterBitmap& Source = InPixelFormat(Bitmap, pf24bgr, Copy);
  auto Write = std::make_unique<TJpegWrite>();
  // The error manager must be in place before the create call, which can already report an error.
  Write->Info.err = JpegErrorManager(Write->Error);
  if (!JpegGuard(Write->Error, [&] { jpeg_create_compress(&Write->Info); }))
    return Progress.Fail(LibraryReason(*Write));
  // Declared after Write, so it is destroyed first, while the block it refers to still exists.
  TCompressor Owner(*Write);
  Encode(*Write, Stream, Source, Params, Progress);
}

} // namespace vellora
