// GIF LZW coding of an A4 300 dpi 8-bit page through our hooks against giflib
// coding the same pixels in the same run. Decoders read the same data: the
// image giflib wrote.

#include "bench/common/ScannedPage.h"
#include "imageio/Stream.h"
#include "imageio/lzw/GifLzw.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <gif_lib.h>
#include <vector>

namespace vellora {
namespace {

// Codes and decodes one page of 8-bit indexes in memory, with the project's GIF functions and with
// giflib. PageIndexes is the source of all pixels and the reference for both decoders' last
// output. GiflibFile is written from it once; GiflibRead takes that file whole, while GifLzwDecode
// gets only the part GiflibImageData cuts out. PutBytes and GetBytes link giflib to byte vectors
// through UserData.
constexpr int Width = ScannedPageWidth, Height = ScannedPageHeight;

// The grey paper with its noise, one byte per pixel.
const std::vector<uint8_t>& PageIndexes() {
  static const std::vector<uint8_t> Indexes = [] {
    std::vector<uint8_t> Out(size_t(Width) * Height);
    TRasterBitmap& Page = GreyTextPage();
    for (int Y = 0; Y < Height; ++Y) {
      const uint8_t* Row = Page.Scanline(Y);
      for (int X = 0; X < Width; ++X) Out[size_t(Y) * Width + size_t(X)] = Row[3 * X];
    }
    return Out;
  }();
  return Indexes;
}

int PutBytes(GifFileType* Gif, const GifByteType* Bytes, int Count) {
  auto* Out = static_cast<std::vector<uint8_t>*>(Gif->UserData);
  Out->insert(Out->end(), Bytes, Bytes + Count);
  return Count;
}

struct TSource {
  const std::vector<uint8_t>* Bytes;
  size_t Position = 0;
};

int GetBytes(GifFileType* Gif, GifByteType* Bytes, int Count) {
  auto* In = static_cast<TSource*>(Gif->UserData);
  // Position never passes the size, so the subtraction cannot wrap. At the end of the data N falls
  // short of Count, which giflib takes as a failed read.
  const size_t N = std::min(size_t(Count), In->Bytes->size() - In->Position);
  std::memcpy(Bytes, In->Bytes->data() + In->Position, N);
  In->Position += N;
  return int(N);
}

// A whole GIF file of the page written by giflib; false when giflib fails.
bool GiflibWrite(const std::vector<uint8_t>& Pixels, std::vector<uint8_t>& File) {
  int Error = 0;
  GifFileType* Gif = EGifOpen(&File, PutBytes, &Error);
  if (!Gif) return false;
  ColorMapObject* Map = GifMakeMapObject(256, nullptr);
  for (int I = 0; I < 256; ++I) Map->Colors[I] = {GifByteType(I), GifByteType(I), GifByteType(I)};
  // A failed step skips the ones after it but does not return, so the map is still freed and the
  // file closed. All pixels go in as one line, since giflib counts pixels and not rows.
  const bool Ok =
      EGifPutScreenDesc(Gif, Width, Height, 8, 0, Map) == GIF_OK &&
      EGifPutImageDesc(Gif, 0, 0, Width, Height, false, nullptr) == GIF_OK &&
      EGifPutLine(Gif, const_cast<GifPixelType*>(Pixels.data()), Width * Height) == GIF_OK;
  // giflib works with its own copy of the map, so this one can go before the close.
  GifFreeMapObject(Map);
  // The close stands first so that it runs even when Ok is false; it also writes the file's
  // trailer.
  return EGifCloseFile(Gif, &Error) == GIF_OK && Ok;
}

bool GiflibRead(const std::vector<uint8_t>& File, std::vector<uint8_t>& Pixels) {
  TSource Source{&File};
  int Error = 0;
  GifFileType* Gif = DGifOpen(&Source, GetBytes, &Error);
  if (!Gif) return false;
  GifRecordType Type = UNDEFINED_RECORD_TYPE;
  // giflib needs this order: record type, descriptor, pixels. Pixels is filled, not resized, so it
  // must already have the size of the image.
  bool Ok = DGifGetRecordType(Gif, &Type) == GIF_OK && Type == IMAGE_DESC_RECORD_TYPE &&
            DGifGetImageDesc(Gif) == GIF_OK &&
            DGifGetLine(Gif, Pixels.data(), int(Pixels.size())) == GIF_OK;
  return DGifCloseFile(Gif, &Error) == GIF_OK && Ok;
}

const std::vector<uint8_t>& GiflibFile() {
  static const std::vector<uint8_t> File = [] {
    std::vector<uint8_t> Out;
    GiflibWrite(PageIndexes(), Out);
    return Out;
  }();
  return File;
}

// The image data giflib wrote: after the 13-byte screen, the 256-entry table
// and the 10-byte image descriptor.
std::vector<uint8_t> GiflibImageData() {
  const std::vector<uint8_t>& File = GiflibFile();
  // The image descriptor starts at 13 + 768 = 781 with its separator 0x2C, and the data at 791.
  // With another block at 781 the result is empty.
  const size_t At = 13 + 3 * 256;
  if (File.size() <= At + 10 || File[At] != 0x2C) return {};
  return {File.begin() + long(At + 10), File.end()};
}

void BM_GifLzwEncode(benchmark::State& State) {
  const auto& Pixels = PageIndexes();
  TMemoryStream Out;
  for (auto _ : State) {
    Out.Clear();
    GifLzwEncode(Out, Height, Width, 8, Pixels.data(), false);
    benchmark::DoNotOptimize(Out.Data().data());
  }
  State.counters["bytes"] = double(Out.Size());
}

void BM_GiflibEncode(benchmark::State& State) {
  const auto& Pixels = PageIndexes();
  std::vector<uint8_t> File;
  for (auto _ : State) {
    File.clear();
    if (!GiflibWrite(Pixels, File)) State.SkipWithError("giflib failed to write");
    benchmark::DoNotOptimize(File.data());
  }
  // This counts the whole file: 13 + 768 + 10 bytes before the image data and 1 trailer byte, 792
  // in all, come on top of the coded pixels.
  State.counters["bytes"] = double(File.size());
}

void BM_GifLzwDecode(benchmark::State& State) {
  const std::vector<uint8_t> Data = GiflibImageData();
  std::vector<uint8_t> Pixels(PageIndexes().size());
  TMemoryStream In(Data);
  for (auto _ : State) {
    In.Seek(0);
    GifLzwDecode(In, Height, Width, false, Pixels.data());
    // A stream still at its start after the call is taken as the sign that nothing was decoded.
    if (In.Position() == 0) State.SkipWithError("our decoder failed");
    benchmark::DoNotOptimize(Pixels.data());
  }
  // Compared after the loop, so the check costs no measured time and covers the last pass.
  if (Pixels != PageIndexes()) State.SkipWithError("our decoder gave other pixels");
}

void BM_GiflibDecode(benchmark::State& State) {
  const std::vector<uint8_t>& File = GiflibFile();
  std::vector<uint8_t> Pixels(PageIndexes().size());
  for (auto _ : State) {
    if (!GiflibRead(File, Pixels)) State.SkipWithError("giflib failed to read");
    benchmark::DoNotOptimize(Pixels.data());
  }
  if (Pixels != PageIndexes()) State.SkipWithError("giflib gave other pixels");
}

BENCHMARK(BM_GifLzwEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiflibEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifLzwDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiflibDecode)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vellora

BENCHMARK_MAIN();
