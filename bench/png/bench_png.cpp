// A printed A4 page at 300 dpi as PNG, in colour and in 1 bit: our reader and
// writer against libpng alone on the same data (its simplified read into
// blue-green-red or grey rows, and a plain write with the same settings).

#include "bench/common/TextPage.h"
#include "imageio/png/Png.h"
#include "raster/Conversions.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <png.h>
#include <vector>

using namespace vellora;

namespace {

// Times ReadPng and WritePng beside the same work done through libpng calls. Page keeps a 1-bit
// page and a 24-bit copy converted from it, so both show the same picture. PageFile codes each
// with WritePng once, and both readers decode those same bytes. The Colour flag picks the page,
// the parameters and the file throughout.
const TRasterBitmap& Page(bool Colour) {
  static TRasterBitmap OneBit, Rgb;
  if (!OneBit.HasPixels()) {
    MakeTextPage(OneBit, 300);
    Rgb.Assign(OneBit);
    Rgb.ConvertPixelFormat(pf24bgr);
  }
  return Colour ? Rgb : OneBit;
}

// Colour gives 8 bits times 3 samples, a 24-bit pixel; otherwise 1 times 1, a bilevel one. These
// go to the writer; ReadOurs hands in default parameters.
TIOParams ParamsFor(bool Colour) {
  TIOParams Params;
  Params.BitsPerSample = Colour ? 8 : 1;
  Params.SamplesPerPixel = Colour ? 3 : 1;
  return Params;
}

const std::vector<uint8_t>& PageFile(bool Colour) {
  static TMemoryStream Files[2];
  // The flag is the index: false is slot 0, the 1-bit file, and true slot 1, the colour file. The
  // readers fetch theirs before the timed loop, so filling a slot is not measured.
  TMemoryStream& File = Files[Colour];
  if (File.Data().empty()) {
    TIOParams Params = ParamsFor(Colour);
    bool Aborted = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborted;
    WritePng(File, const_cast<TRasterBitmap&>(Page(Colour)), Params, nullptr, Progress);
  }
  return File.Data();
}

void ReadOurs(benchmark::State& State, bool Colour) {
  TMemoryStream Stream(PageFile(Colour));
  TRasterBitmap Bitmap;
  TIOParams Params;
  std::unique_ptr<TAlphaMask> Mask;
  bool Aborted = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  for (auto _ : State) {
    Stream.Seek(0);
    ReadPng(Stream, Bitmap, 0, Params, false, Mask, Progress, false);
    benchmark::DoNotOptimize(Bitmap.Scanline(0));
  }
  if (Aborted) State.SkipWithError("the read failed");
  State.counters["file_bytes"] = double(PageFile(Colour).size());
}

// The simplified read has no 1-bit output: the 1-bit page comes out as grey bytes.
void ReadLibrary(benchmark::State& State, bool Colour) {
  const auto& File = PageFile(Colour);
  std::vector<uint8_t> Pixels;
  for (auto _ : State) {
    // Begun anew in each pass: finishing a read frees libpng's state, and the next one needs a
    // zeroed structure with the version set.
    png_image Image{};
    Image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&Image, File.data(), File.size()))
      return State.SkipWithError("the library cannot open the file");
    // The format has to be chosen between the two calls. The first has filled in width and height,
    // and PNG_IMAGE_SIZE multiplies them by the format's channels: 3 bytes a pixel for BGR, 1 for
    // grey.
    Image.format = Colour ? PNG_FORMAT_BGR : PNG_FORMAT_GRAY;
    Pixels.resize(PNG_IMAGE_SIZE(Image));
    if (!png_image_finish_read(&Image, nullptr, Pixels.data(), 0, nullptr))
      return State.SkipWithError("the library cannot read the file");
    benchmark::DoNotOptimize(Pixels.data());
  }
}

void WriteOurs(benchmark::State& State, bool Colour) {
  TMemoryStream Stream;
  TIOParams Params = ParamsFor(Colour);
  bool Aborted = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  for (auto _ : State) {
    Stream.Clear();
    WritePng(Stream, const_cast<TRasterBitmap&>(Page(Colour)), Params, nullptr, Progress);
    benchmark::DoNotOptimize(Stream.Data().data());
  }
  if (Aborted) State.SkipWithError("the save failed");
}

// libpng calls this many times per file, and each call adds to the end of the vector given to
// png_set_write_fn. Whoever owns the vector empties it between files.
void Append(png_structp Png, png_bytep Data, size_t Count) {
  auto* Out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(Png));
  Out->insert(Out->end(), Data, Data + Count);
}

// Has nothing to do, but must be given: with a null here libpng would use its default flush, which
// takes the vector for a C FILE.
void Flush(png_structp) {}

// The writer's settings (no filter, level 5), straight from the page's rows.
void WriteLibraryOnce(const TRasterBitmap& Page, bool Colour, std::vector<uint8_t>& Out) {
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop Info = png_create_info_struct(Png);
  png_set_write_fn(Png, &Out, Append, Flush);
  png_set_IHDR(Png, Info, png_uint_32(Page.Width()), png_uint_32(Page.Height()), Colour ? 8 : 1,
               Colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(Png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(Png, 5);
  png_write_info(Png, Info);
  // PNG stores red first, while the page's 24-bit rows start with blue. libpng wants such row
  // changes requested after png_write_info and before the first row.
  if (Colour) png_set_bgr(Png);
  for (int Y = 0; Y < Page.Height(); ++Y) png_write_row(Png, Page.Scanline(Y));
  png_write_end(Png, nullptr);
  png_destroy_write_struct(&Png, &Info);
}

void WriteLibrary(benchmark::State& State, bool Colour) {
  std::vector<uint8_t> Out;
  for (auto _ : State) {
    // Clearing a vector keeps its capacity, so later passes do not pay for its growth again.
    Out.clear();
    WriteLibraryOnce(Page(Colour), Colour, Out);
    benchmark::DoNotOptimize(Out.data());
  }
}

} // namespace

// The second word only labels the result, as in ReadOurs/Rgb; the last argument is the Colour
// flag.
BENCHMARK_CAPTURE(ReadOurs, Rgb, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadLibrary, Rgb, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadOurs, OneBit, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadLibrary, OneBit, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WriteOurs, Rgb, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WriteLibrary, Rgb, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WriteOurs, OneBit, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WriteLibrary, OneBit, false)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
