// The fax codec on a dense text page against libtiff on the same page and
// the same coded bytes.

#include "bench/common/TextPage.h"
#include "imageio/Stream.h"
#include "imageio/fax/Fax.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <map>
#include <memory>
#include <tiffio.h>
#include <vector>

namespace vellora {
namespace {

// Times the coding and decoding of a whole page as a single strip in Group 3 and Group 4, once
// through the project's row functions and once through libtiff. PageAt makes the page for a
// resolution and OurStrip codes it, both kept for the rest of the run, and both decoders start
// from that same strip. TMemFile gives libtiff a file in memory, so its times hold no disk access.
// After its loop each decode benchmark compares the last result with the source page, so a wrong
// result is reported as an error and not as a time.
constexpr int G3_1D = 2, G3_2D = 3, G4 = 4;

// The page in fax polarity (1 = black), rows packed without padding, as
// libtiff takes and gives a bilevel strip.
struct TPage {
  int Width = 0, Height = 0, RowBytes = 0;
  std::vector<uint8_t> Pixels;
  const uint8_t* Row(int Y) const { return Pixels.data() + size_t(Y) * RowBytes; }
};

const TPage& PageAt(int Dpi) {
  static std::map<int, TPage> Pages;
  // Map entries keep their address when others are added, so a reference to the 300 dpi page stays
  // valid after the 600 dpi page is made. Empty Pixels marks an entry that operator[] has just
  // created.
  TPage& P = Pages[Dpi];
  if (P.Pixels.empty()) {
    TRasterBitmap Bitmap;
    MakeTextPage(Bitmap, Dpi);
    // At 300 dpi a row takes (2480 + 7) / 8 = 310 bytes, and 3508 rows take 1,087,480.
    P.Width = Bitmap.Width(), P.Height = Bitmap.Height(), P.RowBytes = (P.Width + 7) / 8;
    P.Pixels.resize(size_t(P.RowBytes) * P.Height);
    // Going through Scanline drops any padding at the end of a bitmap row; ~ turns the white 1
    // bits of pf1bw into the 0 bits of fax polarity.
    for (int Y = 0; Y < P.Height; ++Y)
      for (int I = 0; I < P.RowBytes; ++I)
        P.Pixels[size_t(Y) * P.RowBytes + I] = uint8_t(~Bitmap.Scanline(Y)[I]);
  }
  return P;
}

void EncodeOurs(const TPage& P, int Compression, TMemoryStream& Out) {
  // One State runs through all rows and the finishing call, so rows go in from top to bottom and
  // each strip starts with a new State.
  FaxStripState State;
  bool Aborting = false;
  for (int Y = 0; Y < P.Height; ++Y) {
    if (Compression == G3_1D) FaxEncodeRow1D(P.Row(Y), P.Width, Out, State, Aborting);
    if (Compression == G3_2D) FaxEncodeRowMR(P.Row(Y), P.Width, Out, State, Aborting);
    if (Compression == G4) FaxEncodeRowMMR(P.Row(Y), P.Width, Out, State, Aborting);
  }
  FaxFinishStrip(Compression, Out, State, Aborting);
}

const std::vector<uint8_t>& OurStrip(int Dpi, int Compression) {
  static std::map<std::pair<int, int>, std::vector<uint8_t>> Strips;
  std::vector<uint8_t>& S = Strips[{Dpi, Compression}];
  if (S.empty()) {
    TMemoryStream Out;
    EncodeOurs(PageAt(Dpi), Compression, Out);
    S = Out.Data();
  }
  return S;
}

// A TIFF file in memory for libtiff's client procedures.
struct TMemFile {
  std::vector<uint8_t> Data;
  size_t Pos = 0;

  static tsize_t Read(thandle_t H, tdata_t Buf, tsize_t Size) {
    auto* F = static_cast<TMemFile*>(H);
    // The inner min makes N zero, not a wrapped huge number, when Pos lies past the end. With 100
    // bytes held and Pos at 90, a request for 20 gives 10.
    const size_t N = std::min(size_t(Size), F->Data.size() - std::min(F->Pos, F->Data.size()));
    std::memcpy(Buf, F->Data.data() + F->Pos, N);
    F->Pos += N;
    return tsize_t(N);
  }
  static tsize_t Write(thandle_t H, tdata_t Buf, tsize_t Size) {
    auto* F = static_cast<TMemFile*>(H);
    // Data grows only when the write ends past it, so libtiff can go back and patch an offset: 4
    // bytes written at Pos 4 of 100 leave the other 96 alone.
    if (F->Data.size() < F->Pos + size_t(Size)) F->Data.resize(F->Pos + size_t(Size));
    std::memcpy(F->Data.data() + F->Pos, Buf, size_t(Size));
    F->Pos += size_t(Size);
    return Size;
  }
  static toff_t Seek(thandle_t H, toff_t Off, int Whence) {
    auto* F = static_cast<TMemFile*>(H);
    F->Pos = Whence == SEEK_SET   ? size_t(Off)
             : Whence == SEEK_CUR ? F->Pos + size_t(Off)
                                  : F->Data.size() + size_t(Off);
    return F->Pos;
  }
  // Data stays after the close, which lets a file just written be opened again for reading.
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t H) { return static_cast<TMemFile*>(H)->Data.size(); }
  // Zero tells libtiff that mapping is not available, so it fetches the bytes through Read.
  static int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
  static void Unmap(thandle_t, tdata_t, toff_t) {}

  TIFF* Open(const char* Mode) {
    // The handle keeps this object's address, so the object must stay in place until TIFFClose.
    Pos = 0;
    return TIFFClientOpen("mem", Mode, this, Read, Write, Seek, Close, Size, Map, Unmap);
  }
};

void SetFaxTags(TIFF* T, const TPage& P, int Dpi, int Compression) {
  TIFFSetField(T, TIFFTAG_IMAGEWIDTH, uint32_t(P.Width));
  TIFFSetField(T, TIFFTAG_IMAGELENGTH, uint32_t(P.Height));
  TIFFSetField(T, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(T, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(T, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(T, TIFFTAG_ROWSPERSTRIP, uint32_t(P.Height));
  TIFFSetField(T, TIFFTAG_XRESOLUTION, float(Dpi));
  TIFFSetField(T, TIFFTAG_YRESOLUTION, float(Dpi));
  TIFFSetField(T, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // Both Group 3 forms share one TIFF compression and differ only in the options below. libtiff
  // knows GROUP3OPTIONS only once the fax codec is chosen, so this call must come first.
  TIFFSetField(T, TIFFTAG_COMPRESSION,
               Compression == G4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
  if (Compression == G3_2D) TIFFSetField(T, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
  if (Compression == G3_1D) TIFFSetField(T, TIFFTAG_GROUP3OPTIONS, 0);
}

// One-strip TIFF around our coded bytes, open for libtiff to decode.
struct TLibtiffReader {
  TMemFile File;
  TIFF* Tif = nullptr;
  TLibtiffReader(const TPage& P, int Dpi, int Compression, const std::vector<uint8_t>& Strip) {
    TIFF* W = File.Open("w");
    SetFaxTags(W, P, Dpi, Compression);
    // The raw call stores the coded bytes without running libtiff's encoder; TIFFClose then writes
    // the directory needed to open the file again.
    TIFFWriteRawStrip(W, 0, const_cast<uint8_t*>(Strip.data()), tsize_t(Strip.size()));
    TIFFClose(W);
    Tif = File.Open("rm");
  }
  // This body runs before File is destroyed, so libtiff still has its client data while closing.
  ~TLibtiffReader() { TIFFClose(Tif); }
  bool Decode(std::vector<uint8_t>& Out) {
    return TIFFReadEncodedStrip(Tif, 0, Out.data(), tsize_t(Out.size())) == tsize_t(Out.size());
  }
};

void DecodeOurs(const std::vector<uint8_t>& Strip, const TPage& P, int Compression,
                std::vector<uint8_t>& Out, std::vector<uint8_t>& RefLine) {
  // All ones is white in pf1bw: two-dimensional coding takes the line above the first row as
  // white, so every pass has to start from this.
  std::fill(RefLine.begin(), RefLine.end(), 0xFF);
  // Each row call returns the place where the next row starts, so rows can only be decoded in
  // order.
  int64_t Pos = 0;
  for (int Y = 0; Y < P.Height; ++Y) {
    uint8_t* Row = Out.data() + size_t(Y) * P.RowBytes;
    if (Compression == G3_1D)
      Pos = FaxDecodeRow1D(Row, Strip, P.Width, 1, Pos);
    else
      Pos = FaxDecodeRow2D(Row, Strip, false, 1, Pos, RefLine.data(), P.Width);
  }
}

// The decoded pf1bw page against the page it was coded from.
bool SamePage(const TPage& P, const std::vector<uint8_t>& Decoded, bool FaxPolarity) {
  for (size_t I = 0; I < Decoded.size(); ++I)
    if (uint8_t(FaxPolarity ? Decoded[I] : ~Decoded[I]) != P.Pixels[I]) return false;
  return true;
}

void BM_DecodeOurs(benchmark::State& State, int Compression) {
  const int Dpi = int(State.range(0));
  const TPage& P = PageAt(Dpi);
  const auto& Strip = OurStrip(Dpi, Compression);
  std::vector<uint8_t> Out(P.Pixels.size()), RefLine(size_t(P.Width + 31) / 32 * 4);
  for (auto _ : State) {
    DecodeOurs(Strip, P, Compression, Out, RefLine);
    benchmark::DoNotOptimize(Out.data());
  }
  if (!SamePage(P, Out, false)) State.SkipWithError("decoded page differs");
  State.counters["strip_bytes"] = double(Strip.size());
}

void BM_DecodeLibtiff(benchmark::State& State, int Compression) {
  const int Dpi = int(State.range(0));
  const TPage& P = PageAt(Dpi);
  const auto& Strip = OurStrip(Dpi, Compression);
  // The file is built and opened before the loop, which leaves only the strip's decoding in the
  // measured time.
  TLibtiffReader Reader(P, Dpi, Compression, Strip);
  std::vector<uint8_t> Out(P.Pixels.size());
  for (auto _ : State) {
    if (!Reader.Decode(Out)) State.SkipWithError("libtiff could not decode the strip");
    benchmark::DoNotOptimize(Out.data());
  }
  if (!SamePage(P, Out, true)) State.SkipWithError("libtiff decodes another page");
  State.counters["strip_bytes"] = double(Strip.size());
}

void BM_EncodeOurs(benchmark::State& State, int Compression) {
  const TPage& P = PageAt(int(State.range(0)));
  TMemoryStream Out;
  for (auto _ : State) {
    Out.Clear();
    EncodeOurs(P, Compression, Out);
    benchmark::DoNotOptimize(Out.Data().data());
  }
  State.counters["strip_bytes"] = double(Out.Data().size());
}

void BM_EncodeLibtiff(benchmark::State& State, int Compression) {
  const int Dpi = int(State.range(0));
  const TPage& P = PageAt(Dpi);
  std::vector<uint8_t> Input(P.Pixels);
  TMemFile File;
  for (auto _ : State) {
    // Open keeps old Data and libtiff adds strips at the end of the file, so without this the file
    // would grow with every pass.
    File.Data.clear();
    TIFF* T = File.Open("w");
    SetFaxTags(T, P, Dpi, Compression);
    TIFFWriteEncodedStrip(T, 0, Input.data(), tsize_t(Input.size()));
    TIFFClose(T);
    benchmark::DoNotOptimize(File.Data.data());
  }
  TIFF* T = File.Open("r");
  uint64_t* Counts = nullptr;
  // Counts points to memory that belongs to T, so it is read before the close.
  if (T && TIFFGetField(T, TIFFTAG_STRIPBYTECOUNTS, &Counts) && Counts)
    State.counters["strip_bytes"] = double(Counts[0]);
  if (T) TIFFClose(T);
}

// G4 and its like are constants, not macros, so they reach the benchmark's name as written:
// BM_DecodeOurs/G4/300.
#define FAX_BENCH(Name, Compression)                                                               \
  BENCHMARK_CAPTURE(Name, Compression, Compression)                                                \
      ->Arg(300)                                                                                   \
      ->Arg(600)                                                                                   \
      ->Unit(benchmark::kMillisecond)

FAX_BENCH(BM_DecodeOurs, G4);
FAX_BENCH(BM_DecodeLibtiff, G4);
FAX_BENCH(BM_DecodeOurs, G3_2D);
FAX_BENCH(BM_DecodeLibtiff, G3_2D);
FAX_BENCH(BM_DecodeOurs, G3_1D);
FAX_BENCH(BM_DecodeLibtiff, G3_1D);
FAX_BENCH(BM_EncodeOurs, G4);
FAX_BENCH(BM_EncodeLibtiff, G4);
FAX_BENCH(BM_EncodeOurs, G3_2D);
FAX_BENCH(BM_EncodeLibtiff, G3_2D);

} // namespace
} // namespace vellora

BENCHMARK_MAIN();
