// A printed A4 page at 300 dpi as a lossless 1-bit JPEG 2000 code stream: our
// read into a pf1bw raster against the library's decoding alone, on the same
// bytes; and our write of the page.

#include "bench/common/TextPage.h"
#include "imageio/jpeg2000/Jpeg2000.h"
#include "imageio/jpeg2000/Jpeg2000Library.h"

#include <benchmark/benchmark.h>
#include <vector>

using namespace vellora;
using namespace vellora::jpeg2000;

namespace {

// Measures reading and writing of one bilevel page as a JPEG 2000 code stream, next to OpenJPEG
// decoding the same bytes by itself. The page is made once, and PageFile codes it once with
// WriteJpeg2000, so both read benchmarks depend on that writer. Errors are gathered in a flag
// during the loop and reported after it.
TRasterBitmap& Page() {
  static TRasterBitmap Made;
  if (!Made.HasPixels()) MakeTextPage(Made, 300);
  return Made;
}

const std::vector<uint8_t>& PageFile() {
  static TMemoryStream File;
  if (File.Data().empty()) {
    TIOParams Params;
    bool Aborted = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborted;
    WriteJpeg2000(File, Page(), Params, TJpeg2000Kind::CodeStream, Progress);
  }
  return File.Data();
}

void BM_ReadJpeg2000Page(benchmark::State& State) {
  TMemoryStream Stream(PageFile());
  TRasterBitmap Bitmap;
  TIOParams Params;
  std::unique_ptr<TAlphaMask> Mask;
  bool Aborted = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  for (auto _ : State) {
    // Each pass has to read from the start again, as the one before moved the stream's position.
    Stream.Seek(0);
    ReadJpeg2000(Stream, Bitmap, 0, Params, Progress, false, Mask);
    benchmark::DoNotOptimize(Bitmap.Scanline(0));
  }
  if (Aborted) State.SkipWithError("the read failed");
  State.counters["file_bytes"] = double(PageFile().size());
}

// Header and decoding into the library's own 32-bit planes, nothing more.
void BM_LibraryAloneDecodesPage(benchmark::State& State) {
  bool Failed = false;
  for (auto _ : State) {
    TLibraryMessages Messages;
    TCodecPtr Codec = MakeCodec(OPJ_CODEC_J2K, false, Messages);
    // The stream is made on Window, which is declared first and therefore destroyed after it. A
    // new window in each pass starts again at the first byte.
    TReadWindow Window{PageFile()};
    TStreamPtr Stream = MakeReadStream(Window);
    opj_dparameters_t Parameters;
    opj_set_default_decoder_parameters(&Parameters);
    opj_image_t* Raw = nullptr;
    // The || skips the header when the setup fails, and |= keeps a failure from an earlier pass.
    Failed |= !opj_setup_decoder(Codec.get(), &Parameters) ||
              !opj_read_header(Stream.get(), Codec.get(), &Raw);
    TImagePtr Image(Raw);
    // Image owns what the header call returned; when that is null, opj_decode is not called.
    Failed |= !Image || !opj_decode(Codec.get(), Stream.get(), Image.get());
    benchmark::DoNotOptimize(Image.get());
  }
  if (Failed) State.SkipWithError("the decoding failed");
}

void BM_WriteJpeg2000Page(benchmark::State& State) {
  TMemoryStream Out;
  TIOParams Params;
  bool Aborted = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  for (auto _ : State) {
    // Emptied in each pass, so Out holds one code stream and not a row of them.
    Out.Clear();
    WriteJpeg2000(Out, Page(), Params, TJpeg2000Kind::CodeStream, Progress);
    benchmark::DoNotOptimize(Out.Data().data());
  }
  if (Aborted) State.SkipWithError("the write failed");
}

} // namespace

BENCHMARK(BM_ReadJpeg2000Page)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryAloneDecodesPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJpeg2000Page)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
