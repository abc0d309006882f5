// An independent check of the code tables: libtiff decodes what we encode,
// and we decode what libtiff encodes. Built only where libtiff is installed.

#include "tests/imageio/fax/FaxTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace vellora {
namespace {

using namespace faxtest;

// A file held in memory for libtiff's client I/O: the callbacks get the TMemFile itself as their
// handle, so the object must stay in place while a TIFF is open. Data outlives Close, which lets
// one Open write and the next read the same bytes.
struct TMemFile {
  std::vector<uint8_t> Data;
  size_t Pos = 0;

  static tsize_t Read(thandle_t H, tdata_t Buf, tsize_t Size) {
    auto* F = static_cast<TMemFile*>(H);
    // Pos is clamped first because the subtraction is unsigned: with 10 bytes and Pos at 12, N
    // becomes 0 instead of wrapping round.
    const size_t N = std::min(size_t(Size), F->Data.size() - std::min(F->Pos, F->Data.size()));
    std::memcpy(Buf, F->Data.data() + F->Pos, N);
    F->Pos += N;
    return tsize_t(N);
  }
  static tsize_t Write(thandle_t H, tdata_t Buf, tsize_t Size) {
    auto* F = static_cast<TMemFile*>(H);
    // Grows only when the write passes the end, so going back to patch an earlier offset keeps
    // what follows.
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
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t H) { return static_cast<TMemFile*>(H)->Data.size(); }
  // Zero means no mapping, so libtiff goes through Read.
  static int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
  static void Unmap(thandle_t, tdata_t, toff_t) {}

  TIFF* Open(const char* Mode) {
    Pos = 0;
    return TIFFClientOpen("mem", Mode, this, Read, Write, Seek, Close, Size, Map, Unmap);
  }
};

// Our compression codes against libtiff's tags.
struct TCoding {
  int Ours;
  uint16_t Compression;
  uint32_t Group3Options;
};
const TCoding Codings[] = {
    {1, COMPRESSION_CCITTRLE, 0},
    {2, COMPRESSION_CCITTFAX3, 0},
    {3, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
    {4, COMPRESSION_CCITTFAX4, 0},
};

void SetTags(TIFF* T, int Width, int Height, const TCoding& C, uint32_t Group3Options) {
  TIFFSetField(T, TIFFTAG_IMAGEWIDTH, uint32_t(Width));
  TIFFSetField(T, TIFFTAG_IMAGELENGTH, uint32_t(Height));
  TIFFSetField(T, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(T, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(T, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // One strip holds the whole image, so strip 0 is all the callers touch.
  TIFFSetField(T, TIFFTAG_ROWSPERSTRIP, uint32_t(Height));
  // The compression must come first: libtiff knows the Group 3 options tag only once that codec is
  // selected.
  TIFFSetField(T, TIFFTAG_COMPRESSION, C.Compression);
  if (C.Compression == COMPRESSION_CCITTFAX3) TIFFSetField(T, TIFFTAG_GROUP3OPTIONS, Group3Options);
}

std::vector<uint8_t> Flatten(const std::vector<TRow>& Rows) {
  std::vector<uint8_t> Out;
  for (const TRow& Row : Rows) Out.insert(Out.end(), Row.begin(), Row.end());
  return Out;
}

std::vector<uint8_t> EncodeOurs(const TCoding& C, const std::vector<TRow>& Rows, int Width) {
  TMemoryStream Out;
  FaxStripState State;
  bool Aborting = false;
  for (const TRow& Row : Rows) {
    if (C.Ours == 1) FaxEncodeRowMH(Row.data(), Width, Out, Aborting);
    if (C.Ours == 2) FaxEncodeRow1D(Row.data(), Width, Out, State, Aborting);
    if (C.Ours == 3) FaxEncodeRowMR(Row.data(), Width, Out, State, Aborting);
    if (C.Ours == 4) FaxEncodeRowMMR(Row.data(), Width, Out, State, Aborting);
  }
  // Coding 1 carries no state between rows; the others may hold bits of an unfinished byte in
  // State, which are flushed here.
  if (C.Ours != 1) FaxFinishStrip(C.Ours, Out, State, Aborting);
  return Out.Data();
}

std::vector<uint8_t> DecodeByLibtiff(const TCoding& C, const std::vector<uint8_t>& Strip, int Width,
                                     int Height) {
  TMemFile File;
  TIFF* W = File.Open("w");
  SetTags(W, Width, Height, C, C.Group3Options);
  // Raw writing stores our bytes untouched, so the decoding below is libtiff's alone; TIFFClose
  // writes the directory the reader needs.
  TIFFWriteRawStrip(W, 0, const_cast<uint8_t*>(Strip.data()), tsize_t(Strip.size()));
  TIFFClose(W);
  TIFF* R = File.Open("rm");
  std::vector<uint8_t> Out(size_t(RowBytes(Width)) * Height);
  const tsize_t Got = TIFFReadEncodedStrip(R, 0, Out.data(), tsize_t(Out.size()));
  TIFFClose(R);
  EXPECT_EQ(Got, tsize_t(Out.size()));
  return Out;
}

std::vector<uint8_t> EncodeByLibtiff(const TCoding& C, uint32_t Group3Options,
                                     const std::vector<TRow>& Rows, int Width) {
  TMemFile File;
  TIFF* W = File.Open("w");
  SetTags(W, Width, int(Rows.size()), C, Group3Options);
  std::vector<uint8_t> Pixels = Flatten(Rows);
  TIFFWriteEncodedStrip(W, 0, Pixels.data(), tsize_t(Pixels.size()));
  TIFFClose(W);
  TIFF* R = File.Open("rm");
  // The raw strip is libtiff's own encoding, read back without decoding.
  std::vector<uint8_t> Strip(size_t(TIFFRawStripSize(R, 0)));
  TIFFReadRawStrip(R, 0, Strip.data(), tsize_t(Strip.size()));
  TIFFClose(R);
  return Strip;
}

std::vector<uint8_t> DecodeOurs(const TCoding& C, bool FillBits, const std::vector<uint8_t>& Strip,
                                int Width, int Height) {
  // Decoded rows have white as 1, so 0xFF makes the white line above the first row. Ref lives
  // outside the loop because a two-dimensional row is coded against the one before.
  std::vector<uint8_t> Out, Row(RowBytes(Width)), Ref(size_t(Width + 31) / 32 * 4, 0xFF);
  int64_t Pos = 0;
  for (int Y = 0; Y < Height; ++Y) {
    // Coding 1 returns the bytes used, as its rows start on byte boundaries, so Pos adds up; the
    // others return the new bit position in the strip, so Pos is replaced.
    if (C.Ours == 1)
      Pos += FaxDecodeRowMH(Row.data(), std::span(Strip).subspan(size_t(Pos)), Width, 1);
    else if (C.Ours == 2)
      Pos = FaxDecodeRow1D(Row.data(), Strip, Width, 1, Pos);
    else
      Pos = FaxDecodeRow2D(Row.data(), Strip, FillBits, 1, Pos, Ref.data(), Width);
    const TRow Fax = FromDecoded(Row.data(), Width);
    Out.insert(Out.end(), Fax.begin(), Fax.end());
  }
  return Out;
}

class FaxLibtiffTest : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(FaxLibtiffTest, AgreesWithLibtiffBothWays) {
  const auto [Index, Width] = GetParam();
  const TCoding& C = Codings[Index];
  for (const auto& Rows : {TextRows(Width, 40, 21), RandomRows(Width, 10, 22)}) {
    const int Height = int(Rows.size());
    EXPECT_EQ(DecodeByLibtiff(C, EncodeOurs(C, Rows, Width), Width, Height), Flatten(Rows));
    // Fill bits matter only for codings 2 and 3, since SetTags passes the options on for Group 3
    // alone. DecodeOurs tells only the two-dimensional decoder of them; the one-dimensional one
    // has to skip the zeros unaided.
    for (uint32_t Fill : {0u, uint32_t(GROUP3OPT_FILLBITS)}) {
      const auto Strip = EncodeByLibtiff(C, C.Group3Options | Fill, Rows, Width);
      EXPECT_EQ(DecodeOurs(C, Fill != 0, Strip, Width, Height), Flatten(Rows)) << "fill " << Fill;
    }
  }
}

// Range(0, 4) stops before 4, giving the indexes of Codings. Widths 9 and 257 leave one pixel in
// the last byte; 1728 and 2480 fill it.
INSTANTIATE_TEST_SUITE_P(AllCodings, FaxLibtiffTest,
                         testing::Combine(testing::Range(0, 4),
                                          testing::Values(9, 257, 1728, 2480)));

} // namespace
} // namespace vellora
