// Fax TIFF writing of scanned-looking text pages, beside libtiff writing the
// same pages with the same strips. Counters: Bytes = size of the output.

#include "bench/common/TextPage.h"
#include "imageio/MultiImageView.h"
#include "imageio/tiff/MultiImageIO.h"
#include "imageio/tiff/TiffWriter.h"
#include "raster/Conversions.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tiffio.h>
#include <vector>

namespace vellora {
namespace {

// Times fax TIFF writing of cached text pages, once through WriteTiff or SaveMultiTiffFile and
// once through libtiff. Pages are built on first request per resolution and kept in static maps
// for the life of the process; the unique_ptr keeps a returned reference valid when the map gains
// another resolution. Our side takes the page as drawn, while libtiff takes the inverted copy. The
// in-memory runs write one page to a fresh buffer per iteration, and the last two write 50 pages
// to a temporary file that is removed afterwards.
const TRasterBitmap& TextPage(int Dpi) {
  static std::map<int, std::unique_ptr<TRasterBitmap>> Pages;
  auto& Page = Pages[Dpi];
  if (!Page) {
    Page = std::make_unique<TRasterBitmap>();
    MakeTextPage(*Page, Dpi);
  }
  return *Page;
}

// The page in fax polarity (1 = black), as libtiff takes MinIsWhite rows.
const TRasterBitmap& InvertedTextPage(int Dpi) {
  static std::map<int, std::unique_ptr<TRasterBitmap>> Pages;
  auto& Page = Pages[Dpi];
  if (!Page) {
    Page = std::make_unique<TRasterBitmap>();
    Page->Assign(TextPage(Dpi));
    InvertBits(*Page);
  }
  return *Page;
}

// Compression is 4 for Group 4 or 3 for Group 3, and WriteLibtiffPage branches on the same number,
// so one value selects the coding on both sides.
TIOParams FaxParams(int Compression) {
  TIOParams P;
  P.BitsPerSample = 1;
  P.SamplesPerPixel = 1;
  P.TiffCompression = uint8_t(Compression);
  P.SetDpiX(300);
  P.SetDpiY(300);
  return P;
}

// The strip height our writer chooses, so that both sides code the same strips.
int RowsPerStrip(const TRasterBitmap& Page) {
  // The product is taken in 64 bits before dividing by the 524288-byte strip target, and a small
  // page still gets one strip. For 3300 rows of 320 bytes, 1056000 / 524288 gives 2 strips of 1650
  // rows. With 3301 rows the height is still 1650, and the odd row falls into a third, short
  // strip.
  const int64_t Strips = std::max<int64_t>(1, int64_t(Page.Height()) * Page.RowLen() / 524288);
  return int(Page.Height() / Strips);
}

void WriteOurs(benchmark::State& State, int Compression) {
  const int Dpi = int(State.range(0));
  TRasterBitmap Page;
  // The bitmap is filled before the loop, so drawing or assigning the page is not part of the
  // measured time.
  Page.Assign(TextPage(Dpi));
  size_t Bytes = 0;
  for (auto _ : State) {
    // A new stream per iteration keeps Bytes at the size of one written page instead of a running
    // total.
    TMemoryStream Stream;
    bool Aborting = false;
    TProgressRec Progress;
    // The progress record holds a pointer to the local flag, so the flag must outlive the write;
    // it is read back right after it.
    Progress.Aborting = &Aborting;
    TIOParams P = FaxParams(Compression);
    WriteTiff(Stream, false, &Page, Progress, P);
    if (Aborting) State.SkipWithError("write failed");
    Bytes = Stream.Data().size();
    // Without this the compiler could treat the written bytes as unused and drop work that should
    // be measured.
    benchmark::DoNotOptimize(Stream.Data().data());
  }
  State.counters["Bytes"] = double(Bytes);
}

// ---- libtiff in memory -----------------------------------------------------------

struct TMemoryFile {
  std::vector<uint8_t> Data;
  toff_t Position = 0;
};

tmsize_t MemRead(thandle_t H, void* Buffer, tmsize_t Size) {
  auto* F = static_cast<TMemoryFile*>(H);
  // The count is clamped to what is left, in signed arithmetic so that a position past the end
  // gives 0 and not a huge number. With 10 bytes held and the position at 8, a request for 4
  // returns 2; at position 12 it returns 0.
  const tmsize_t N = std::max<tmsize_t>(
      0, std::min<tmsize_t>(Size, tmsize_t(F->Data.size()) - tmsize_t(F->Position)));
  if (N > 0) std::memcpy(Buffer, F->Data.data() + F->Position, size_t(N));
  F->Position += toff_t(N);
  return N;
}

tmsize_t MemWrite(thandle_t H, void* Buffer, tmsize_t Size) {
  auto* F = static_cast<TMemoryFile*>(H);
  // The buffer grows just to the end of this write and never shrinks, because libtiff also seeks
  // back to overwrite offsets it has already written. With 100 bytes held and the position at 90,
  // writing 20 grows it to 110. A gap left by a seek past the end is filled with zeros by resize.
  if (F->Position + toff_t(Size) > F->Data.size()) F->Data.resize(F->Position + toff_t(Size));
  std::memcpy(F->Data.data() + F->Position, Buffer, size_t(Size));
  F->Position += toff_t(Size);
  return Size;
}

toff_t MemSeek(thandle_t H, toff_t Offset, int Whence) {
  auto* F = static_cast<TMemoryFile*>(H);
  // Whence values other than SEEK_CUR and SEEK_END count from the start. Seeking moves the
  // position without growing the data; that happens at the next write.
  const toff_t Base = Whence == SEEK_CUR ? F->Position : Whence == SEEK_END ? F->Data.size() : 0;
  F->Position = Base + Offset;
  return F->Position;
}

// The TMemoryFile belongs to the caller's loop body, which still reads its size after TIFFClose,
// so there is nothing to release here.
int MemClose(thandle_t) {
  return 0;
}
toff_t MemSize(thandle_t H) {
  return static_cast<TMemoryFile*>(H)->Data.size();
}
// Returning 0 tells libtiff that the data cannot be mapped, so it uses the read and seek
// callbacks.
int MemMap(thandle_t, void**, toff_t*) {
  return 0;
}
void MemUnmap(thandle_t, void*, toff_t) {}

// Writes one complete page and leaves the handle ready for the next, so the 50-page benchmark can
// call it repeatedly on one open file. The tags have to be set before the first scanline, as
// libtiff fixes the layout of the strips from them.
void WriteLibtiffPage(TIFF* Tiff, const TRasterBitmap& Inverted, int Compression) {
  TIFFSetField(Tiff, TIFFTAG_IMAGEWIDTH, uint32_t(Inverted.Width()));
  TIFFSetField(Tiff, TIFFTAG_IMAGELENGTH, uint32_t(Inverted.Height()));
  TIFFSetField(Tiff, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(Tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  // This must agree with the bits passed in: the page is inverted so that 1 is black.
  TIFFSetField(Tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(Tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(Tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(Tiff, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(Tiff, TIFFTAG_YRESOLUTION, 300.0);
  TIFFSetField(Tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(Tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(RowsPerStrip(Inverted)));
  if (Compression == 4) {
    // The compression tag comes before any Group 3 options, because libtiff knows those options
    // only once the codec is selected.
    TIFFSetField(Tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  } else {
    TIFFSetField(Tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(Tiff, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
  }
  // Rows go in ascending order, as the fax codecs cannot jump about within a strip. The cast is
  // there because libtiff takes a non-const buffer.
  for (int Y = 0; Y < Inverted.Height(); ++Y)
    TIFFWriteScanline(Tiff, const_cast<uint8_t*>(Inverted.Scanline(Y)), uint32_t(Y), 0);
  // Flushes the last strip, writes the page's tags and starts an empty directory for a following
  // page.
  TIFFWriteDirectory(Tiff);
}

void WriteLibtiff(benchmark::State& State, int Compression) {
  // Fetched ahead of the loop, so a first-time inversion is not timed.
  const TRasterBitmap& Inverted = InvertedTextPage(int(State.range(0)));
  size_t Bytes = 0;
  for (auto _ : State) {
    TMemoryFile File;
    TIFF* Tiff = TIFFClientOpen("page", "w", &File, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                                MemMap, MemUnmap);
    WriteLibtiffPage(Tiff, Inverted, Compression);
    // Closing flushes what libtiff still buffers, so the size is taken afterwards.
    TIFFClose(Tiff);
    Bytes = File.Data.size();
    benchmark::DoNotOptimize(File.Data.data());
  }
  State.counters["Bytes"] = double(Bytes);
}

void BM_WriteTiff_G4(benchmark::State& State) {
  WriteOurs(State, 4);
}
void BM_Libtiff_G4(benchmark::State& State) {
  WriteLibtiff(State, 4);
}
void BM_WriteTiff_G3_2D(benchmark::State& State) {
  WriteOurs(State, 3);
}
void BM_Libtiff_G3_2D(benchmark::State& State) {
  WriteLibtiff(State, 3);
}

// Each Arg is the page resolution that the benchmark reads back as State.range(0).
BENCHMARK(BM_WriteTiff_G4)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libtiff_G4)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTiff_G3_2D)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libtiff_G3_2D)->Arg(300)->Unit(benchmark::kMillisecond);

// ---- A scanned document of 50 pages into a file ------------------------------------

constexpr int DocumentPages = 50;

// The writer's name and the process id keep the two benchmarks, and two runs at the same time,
// from sharing a file.
std::string DocumentPath(const char* Who) {
  return (std::filesystem::temp_directory_path() /
          ("vellora-bench-" + std::string(Who) + "-" + std::to_string(::getpid()) + ".tif"))
      .string();
}

// The view is filled with 50 separate bitmaps before timing starts, and each page's parameters are
// set once that page has been appended. The loop then measures saving alone, onto the same path
// each time.
void BM_SaveMultiTiffFile50(benchmark::State& State) {
  TImageListView View;
  TMultiImageIO IO;
  IO.AttachView(&View);
  for (int I = 0; I < DocumentPages; ++I) {
    auto Page = std::make_unique<TRasterBitmap>();
    Page->Assign(TextPage(300));
    View.AppendImage(std::move(Page));
    IO.Params(I) = FaxParams(4);
  }
  const std::string Path = DocumentPath("ours");
  for (auto _ : State) {
    IO.SaveMultiTiffFile(Path);
    if (IO.Aborting()) State.SkipWithError("save failed");
  }
  // The size is read once after the loop and before the removal, so it is that of the last save.
  State.counters["Bytes"] = double(std::filesystem::file_size(Path));
  std::filesystem::remove(Path);
}

void BM_Libtiff_MultiFile50(benchmark::State& State) {
  const TRasterBitmap& Inverted = InvertedTextPage(300);
  const std::string Path = DocumentPath("libtiff");
  for (auto _ : State) {
    TIFF* Tiff = TIFFOpen(Path.c_str(), "w");
    // One inverted page serves for all 50, since libtiff just reads its rows.
    for (int I = 0; I < DocumentPages; ++I) WriteLibtiffPage(Tiff, Inverted, 4);
    TIFFClose(Tiff);
  }
  State.counters["Bytes"] = double(std::filesystem::file_size(Path));
  std::filesystem::remove(Path);
}

BENCHMARK(BM_SaveMultiTiffFile50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libtiff_MultiFile50)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vellora

BENCHMARK_MAIN();
