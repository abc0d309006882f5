/*
 * Encodes a raster as a PNG through libpng in two stages: first a plan is settled, then its rows
 * are pushed through the library. WritePng picks the kind of file from BitsPerSample,
 * SamplesPerPixel and the usable mask, and PlanPalette may still turn a palette save into a grey
 * one. Emit puts a buffered stream behind the library, and WriteImage writes the header, the rows
 * that FileRow hands it and the end chunk. Library errors jump back to the setjmp in WriteImage,
 * so objects with destructors are kept in the frames of its callers.
 */
#include "imageio/BufferedStream.h"
#include "imageio/png/Png.h"
#include "imageio/png/PngLibrary.h"
#include "raster/Conversions.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace vellora {

using png::TPngIo;

namespace {

// Grey1 and Rgb rows go out as they lie in the raster; the other four kinds are built in the
// scratch row.
enum class TPngKind { Grey1, Palette, MaskedPalette, Grey, Rgb, Rgba };

// What is written and from which rows, as plain pointers: the library may
// longjmp over the frames that use it.
struct TWritePlan {
  TPngKind Kind = TPngKind::Rgb;
  int Depth = 8;
  const TRasterBitmap* Source = nullptr;
  const TAlphaMask* Mask = nullptr; // 8-bit, the image's size, not full
  // Needed by the palette kinds and by Grey. It points into WritePng's frame, so the quantizer has
  // to live until Emit returns.
  const TColorQuantizer* Quantizer = nullptr;
  png_color Palette[256]{};
  int PaletteCount = 0;
  bool HasBackground = false;
  // Which member counts depends on the kind: index for palettes, gray for the grey kinds, red,
  // green and blue for the rest.
  png_color_16 Background{};
  png_uint_32 PerMetreX = 0, PerMetreY = 0;
  int Filter = -1; // the library's choice
  int Compression = 5;
  bool Interlaced = false;
  uint8_t* Scratch = nullptr; // one row as the file takes it
  const TProgressRec* Progress = nullptr;
};

// An exception must not travel through the library's C frames, so it is caught here and turned
// into a library error. png_error does not return; it is called after the try block has been left,
// and Short is set first so that Reason can tell a failed write from the library's own errors.
void WriteData(png_structp Png, png_bytep Data, size_t Count) {
  TPngIo& Io = png::IoOf(Png);
  bool Written = false;
  try {
    Written = Io.Stream->WriteAll(Data, Count);
  } catch (...) {
    Written = false;
  }
  if (!Written) {
    Io.Short = true;
    png_error(Png, "short write");
  }
}

// Does nothing because Emit flushes the buffered stream itself. It still has to be passed: given a
// null flush function, libpng may fall back to one that treats the io pointer as a C FILE.
void FlushData(png_structp) {}

int ColourType(TPngKind Kind) {
  switch (Kind) {
  case TPngKind::Grey1:
  case TPngKind::Grey:
    return PNG_COLOR_TYPE_GRAY;
  case TPngKind::Palette:
  case TPngKind::MaskedPalette:
    return PNG_COLOR_TYPE_PALETTE;
  case TPngKind::Rgb:
    return PNG_COLOR_TYPE_RGB;
  case TPngKind::Rgba:
    return PNG_COLOR_TYPE_RGB_ALPHA;
  }
  return PNG_COLOR_TYPE_RGB;
}

// The file's row Y in Plan.Scratch, or the source row itself when it is one.
const uint8_t* FileRow(const TWritePlan& Plan, int Y) {
  const uint8_t* Row = Plan.Source->Scanline(Y);
  const size_t Width = size_t(Plan.Source->Width());
  uint8_t* Out = Plan.Scratch;
  switch (Plan.Kind) {
  case TPngKind::Grey1:
  case TPngKind::Rgb:
    return Row;
  case TPngKind::Palette:
    Plan.Quantizer->MapRow(Row, Width, Out);
    return Out;
  case TPngKind::MaskedPalette: {
    const uint8_t* Alpha = Plan.Mask->Row(Y);
    Plan.Quantizer->MapRow(Row, Width, Out);
    // Index 0 is the transparent entry, so the quantizer's indices move up by one: an opaque pixel
    // mapped to 4 is written as 5. Alpha is all or nothing here, and a pixel with alpha 254
    // already becomes fully transparent.
    for (size_t X = 0; X < Width; ++X) Out[X] = Alpha[X] != 255 ? 0 : uint8_t(Out[X] + 1);
    return Out;
  }
  case TPngKind::Grey:
    Plan.Quantizer->MapRow(Row, Width, Out);
    // Widens the row in place, from the right so that no level is overwritten before it is read.
    // Doubling the byte multiplies by 257: 0x80 becomes 0x8080, and 255 becomes 65535. With both
    // bytes equal, byte order does not matter.
    if (Plan.Depth == 16)
      for (size_t X = Width; X-- > 0;) Out[2 * X] = Out[2 * X + 1] = Out[X];
    return Out;
  case TPngKind::Rgba: {
    const uint8_t* Alpha = Plan.Mask->Row(Y);
    for (size_t X = 0; X < Width; ++X) {
      Out[4 * X] = Row[3 * X];
      Out[4 * X + 1] = Row[3 * X + 1];
      Out[4 * X + 2] = Row[3 * X + 2];
      Out[4 * X + 3] = Alpha[X];
    }
    return Out;
  }
  }
  return Row;
}

void SetHeader(png_structp Png, png_infop Info, const TWritePlan& Plan) {
  png_set_IHDR(Png, Info, png_uint_32(Plan.Source->Width()), png_uint_32(Plan.Source->Height()),
               Plan.Depth, ColourType(Plan.Kind),
               Plan.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (Plan.PaletteCount) png_set_PLTE(Png, Info, Plan.Palette, Plan.PaletteCount);
  if (Plan.Kind == TPngKind::MaskedPalette) {
    // One alpha value covers entry 0; palette entries beyond the tRNS chunk count as opaque.
    const png_byte Transparent = 0;
    png_set_tRNS(Png, Info, &Transparent, 1, nullptr);
  }
  // A resolution of 0 means unknown, and the chunk holds both axes, so it is left out unless both
  // are known.
  if (Plan.PerMetreX && Plan.PerMetreY)
    png_set_pHYs(Png, Info, Plan.PerMetreX, Plan.PerMetreY, PNG_RESOLUTION_METER);
  if (Plan.HasBackground) png_set_bKGD(Png, Info, &Plan.Background);
  if (Plan.Filter >= 0) png_set_filter(Png, PNG_FILTER_TYPE_BASE, Plan.Filter);
  png_set_compression_level(Png, Plan.Compression);
}

// The whole file; false when the library failed.
bool WriteImage(png_structp Png, png_infop Info, const TWritePlan* Plan) {
  // Errors raised by any library call below, or by WriteData under it, land here a second time and
  // give false.
  if (setjmp(png_jmpbuf(Png))) return false;
  SetHeader(Png, Info, *Plan);
  png_write_info(Png, Info);
  // Raster rows hold blue first while PNG wants red first. Rgba scratch rows keep the raster's
  // order, so they need the same swap.
  if (Plan->Kind == TPngKind::Rgb || Plan->Kind == TPngKind::Rgba) png_set_bgr(Png);
  // MapRow leaves one index per byte; the library packs them to 2 or 4 bits. Grey1 rows are packed
  // already and must not go through this. The call follows png_write_info, by which time the
  // library knows the file's depth.
  if (Plan->Kind == TPngKind::Palette && Plan->Depth < 8) png_set_packing(Png);
  const int Passes = png_set_interlace_handling(Png), Height = Plan->Source->Height();
  // With interlacing the library wants every full row in each of the 7 passes and picks out the
  // pixels itself, so FileRow builds each row again per pass.
  for (int Pass = 0; Pass < Passes; ++Pass)
    for (int Y = 0; Y < Height; ++Y) {
      png_write_row(Png, FileRow(*Plan, Y));
      // A requested stop counts as success here and leaves before png_write_end, so no end chunk
      // is written.
      if (!Plan->Progress->Report(double(Pass) * Height + Y + 1)) return true;
    }
  png_write_end(Png, nullptr);
  return true;
}

// Owns the library's structures for one write.
class TPngWriter {
public:
  // If either structure cannot be created FInfo stays null, so testing Info() is enough for the
  // caller.
  explicit TPngWriter(TPngIo& Io) {
    FPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, &Io, png::ErrorExit, png::IgnoreWarning);
    if (FPng) FInfo = png_create_info_struct(FPng);
    if (FInfo) png_set_write_fn(FPng, &Io, WriteData, FlushData);
  }
  ~TPngWriter() { png_destroy_write_struct(&FPng, FInfo ? &FInfo : nullptr); }
  TPngWriter(const TPngWriter&) = delete;
  TPngWriter& operator=(const TPngWriter&) = delete;

  png_structp Png() const { return FPng; }
  png_infop Info() const { return FInfo; }

private:
  png_structp FPng = nullptr;
  png_infop FInfo = nullptr;
};

// Null means the image is saved as opaque: a mask that is full, not 8-bit or of another size is
// ignored.
const TAlphaMask* TransparencyOf(const TAlphaMask* Mask, const TRasterBitmap& Bitmap) {
  const bool Usable = Mask && Mask->Bits() == 8 && !Mask->Full() &&
                      Mask->Width() == Bitmap.Width() && Mask->Height() == Bitmap.Height();
  return Usable ? Mask : nullptr;
}

png_uint_32 PerMetre(int Dpi) {
  // Dots per inch to dots per metre, rounded: 96 gives 3780. Zero or less gives 0, which SetHeader
  // takes as unknown.
  return Dpi > 0 ? png_uint_32(std::min(std::lround(Dpi * 100.0 / 2.54), long(INT32_MAX))) : 0;
}

uint16_t GreyAt(TBgr C, int Depth) {
  const unsigned Grey = unsigned(L8(C.R, C.G, C.B));
  // Brings the 8-bit level to the file's depth: 200 becomes 51400 at 16 bits and 1 at 1 bit, where
  // levels from 128 up are white.
  return uint16_t(Depth == 16 ? Grey * 257 : Depth == 1 ? Grey >> 7 : Grey);
}

// Plan.Depth must be final before this call, since the level is scaled to it.
void SetGreyBackground(TWritePlan& Plan, TBgr C) {
  Plan.HasBackground = true;
  Plan.Background.gray = GreyAt(C, Plan.Depth);
}

// Palette depth of a one-sample save: 2 and 4 as asked, 8 otherwise.
int PaletteDepth(int BitsPerSample) {
  return BitsPerSample == 2 || BitsPerSample == 4 ? BitsPerSample : 8;
}

// Entries, index of the background and, when the quantizer finds a grey
// page, the grey kind instead.
void PlanPalette(TWritePlan& Plan, const TColorQuantizer& Quantizer, const std::vector<TBgr>& Map,
                 const TIOParams& Params) {
  const TBgr& Back = Params.PngBackground;
  if (Plan.Kind == TPngKind::MaskedPalette) {
    Plan.Palette[0] = {Back.R, Back.G, Back.B};
    // Entries are shifted by one to match the indices FileRow writes. WritePng asks for at most
    // 255 colours here, so the last one lands in entry 255 of the array.
    for (size_t I = 0; I < Map.size(); ++I) Plan.Palette[I + 1] = {Map[I].R, Map[I].G, Map[I].B};
    Plan.PaletteCount = int(Map.size()) + 1;
    Plan.HasBackground = true;
    Plan.Background.index = 0;
    return;
  }
  // Decided before any entry is stored: PaletteCount stays 0, and SetHeader then writes no palette
  // for the grey kind.
  if (Quantizer.GrayOnly()) {
    Plan.Kind = TPngKind::Grey;
    Plan.Depth = Params.BitsPerSample == 16 ? 16 : 8;
    return SetGreyBackground(Plan, Back);
  }
  for (size_t I = 0; I < Map.size(); ++I) Plan.Palette[I] = {Map[I].R, Map[I].G, Map[I].B};
  Plan.PaletteCount = int(Map.size());
  const int Index = Quantizer.ColorIndex(Back);
  // An index outside the palette would be invalid in the file, so the background chunk is dropped
  // in that case.
  Plan.HasBackground = Index < Plan.PaletteCount;
  Plan.Background.index = png_byte(Index);
}

void PlanCommon(TWritePlan& Plan, const TIOParams& Params, const TProgressRec& Progress) {
  Plan.PerMetreX = PerMetre(Params.DpiX());
  Plan.PerMetreY = PerMetre(Params.DpiY());
  Plan.Filter = Params.PngFilter == 0   ? PNG_FILTER_NONE
                : Params.PngFilter == 1 ? PNG_FILTER_SUB
                : Params.PngFilter == 2 ? PNG_FILTER_PAETH
                                        : -1;
  Plan.Compression = std::clamp(Params.PngCompression, 0, 9);
  Plan.Interlaced = Params.PngInterlaced;
  Plan.Progress = &Progress;
}

std::string Reason(const TPngIo& Io) {
  if (Io.Short) return "PNG: the file could not be written in full";
  return std::string("PNG: Error on creating PNG (") + Io.Message + ")";
}

// Runs the library over a finished plan.
void Emit(TStream& Stream, TWritePlan& Plan, std::vector<uint8_t>& Scratch,
          TProgressRec& Progress) {
  Plan.Scratch = Scratch.data();
  TBufferedStream Out(Stream);
  TPngIo Io;
  Io.Stream = &Out;
  TPngWriter Writer(Io);
  if (!Writer.Info()) return Progress.Fail("PNG: Error on creating PNG (no memory)");
  // Progress counts rows over all passes, so the 7 here must agree with the passes WriteImage gets
  // from the library.
  Progress.PerUnit = 100.0 / (double(Plan.Source->Height()) * (Plan.Interlaced ? 7 : 1));
  const bool Written = WriteImage(Writer.Png(), Writer.Info(), &Plan);
  // The last bytes may still sit in the buffer, so a full disk can show up as late as this. The
  // flush therefore comes before the result is judged, and its failure is reported as a short
  // write.
  if (!Out.Flush()) Io.Short = true;
  if (!Written || Io.Short) Progress.Fail(Reason(Io));
}

} // namespace

void WritePng(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, const TAlphaMask* Mask,
              TProgressRec& Progress) {
  if (!Bitmap.HasPixels() || Bitmap.Width() < 1 || Bitmap.Height() < 1)
    return Progress.Fail("PNG: there is no image to write");
  TWritePlan Plan;
  PlanCommon(Plan, Params, Progress);
  Plan.Mask = TransparencyOf(Mask, Bitmap);
  const size_t Width = size_t(Bitmap.Width());
  // Plan.Source may refer to the raster held here, so it has to outlive Emit.
  std::unique_ptr<TRasterBitmap> Copy;
  // Sized for the widest row, Rgba with 4 bytes per pixel; 16-bit grey takes 2 and palette rows 1.
  std::vector<uint8_t> Scratch(Width * 4);

  // Two-colour saves return before the mask is looked at, so transparency is not stored in them.
  if (Params.BitsPerSample == 1 && Params.SamplesPerPixel == 1) {
    TBgr Dark, Light;
    Plan.Kind = TPngKind::Grey1;
    Plan.Depth = 1;
    Plan.Source = &TwoColourRaster(Bitmap, Dark, Light, Copy);
    SetGreyBackground(Plan, Params.PngBackground);
    return Emit(Stream, Plan, Scratch, Progress);
  }
  Plan.Source = &InPixelFormat(Bitmap, pf24bgr, Copy);
  if (Params.SamplesPerPixel != 1) {
    Plan.Kind = Plan.Mask ? TPngKind::Rgba : TPngKind::Rgb;
    const TBgr& Back = Params.PngBackground;
    Plan.HasBackground = true;
    Plan.Background = {0, Back.R, Back.G, Back.B, 0};
    return Emit(Stream, Plan, Scratch, Progress);
  }
  // A transparent index needs a free entry: one colour fewer than the depth holds.
  Plan.Kind = Plan.Mask ? TPngKind::MaskedPalette : TPngKind::Palette;
  Plan.Depth = Plan.Mask ? 8 : PaletteDepth(Params.BitsPerSample);
  // Without a mask the palette fills the depth: 4 bits give 16 colours. With one the file is 8
  // bits deep whatever was asked: 4 bits give 16 colours plus the transparent entry, 8 bits give
  // 255 plus it.
  const int Colours =
      Plan.Mask ? std::min(1 << std::clamp(Params.BitsPerSample, 1, 8), 255) : 1 << Plan.Depth;
  std::vector<TBgr> Map(static_cast<size_t>(Colours));
  const TColorQuantizer Quantizer(*Plan.Source, Map.data(), Colours);
  Plan.Quantizer = &Quantizer;
  PlanPalette(Plan, Quantizer, Map, Params);
  Emit(Stream, Plan, Scratch, Progress);
}

} // namespace vellora
