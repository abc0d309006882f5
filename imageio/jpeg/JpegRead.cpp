#include "imageio/Sniff.h"
#include "imageio/jpeg/Jpeg.h"
#include "imageio/jpeg/JpegGlue.h"
#include "raster/Conversions.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vellora {

namespace {

// A header of a few bytes may announce 65535 x 65535 pixels, and the library
// fills whatever the data do not reach with grey, so the size needs a bound.
// Every scan that codes a block spends at least one bit on it (a Huffman code
// is never shorter), and a block of the most finely sampled component covers
// 64 pixels: the bytes available can code at most 512 pixels each. Beyond
// that only missing data could fill the image. Images up to FreePixels are
// read whatever their length, so that a cut-off photo still shows its top.
constexpr int64_t PixelsPerByte = 512;
constexpr int64_t FreePixels = int64_t(1) << 22;
// Each scan of a progressive file passes over every block again: encoders
// write about ten, so more than this is a file built to take our time.
constexpr int MaxScans = 500;
// Library memory beyond the coefficients a progressive file keeps per pixel.
constexpr long LibrarySlack = 16l << 20;

// Everything the library keeps for one read, in one trivially destructible
// block that may be left by a jump at any moment.
struct TJpegRead {
  jpeg_decompress_struct Info;
  TJpegError Error;
  jpeg_progress_mgr Monitor;
  TJpegSource Source;
};

// Owns the decompressor outside the frames a jump crosses.
class TDecompressor {
public:
  explicit TDecompressor(TJpegRead& Read) : FRead(Read) {}
  ~TDecompressor() { jpeg_destroy_decompress(&FRead.Info); }
  TDecompressor(const TDecompressor&) = delete;
  TDecompressor& operator=(const TDecompressor&) = delete;

private:
  TJpegRead& FRead;
};

void StopEndlessScans(j_common_ptr Info) {
  auto* Decompress = reinterpret_cast<j_decompress_ptr>(Info);
  if (Decompress->is_decompressor && Decompress->input_scan_number > MaxScans) {
    std::strcpy(reinterpret_cast<TJpegError*>(Info->err)->Message,
                "more than 500 scans in the file");
    std::longjmp(reinterpret_cast<TJpegError*>(Info->err)->Jump, 1);
  }
}

std::string LibraryReason(const TJpegRead& Read) {
  return std::string("JPEG: ") + Read.Error.Message;
}

void StoreColourSpace(J_COLOR_SPACE Space, TIOParams& Params) {
  struct TKind {
    J_COLOR_SPACE Space;
    uint8_t Photometric, Samples;
  };
  static constexpr TKind Kinds[] = {{JCS_GRAYSCALE, 1, 1},
                                    {JCS_RGB, 0, 3},
                                    {JCS_YCbCr, 2, 3},
                                    {JCS_CMYK, 3, 4},
                                    {JCS_YCCK, 4, 4}};
  for (const TKind& Kind : Kinds)
    if (Kind.Space == Space) {
      Params.JpegPhotometric = Kind.Photometric;
      Params.SamplesPerPixel = Kind.Samples;
    }
}

J_DCT_METHOD DctMethod(uint8_t Code) {
  return Code == 1 ? JDCT_IFAST : Code == 2 ? JDCT_FLOAT : JDCT_ISLOW;
}

unsigned ScaleDenominator(const jpeg_decompress_struct& Info, const TIOParams& Params) {
  if (Params.JpegScale >= 1 && Params.JpegScale <= 4) return 1u << (Params.JpegScale - 1);
  if (Params.JpegScale != 0 || Params.Width <= 0 || Params.Height <= 0) return 1;
  for (unsigned Shift = 3; Shift > 0; --Shift)
    if ((Info.image_width >> Shift) >= unsigned(Params.Width) &&
        (Info.image_height >> Shift) >= unsigned(Params.Height))
      return 1u << Shift;
  return 1;
}

void StoreResolution(const jpeg_decompress_struct& Info, TIOParams& Params) {
  if (Info.density_unit == 2) {
    Params.SetDpiX(Info.X_density * 2.54);
    Params.SetDpiY(Info.Y_density * 2.54);
  } else {
    Params.SetDpiX(int(Info.X_density));
    Params.SetDpiY(int(Info.Y_density));
  }
}

void StoreMarkers(const jpeg_decompress_struct& Info, TIOParams& Params) {
  Params.JpegMarkers.clear();
  for (jpeg_saved_marker_ptr M = Info.marker_list; M; M = M->next) {
    if (M == Info.marker_list && M->marker == JPEG_APP0) continue;
    Params.JpegMarkers.push_back({uint8_t(M->marker), {M->data, M->data + M->data_length}});
  }
}

// How the library's samples become buffer rows.
enum class TRowRoad { Direct, Cmyk, Unknown };

// The output the library gives for the file's colour space; Unknown when the
// components fit none this reader can show.
TRowRoad ChooseOutput(jpeg_decompress_struct& Info, bool DataIsRgb) {
  if (DataIsRgb) {
    // Same space in and out: the components pass through as they were coded.
    Info.jpeg_color_space = JCS_YCbCr;
    Info.out_color_space = JCS_YCbCr;
    return TRowRoad::Direct;
  }
  switch (Info.jpeg_color_space) {
  case JCS_GRAYSCALE:
  case JCS_RGB:
  case JCS_YCbCr:
    Info.out_color_space = JCS_EXT_BGR;
    return TRowRoad::Direct;
  case JCS_CMYK:
  case JCS_YCCK:
    Info.out_color_space = JCS_CMYK;
    return TRowRoad::Cmyk;
  default:
    return TRowRoad::Unknown;
  }
}

// The stream's bytes from Start that the JPEG may take.
int64_t BytesFrom(TStream& Stream, int64_t Origin, int64_t Start, int64_t Budget) {
  const int64_t Rest = std::max<int64_t>(Stream.Size() - Start, 0);
  return Budget > 0 ? std::clamp<int64_t>(Budget - (Start - Origin), 0, Rest) : Rest;
}

bool SizeJustified(const jpeg_decompress_struct& Info, int64_t Bytes) {
  const int64_t Pixels = int64_t(Info.image_width) * Info.image_height;
  return Pixels <= std::max(FreePixels, Bytes * PixelsPerByte);
}

long CoefficientBytes(const jpeg_decompress_struct& Info) {
  // Padding to whole MCUs adds at most 32 pixels per side.
  return 2l * (long(Info.image_width) + 32) * (long(Info.image_height) + 32) * Info.num_components +
         LibrarySlack;
}

bool ReadTables(TJpegRead& Read, TStream& Tables, std::vector<JOCTET>& Buffer) {
  AttachJpegSource(&Read.Info, Read.Source, Tables,
                   std::max<int64_t>(Tables.Size() - Tables.Position(), 0), Buffer.data());
  return JpegGuard(Read.Error, [&] { jpeg_read_header(&Read.Info, FALSE); });
}

bool ReadHeader(TJpegRead& Read) {
  return JpegGuard(Read.Error, [&] {
    jpeg_save_markers(&Read.Info, JPEG_COM, 0xFFFF);
    for (int M = 0; M < 16; ++M) jpeg_save_markers(&Read.Info, JPEG_APP0 + M, 0xFFFF);
    jpeg_read_header(&Read.Info, TRUE);
  });
}

void StoreHeader(jpeg_decompress_struct& Info, TIOParams& Params) {
  Params.BitsPerSample = 8;
  StoreColourSpace(Info.jpeg_color_space, Params);
  Info.dct_method = DctMethod(Params.JpegDctMethod);
  StoreResolution(Info, Params);
  Params.FreeColorMap();
  Params.JpegProgressive = Info.progressive_mode;
  Params.JpegOriginalWidth = int32_t(Info.image_width);
  Params.JpegOriginalHeight = int32_t(Info.image_height);
}

// Reads every row into Bitmap (already allocated at the output size).
void ReadRows(TJpegRead& Read, TRowRoad Road, TRasterBitmap& Bitmap, TProgressRec& Progress) {
  const int Width = Bitmap.Width(), Height = Bitmap.Height();
  std::vector<JSAMPLE> Scratch(Road == TRowRoad::Cmyk ? size_t(Width) * 4 : 0);
  Progress.PerUnit = 100.0 / Height;
  for (int Y = 0; Y < Height; ++Y) {
    uint8_t* Row = Bitmap.Scanline(Y);
    JSAMPROW Target = Road == TRowRoad::Cmyk ? Scratch.data() : Row;
    JDIMENSION Got = 0;
    if (!JpegGuard(Read.Error, [&] { Got = jpeg_read_scanlines(&Read.Info, &Target, 1); }))
      return Progress.Fail(LibraryReason(Read));
    if (Got != 1)
      return Progress.Fail("JPEG: the data end after " + std::to_string(Y) + " of " +
                           std::to_string(Height) + " rows");
    if (Road == TRowRoad::Cmyk) ColorConvertHook(Scratch.data(), ckCmyk, Row, Width, ckBgr);
    if (!Progress.Report(Y + 1)) return;
  }
}

void StoreWarnings(const TJpegRead& Read, TIOParams& Params) {
  if (Read.Error.Pub.num_warnings == 0) return;
  Params.JpegWarningCount = int32_t(Read.Error.Pub.num_warnings);
  Params.JpegWarningCode = Read.Error.LastWarning;
}

// The read once the decompressor exists.
void Decode(TJpegRead& Read, TStream* Tables, TStream& Stream, int64_t Bytes, TRasterBitmap& Bitmap,
            bool DataIsRgb, bool ParamsOnly, TProgressRec& Progress, TIOParams& Params) {
  std::vector<JOCTET> Buffer(JpegBlockSize);
  if (Tables && Tables != &Stream && !ReadTables(Read, *Tables, Buffer))
    return Progress.Fail(LibraryReason(Read));
  AttachJpegSource(&Read.Info, Read.Source, Stream, Bytes, Buffer.data());
  const bool HeaderRead = ReadHeader(Read);
  if (Read.Source.RanDry) return Progress.Fail("JPEG: the data end before they begin");
  if (!HeaderRead) return Progress.Fail(LibraryReason(Read));

  jpeg_decompress_struct& Info = Read.Info;
  StoreHeader(Info, Params);
  const TRowRoad Road = ChooseOutput(Info, DataIsRgb);
  Info.scale_num = 1;
  Info.scale_denom = ScaleDenominator(Info, Params);
  Params.JpegScaleDenominator = int32_t(Info.scale_denom);
  StoreMarkers(Info, Params);
  if (!JpegGuard(Read.Error, [&] { jpeg_calc_output_dimensions(&Info); }))
    return Progress.Fail(LibraryReason(Read));
  Params.Width = int32_t(Info.output_width);
  Params.Height = int32_t(Info.output_height);
  if (ParamsOnly) return;

  if (Road == TRowRoad::Unknown)
    return Progress.Fail("JPEG: " + std::to_string(Info.num_components) +
                         " components in no colour space this reader shows");
  if (!SizeJustified(Info, Bytes))
    return Progress.Fail("JPEG: " + std::to_string(Info.image_width) + " x " +
                         std::to_string(Info.image_height) + " pixels from " +
                         std::to_string(Bytes) + " bytes of data");
  if (!Bitmap.TryAllocate(int(Info.output_width), int(Info.output_height), pf24bgr))
    return Progress.Fail("JPEG: no memory for " + std::to_string(Info.output_width) + " x " +
                         std::to_string(Info.output_height) + " pixels");
  Info.mem->max_memory_to_use = CoefficientBytes(Info);
  if (!JpegGuard(Read.Error, [&] { jpeg_start_decompress(&Info); }))
    return Progress.Fail(LibraryReason(Read));
  ReadRows(Read, Road, Bitmap, Progress);
  if (!Progress.Aborted()) JpegGuard(Read.Error, [&] { jpeg_finish_decompress(&Info); });
}

} // namespace

int64_t FindJpegStart(TStream& Stream) {
  constexpr size_t Positions = 100;
  const int64_t Start = Stream.Position();
  const auto Head = PeekBytes(Stream, Positions + 2);
  for (size_t At = 0; At + 2 < Head.size() && At < Positions; ++At)
    if (Head[At] == 0xFF && Head[At + 1] == 0xD8 && Head[At + 2] == 0xFF)
      return Start + int64_t(At);
  return -1;
}

void ReadJpeg(TStream& Stream, TStream* Tables, TRasterBitmap& Bitmap, bool DataIsRgb,
              bool ParamsOnly, TProgressRec& Progress, TIOParams& Params, int64_t Budget) {
  Params.JpegWarningCount = 0;
  Params.JpegWarningCode = 0;
  const int64_t Origin = Stream.Position(), Start = FindJpegStart(Stream);
  if (Start < 0 || !Stream.Seek(Start))
    return Progress.Fail("JPEG: no start of image within the first 100 bytes");

  auto Read = std::make_unique<TJpegRead>();
  Read->Info.err = JpegErrorManager(Read->Error);
  if (!JpegGuard(Read->Error, [&] { jpeg_create_decompress(&Read->Info); }))
    return Progress.Fail(LibraryReason(*Read));
  TDecompressor Owner(*Read);
  Read->Monitor.progress_monitor = StopEndlessScans;
  Read->Info.progress = &Read->Monitor;
  Decode(*Read, Tables, Stream, BytesFrom(Stream, Origin, Start, Budget), Bitmap, DataIsRgb,
         ParamsOnly, Progress, Params);
  StoreWarnings(*Read, Params);
}

} // namespace vellora
