// Reading TIFF pages through ReadTiff against libtiff reading the same file
// in the same run: an A4 page of dense text in every bilevel compression, and
// opening page 150 of a 200-page Group 4 document.

#include "bench/common/TextPage.h"
#include "imageio/Stream.h"
#include "imageio/lzw/TiffLzw.h"
#include "imageio/tiff/TiffReader.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace vellora {
namespace {

// Compares ReadTiff with libtiff on files that libtiff wrote. FileFor makes a file for each mix of
// resolution, compression and page count when first asked, from the page PageAt keeps for that
// resolution, and notes its path in the shared TFiles object. ReadOurs checks its last bitmap
// against that page, while ReadLibtiff just decodes the strips. The benchmark arguments carry the
// resolution and, where it varies, the TKind value as a number.
enum TKind { kG4, kG3_1D, kG3_2D, kPackBits, kLzw };

// Temporary files written by libtiff once per run and removed at exit.
struct TFiles {
  std::map<std::string, std::string> Paths;
  ~TFiles() {
    for (auto& [Key, Path] : Paths) unlink(Path.c_str());
  }
};
// The static object is destroyed at normal program exit, and its destructor then unlinks the
// files; a killed run leaves them behind.
TFiles& Files() {
  static TFiles F;
  return F;
}

// Needed again for every page, since TIFFWriteDirectory starts the next one without tags.
void SetPageTags(TIFF* T, const TRasterBitmap& Page, int Dpi, TKind Kind) {
  TIFFSetField(T, TIFFTAG_IMAGEWIDTH, uint32_t(Page.Width()));
  TIFFSetField(T, TIFFTAG_IMAGELENGTH, uint32_t(Page.Height()));
  TIFFSetField(T, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(T, TIFFTAG_SAMPLESPERPIXEL, 1);
  // A 0 bit is white in the file; FileFor flips the page's bits to match.
  TIFFSetField(T, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(T, TIFFTAG_XRESOLUTION, float(Dpi));
  TIFFSetField(T, TIFFTAG_YRESOLUTION, float(Dpi));
  TIFFSetField(T, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // For the other kinds the strip height is 8192 divided by the bytes of a row: 2480 pixels make
  // 310 bytes, so 26 rows. The result stays above zero for rows of up to 8192 bytes.
  const bool Fax = Kind == kG4 || Kind == kG3_1D || Kind == kG3_2D;
  // fax pages as one strip, as scanners write them; the others in 8 KiB strips
  TIFFSetField(T, TIFFTAG_ROWSPERSTRIP,
               Fax ? uint32_t(Page.Height()) : uint32_t(8192 / ((Page.Width() + 7) / 8)));
  switch (Kind) {
  case kG4:
    TIFFSetField(T, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    break;
  case kG3_1D:
    TIFFSetField(T, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    // No option bits: each row is coded by itself. The 2D bit in the next case lets rows be coded
    // by their difference from the row above.
    TIFFSetField(T, TIFFTAG_GROUP3OPTIONS, 0);
    break;
  case kG3_2D:
    TIFFSetField(T, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(T, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
    break;
  case kPackBits:
    TIFFSetField(T, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    break;
  case kLzw:
    TIFFSetField(T, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    break;
  }
}

// Looking up a new resolution creates an empty bitmap, whose zero width means it is still to be
// drawn. References into a std::map stay valid as entries are added, so callers may hold on to the
// page.
const TRasterBitmap& PageAt(int Dpi) {
  static std::map<int, TRasterBitmap> Pages;
  TRasterBitmap& Page = Pages[Dpi];
  if (Page.Width() == 0) {
    Page.SetLocation(slInMemory);
    MakeTextPage(Page, Dpi);
  }
  return Page;
}

// A file of PageCount copies of the text page, written by libtiff.
const std::string& FileFor(int Dpi, TKind Kind, int PageCount) {
  // 200 Group 4 pages at 300 dpi, for example, have the key 300-0-200.
  const std::string Key =
      std::to_string(Dpi) + "-" + std::to_string(Kind) + "-" + std::to_string(PageCount);
  auto& Path = Files().Paths[Key];
  if (!Path.empty()) return Path;
  char Name[] = "/tmp/bench_tiff_read_XXXXXX";
  // mkstemp replaces the X's in Name and creates the file. Its descriptor is closed at once
  // because libtiff opens the file by name.
  close(mkstemp(Name));
  Path = Name;
  const TRasterBitmap& Page = PageAt(Dpi);
  const int RowBytes = (Page.Width() + 7) / 8;
  std::vector<uint8_t> Row(RowBytes);
  TIFF* T = TIFFOpen(Name, "w");
  for (int P = 0; P < PageCount; ++P) {
    SetPageTags(T, Page, Dpi, Kind);
    for (int Y = 0; Y < Page.Height(); ++Y) {
      const uint8_t* Source = const_cast<TRasterBitmap&>(Page).Scanline(Y);
      // Flipped in a separate row, so the shared page stays fit for the comparison in ReadOurs.
      for (int I = 0; I < RowBytes; ++I) Row[I] = uint8_t(~Source[I]);
      TIFFWriteScanline(T, Row.data(), uint32_t(Y), 0);
    }
    TIFFWriteDirectory(T);
  }
  TIFFClose(T);
  return Path;
}

bool SamePixels(const TRasterBitmap& A, const TRasterBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height() || A.PixelFormat() != B.PixelFormat())
    return false;
  // With 2483 pixels, for example, 310 bytes are compared and the last 3 pixels of each row are
  // not.
  const int Bytes = A.Width() / 8; // whole bytes: the padding bits are free
  for (int Y = 0; Y < A.Height(); ++Y)
    if (std::memcmp(A.Scanline(Y), B.Scanline(Y), Bytes) != 0) return false;
  return true;
}

// Opens and reads the whole file into memory per read, or reads from a copy
// made once; the page read last must be the page written.
void ReadOurs(benchmark::State& State, int Dpi, const std::string& Path, int Index,
              bool InMemory = false) {
  TRasterBitmap Bitmap;
  Bitmap.SetLocation(slInMemory);
  std::vector<uint8_t> Copy;
  if (InMemory) {
    TFileStream File(Path, TFileMode::Read);
    auto Bytes = File.Contents();
    Copy.assign(Bytes.begin(), Bytes.end());
  }
  // Empty and unused when the file is read from disk.
  TMemoryStream Memory(Copy);
  for (auto _ : State) {
    std::unique_ptr<TFileStream> File;
    // Opened inside the loop, so that opening counts here as it does in ReadLibtiff. File owns the
    // stream that the reference below points to and has to outlive the read.
    if (!InMemory) File = std::make_unique<TFileStream>(Path, TFileMode::Read);
    TStream& Stream = InMemory ? static_cast<TStream&>(Memory) : *File;
    Stream.Seek(0);
    TIOParams Params;
    Params.TiffImageIndex = Index;
    Params.TiffLzwDecompress = TiffLzwDecode;
    bool Aborting = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborting;
    std::unique_ptr<TAlphaMask> Mask;
    const int Pages = ReadTiff(Bitmap, Stream, &Params, Progress, false, Mask, false, false);
    if (Aborting || Pages == 0) State.SkipWithError("ReadTiff failed");
    benchmark::DoNotOptimize(Bitmap.Scanline(Bitmap.Height() - 1));
  }
  if (!SamePixels(Bitmap, PageAt(Dpi))) State.SkipWithError("ReadTiff decoded other pixels");
}

void ReadLibtiff(benchmark::State& State, const std::string& Path, int Index) {
  std::vector<uint8_t> Buffer;
  // This handler is global to libtiff, so warnings stay off for the rest of the program.
  TIFFSetWarningHandler(nullptr);
  for (auto _ : State) {
    // The m turns off memory mapping, so libtiff reads the file through ordinary read calls.
    TIFF* T = TIFFOpen(Path.c_str(), "rm");
    // Directories are numbered from 0 and linked by file offsets, so a freshly opened file has to
    // be walked to reach a late page; that walk is part of the time.
    if (!T || !TIFFSetDirectory(T, uint16_t(Index))) {
      State.SkipWithError("libtiff failed");
      break;
    }
    // The size of a full strip, which also holds a shorter last one. Each strip overwrites the one
    // before, so no whole page is put together.
    Buffer.resize(size_t(TIFFStripSize(T)));
    for (tstrip_t S = 0; S < TIFFNumberOfStrips(T); ++S)
      TIFFReadEncodedStrip(T, S, Buffer.data(), tsize_t(Buffer.size()));
    benchmark::DoNotOptimize(Buffer.data());
    TIFFClose(T);
  }
}

// FileFor runs while the arguments are worked out, before the timed loop, so writing the file is
// not measured.
void BM_ReadPage(benchmark::State& State) {
  ReadOurs(State, int(State.range(0)), FileFor(int(State.range(0)), TKind(State.range(1)), 1), 0);
}
void BM_LibtiffReadPage(benchmark::State& State) {
  ReadLibtiff(State, FileFor(int(State.range(0)), TKind(State.range(1)), 1), 0);
}

// Page 150 of a 200-page Group 4 document: the walk to it plus one page.
void BM_ReadPage150Of200(benchmark::State& State) {
  // Index 149 is page 150, as counting starts at 0.
  ReadOurs(State, int(State.range(0)), FileFor(int(State.range(0)), kG4, 200), 149);
}
// Leaves out opening and reading the file, so the gap to BM_ReadPage for the same kind is the cost
// of file access.
void BM_ReadPageInMemory(benchmark::State& State) {
  ReadOurs(State, int(State.range(0)), FileFor(int(State.range(0)), kG4, 1), 0, true);
}
void BM_ReadPage150Of200InMemory(benchmark::State& State) {
  ReadOurs(State, int(State.range(0)), FileFor(int(State.range(0)), kG4, 200), 149, true);
}
void BM_LibtiffReadPage150Of200(benchmark::State& State) {
  ReadLibtiff(State, FileFor(int(State.range(0)), kG4, 200), 149);
}

// Two resolutions by five kinds make ten rows. The kind is printed as its number, so kind:3 is
// PackBits. Both page benchmarks use this list, so their rows pair up.
void PageArgs(benchmark::internal::Benchmark* B) {
  B->ArgNames({"dpi", "kind"});
  for (int Dpi : {300, 600})
    for (int Kind : {kG4, kG3_1D, kG3_2D, kPackBits, kLzw}) B->Args({Dpi, Kind});
  B->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ReadPage)->Apply(PageArgs);
BENCHMARK(BM_LibtiffReadPage)->Apply(PageArgs);
// From here on the resolution is the sole argument; the functions themselves fix the kind as Group
// 4.
BENCHMARK(BM_ReadPage150Of200)->Arg(300)->ArgName("dpi")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPageInMemory)->Arg(300)->ArgName("dpi")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPage150Of200InMemory)->Arg(300)->ArgName("dpi")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffReadPage150Of200)->Arg(300)->ArgName("dpi")->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vellora

BENCHMARK_MAIN();
