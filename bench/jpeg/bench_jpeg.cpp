// A 4000 x 3000 colour photo as a JPEG: our reader and writer against the
// library called alone on the same data, and a reduced read for a preview.

#include "bench/common/Photo.h"
#include "imageio/jpeg/Jpeg.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <jpeglib.h>
#include <memory>
#include <vector>

using namespace vellora;

namespace {

constexpr int Quality = 85;

TRasterBitmap& Photo() {
  static TRasterBitmap Made;
  if (!Made.HasPixels()) MakePhoto(Made);
  return Made;
}

// Encoded once by our writer and then kept; our reader and the bare library both decode these
// bytes, so their times compare like with like.
const std::vector<uint8_t>& PhotoFile() {
  static TMemoryStream File;
  if (File.Data().empty()) {
    TIOParams Params;
    Params.JpegQuality = Quality;
    bool Aborted = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborted;
    WriteJpeg(File, Photo(), Params, Progress);
  }
  return File.Data();
}

// Every rate is counted in bytes of the full uncompressed raster, also for the preview, so speeds
// compare across reads and writes whatever the file's size.
int64_t RasterBytes() {
  return Photo().StoreSize();
}

void ReadWithScale(benchmark::State& State, uint8_t Scale, int Width, int Height) {
  TMemoryStream Stream(PhotoFile());
  TRasterBitmap Bitmap;
  bool Aborted = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  for (auto _ : State) {
    // Rebuilt for each pass so that every read starts from the same request.
    TIOParams Params;
    Params.JpegScale = Scale;
    Params.Width = Width;
    Params.Height = Height;
    // The previous pass moved the stream's position, so each read must go back to the file's
    // start.
    Stream.Seek(0);
    ReadJpeg(Stream, nullptr, Bitmap, false, false, Progress, Params);
    benchmark::DoNotOptimize(Bitmap.Scanline(0));
  }
  if (Aborted) State.SkipWithError("the read failed");
  State.counters["width"] = Bitmap.Width();
  State.SetBytesProcessed(State.iterations() * RasterBytes());
}

void BM_ReadJpegPhoto(benchmark::State& State) {
  ReadWithScale(State, 1, 0, 0);
}

void BM_ReadJpegPhotoPreview(benchmark::State& State) {
  // 500 x 375 is one eighth of the photo's 4000 x 3000 on each side; the full read passes scale 1
  // and no size.
  ReadWithScale(State, 0, 500, 375);
}

// The library alone: the file in memory, rows straight into a BGR raster
// allocated once.
void BM_LibraryDecodePhoto(benchmark::State& State) {
  const auto& File = PhotoFile();
  const size_t RowLen = size_t(Photo().RowLen());
  std::unique_ptr<uint8_t[]> Raster(new uint8_t[RowLen * size_t(PhotoHeight)]);
  for (auto _ : State) {
    jpeg_decompress_struct Info;
    jpeg_error_mgr Error;
    // The error handler must be in place before the create call, which can already report through
    // it; the standard one ends the process on a fatal error.
    Info.err = jpeg_std_error(&Error);
    jpeg_create_decompress(&Info);
    jpeg_mem_src(&Info, File.data(), static_cast<unsigned long>(File.size()));
    jpeg_read_header(&Info, TRUE);
    // Reading the header sets a default output colour space, so the choice of BGR has to come
    // after it and before decompression starts.
    Info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&Info);
    while (Info.output_scanline < Info.output_height) {
      // The library advances output_scanline with each row it delivers, so the target address is
      // worked out anew before every call.
      JSAMPROW Row = Raster.get() + RowLen * Info.output_scanline;
      jpeg_read_scanlines(&Info, &Row, 1);
    }
    jpeg_finish_decompress(&Info);
    jpeg_destroy_decompress(&Info);
    benchmark::DoNotOptimize(Raster.get());
  }
  State.SetBytesProcessed(State.iterations() * RasterBytes());
}

void BM_WriteJpegPhoto(benchmark::State& State) {
  TMemoryStream Stream;
  TIOParams Params;
  Params.JpegQuality = Quality;
  bool Aborted = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  for (auto _ : State) {
    // Without this, file_bytes below would not be the size of a single file.
    Stream.Clear();
    WriteJpeg(Stream, Photo(), Params, Progress);
    benchmark::DoNotOptimize(Stream.Data().data());
  }
  if (Aborted) State.SkipWithError("the save failed");
  State.counters["file_bytes"] = double(Stream.Data().size());
  State.SetBytesProcessed(State.iterations() * RasterBytes());
}

// The library alone, with the settings our writer uses by default.
void BM_LibraryEncodePhoto(benchmark::State& State) {
  TRasterBitmap& Source = Photo();
  for (auto _ : State) {
    jpeg_compress_struct Info;
    jpeg_error_mgr Error;
    Info.err = jpeg_std_error(&Error);
    jpeg_create_compress(&Info);
    // A null buffer of size zero makes the library allocate its own and enlarge it as needed; the
    // caller then owns it.
    unsigned char* Out = nullptr;
    unsigned long OutSize = 0;
    jpeg_mem_dest(&Info, &Out, &OutSize);
    Info.image_width = JDIMENSION(Source.Width());
    Info.image_height = JDIMENSION(Source.Height());
    Info.input_components = 3;
    Info.in_color_space = JCS_EXT_BGR;
    // The defaults depend on the input colour space, so that is set first; they also reset the
    // quality tables, so the quality is set afterwards.
    jpeg_set_defaults(&Info);
    jpeg_set_quality(&Info, Quality, TRUE);
    jpeg_start_compress(&Info, TRUE);
    while (Info.next_scanline < Info.image_height) {
      JSAMPROW Row = Source.Scanline(int(Info.next_scanline));
      jpeg_write_scanlines(&Info, &Row, 1);
    }
    jpeg_finish_compress(&Info);
    jpeg_destroy_compress(&Info);
    benchmark::DoNotOptimize(Out);
    // Out is final only once compression has finished, and destroying the compressor does not
    // release it; each pass would otherwise leak one file.
    std::free(Out);
  }
  State.SetBytesProcessed(State.iterations() * RasterBytes());
}

} // namespace

// Benchmarks run in the order they are registered, so each library run is reported right after the
// run of ours it is measured against.
BENCHMARK(BM_ReadJpegPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryDecodePhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJpegPhotoPreview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJpegPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryEncodePhoto)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
