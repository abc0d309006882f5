/*
 * Exercises WriteTiff by saving bitmaps to memory streams and examining what comes out. The
 * helpers WriteInto and WriteNew run the writer and gather bytes, page count, abort flag and
 * reason. The tests then check the result in two ways: by parsing the raw directories with Chain
 * and ReadIfd, and by decoding pages with ReadPage and comparing pixels. The writer corrects the
 * TIOParams it is handed, so several tests read the corrected values back from the same object.
 * Later sections cover insertion into existing documents, streams that stop accepting bytes, the
 * LZW coder alone, and the libtiff command line tools as independent readers.
 */
#include "imageio/tiff/TiffWriter.h"

#include "imageio/lzw/TiffLzw.h"
#include "imageio/tiff/TiffTags.h"
#include "raster/Conversions.h"
#include "tests/imageio/ImageTestSupport.h"
#include "tests/imageio/tiff/TiffWriterTestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace tifftest;
using testing::HasSubstr;

// Everything one call of WriteTiff leaves behind: the whole stream content, the return value, the
// abort flag and the explanation.
struct TWriteResult {
  std::vector<uint8_t> Bytes;
  int Pages = 0;
  bool Aborted = false;
  std::string Reason;
};

// Existing is taken by value, so a caller's document stays unchanged and can be compared with the
// result. Params is a mutable reference because the writer stores its corrections there. A
// negative Limit means no limit, and Start is the stream position at which the TIFF begins.
TWriteResult WriteInto(std::vector<uint8_t> Existing, bool Insert, TRasterBitmap* Bitmap,
                       TIOParams& Params, int64_t Limit = -1, int64_t Start = 0) {
  TMemoryStream Stream(std::move(Existing));
  // Zero is a real limit under which no byte can be written, so the test is for negative values
  // and not for zero.
  if (Limit >= 0) Stream.SetWriteLimit(Limit);
  Stream.Seek(Start);
  bool Aborting = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborting;
  TWriteResult Result;
  // The writer reports through pointers, so Aborting and Result must outlive the call to
  // WriteTiff. No handler is set here.
  Progress.Reason = &Result.Reason;
  Result.Pages = WriteTiff(Stream, Insert, Bitmap, Progress, Params);
  Result.Bytes = Stream.Data();
  Result.Aborted = Aborting;
  return Result;
}

TWriteResult WriteNew(TRasterBitmap* Bitmap, TIOParams& Params, int64_t Limit = -1) {
  return WriteInto({}, false, Bitmap, Params, Limit);
}

TIOParams BilevelParams(int Compression) {
  TIOParams P;
  P.BitsPerSample = 1;
  P.SamplesPerPixel = 1;
  P.TiffCompression = uint8_t(Compression);
  P.TiffLzwCompress = TiffLzwEncode;
  return P;
}

// ---- Round trip over kind x compression x width --------------------------------

enum class TKind { Bilevel, Grey8, Grey16, Palette2, Palette4, Palette8, Rgb, Cmyk, Lab };

// The names stand in the order of TKind and are indexed by its value, so a new kind must be added
// at the same place in both. They end up in test names and file names, so they must stay plain
// letters and digits.
const char* KindName(TKind Kind) {
  static const char* Names[] = {"Bilevel",  "Grey8", "Grey16", "Palette2", "Palette4",
                                "Palette8", "Rgb",   "Cmyk",   "Lab"};
  return Names[int(Kind)];
}

// Source is handed to the writer and Expected is what the reader must return. They differ only for
// CMYK and Lab, where the colour conversion itself loses precision.
struct TPage {
  std::unique_ptr<TRasterBitmap> Source;
  std::unique_ptr<TRasterBitmap> Expected;
  TIOParams Params;
};

// What a reader gets back from colour data stored in another colour space.
std::unique_ptr<TRasterBitmap> ThroughColourKind(const TRasterBitmap& Source, int Kind) {
  auto Result = MakeBitmap(Source.Width(), Source.Height(), pf24bgr);
  // One row of stored samples, reused for each line. Four bytes a pixel are enough for CMYK, which
  // needs the most.
  std::vector<uint8_t> Stored(size_t(Source.Width()) * 4);
  for (int Y = 0; Y < Source.Height(); ++Y) {
    // Applying the same conversion there and back puts its rounding into the expected pixels, so
    // the round trip can still demand exact equality.
    ColorConvertHook(Source.Scanline(Y), ckBgr, Stored.data(), Source.Width(), Kind);
    ColorConvertHook(Stored.data(), Kind, Result->Scanline(Y), Source.Width(), ckBgr);
  }
  return Result;
}

// Builds a source picture that fits the kind, the parameters that request this kind, and the
// expected result. TiffCompression is left at its default for the caller to set.
TPage MakePage(TKind Kind, int Width, int Height) {
  TPage Page;
  TIOParams& P = Page.Params;
  P.SamplesPerPixel = 1;
  switch (Kind) {
  case TKind::Bilevel:
    Page.Source = MakeBilevel(Width, Height);
    P.BitsPerSample = 1;
    break;
  case TKind::Grey8:
  case TKind::Grey16:
    // Both grey depths start from the same 8-bit picture. Saving at 16 bits must therefore not
    // alter the values that come back.
    Page.Source = MakeColour(Width, Height, DistinctColours(256, true));
    P.BitsPerSample = Kind == TKind::Grey8 ? 8 : 16;
    break;
  case TKind::Palette2:
  case TKind::Palette4:
  case TKind::Palette8: {
    const int Bits = Kind == TKind::Palette2 ? 2 : Kind == TKind::Palette4 ? 4 : 8;
    // With 2 and 4 bits the picture is drawn from exactly as many colours as the palette holds, 4
    // and 16. With 8 bits it draws from 200, so the 256-entry palette is not filled completely.
    Page.Source = MakeColour(Width, Height, DistinctColours(Bits == 8 ? 200 : 1 << Bits, false));
    P.BitsPerSample = Bits;
    break;
  }
  case TKind::Rgb:
  case TKind::Cmyk:
  case TKind::Lab:
    Page.Source = MakeTrueColour(Width, Height);
    P.BitsPerSample = 8;
    // Three samples are requested for CMYK as well. The writer raises that to four, as the last
    // row of ParameterCorrections checks.
    P.SamplesPerPixel = 3;
    P.TiffPhotometric = Kind == TKind::Rgb ? 2 : Kind == TKind::Cmyk ? 5 : 7;
    break;
  }
  if (Kind == TKind::Cmyk || Kind == TKind::Lab)
    Page.Expected = ThroughColourKind(*Page.Source, Kind == TKind::Cmyk ? ckCmyk : ckLab);
  else {
    Page.Expected = std::make_unique<TRasterBitmap>();
    Page.Expected->Assign(*Page.Source);
  }
  P.TiffLzwCompress = TiffLzwEncode;
  return Page;
}

// One point of the parameter grid, passed by value to TiffRoundTrip.
struct TRoundTripCase {
  TKind Kind;
  int Compression; // TiffCompression
  int Width;
};

// Each width yields 7 bilevel cases and 8 x 3 others, so the six widths give 6 x 31 = 186 cases.
// Compressions 1 to 4 are combined with bilevel pages alone, because the fax codes know no deeper
// pixels. JPEG (7) is absent since it does not return identical pixels.
std::vector<TRoundTripCase> RoundTripCases() {
  std::vector<TRoundTripCase> Cases;
  // Widths 7, 8 and 9 lie around a byte boundary of 1-bit rows, 1 is the smallest page, and 257
  // goes just past 256.
  for (int Width : {1, 7, 8, 9, 17, 257}) {
    for (int Compression : {0, 1, 2, 3, 4, 5, 8})
      Cases.push_back({TKind::Bilevel, Compression, Width});
    for (TKind Kind : {TKind::Grey8, TKind::Grey16, TKind::Palette2, TKind::Palette4,
                       TKind::Palette8, TKind::Rgb, TKind::Cmyk, TKind::Lab})
      for (int Compression : {0, 5, 8}) Cases.push_back({Kind, Compression, Width});
  }
  return Cases;
}

// Maps a TiffCompression value to the number expected in the Compression tag, by position. Values
// 2 and 3 both give tag 3, since TIFF tells one- and two-dimensional Group 3 coding apart in
// another tag. Value 8 gives 32773, PackBits. The argument must lie between 0 and 8, as it is not
// checked.
uint32_t CompressionTagFor(int Compression) {
  static const uint32_t Tags[] = {1, 2, 3, 3, 4, 5, 1, 7, 32773};
  return Tags[Compression];
}

class TiffRoundTrip : public ::testing::TestWithParam<TRoundTripCase> {};

TEST_P(TiffRoundTrip, ReadsBackTheSamePixels) {
  const TRoundTripCase& Case = GetParam();
  TPage Page = MakePage(Case.Kind, Case.Width, 11);
  Page.Params.TiffCompression = uint8_t(Case.Compression);
  const TWriteResult Written = WriteNew(Page.Source.get(), Page.Params);
  ASSERT_FALSE(Written.Aborted);
  ASSERT_EQ(Written.Pages, 1);
  // Bytes 4 to 7 of a TIFF header hold the offset of the first directory.
  const TIfd Ifd = ReadIfd(Written.Bytes, U32At(Written.Bytes, 4));
  EXPECT_EQ(Ifd.Value(Written.Bytes, tagCompression), CompressionTagFor(Case.Compression));
  // Horizontal differencing is expected for LZW on RGB and Lab pages, but not for CMYK, grey,
  // palette or bilevel ones. The tag must be absent in those cases and not merely neutral.
  const bool Differenced =
      Case.Compression == 5 && (Case.Kind == TKind::Rgb || Case.Kind == TKind::Lab);
  EXPECT_EQ(Ifd.Has(tagPredictor), Differenced);

  const TReadBack Back = ReadPage(Written.Bytes, 0);
  ASSERT_FALSE(Back.Aborted);
  EXPECT_EQ(Back.Pages, 1);
  EXPECT_TRUE(SamePixels(*Back.Bitmap, *Page.Expected));
}

INSTANTIATE_TEST_SUITE_P(KindCompressionWidth, TiffRoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const ::testing::TestParamInfo<TRoundTripCase>& Info) {
                           // Gives names such as Rgb_C5_W17. GoogleTest requires them to be unique
                           // and made of letters, digits and underscores, which is why all three
                           // fields of the case take part.
                           return std::string(KindName(Info.param.Kind)) + "_C" +
                                  std::to_string(Info.param.Compression) + "_W" +
                                  std::to_string(Info.param.Width);
                         });

// ---- Layout of the directory ---------------------------------------------------

std::vector<uint16_t> TagsOf(const TIfd& Ifd) {
  // Keeps the order found in the file, so comparing with a sorted list also checks that the
  // entries ascend by tag as TIFF demands.
  std::vector<uint16_t> Tags;
  for (const TEntry& E : Ifd.Entries) Tags.push_back(E.Tag);
  return Tags;
}

TEST(TiffWriter, ScannedA4Group4PageHasTwoStripsAndTheFaxTagSet) {
  auto Page = MakeBitmap(2480, 3508, pf1bw);
  // White is 1 in a pf1bw bitmap. Every fortieth row from 100 on then gets 200 bytes of
  // alternating black and white groups of four pixels, so that the coder meets both blank and busy
  // lines.
  for (int Y = 0; Y < 3508; ++Y) std::fill_n(Page->Scanline(Y), Page->RowLen(), uint8_t(0xFF));
  for (int Y = 100; Y < 3400; Y += 40) std::fill_n(Page->Scanline(Y) + 20, 200, uint8_t(0x0F));
  TIOParams P = BilevelParams(4);
  const TWriteResult Written = WriteNew(Page.get(), P);
  ASSERT_FALSE(Written.Aborted);
  const std::vector<TIfd> Ifds = Chain(Written.Bytes);
  ASSERT_EQ(Ifds.size(), 1u);
  const TIfd& Ifd = Ifds[0];
  EXPECT_EQ(TagsOf(Ifd), (std::vector<uint16_t>{254, 256, 257, 258, 259, 262, 266, 273, 277, 278,
                                                279, 282, 283, 284, 292, 293, 296, 297, 327}));
  const auto& B = Written.Bytes;
  EXPECT_EQ(Ifd.Value(B, tagBitsPerSample), 1u);
  EXPECT_EQ(Ifd.Value(B, tagCompression), 4u);
  // Fax pages are stored with 0 as white, the reverse of the bitmap. The pixel comparison at the
  // end proves that the reader turns them back.
  EXPECT_EQ(Ifd.Value(B, tagPhotometricInterpretation), 0u);
  // A row has 2480 / 8 = 310 bytes, so the page has 310 x 3508 = 1087480. Divided by 524288 and
  // truncated this gives 2 strips, of 3508 / 2 = 1754 rows each.
  EXPECT_EQ(Ifd.Value(B, tagRowsPerStrip), 1754u);
  ASSERT_EQ(Ifd.Find(tagStripOffsets)->Count, 2u);
  EXPECT_EQ(Ifd.Find(tagStripOffsets)->Type, ttLong);
  EXPECT_EQ(Ifd.Find(tagStripByteCounts)->Count, 2u);
  // The second strip must start right where the first one ends, with no gap between them.
  EXPECT_EQ(Ifd.Value(B, tagStripOffsets, 1),
            Ifd.Value(B, tagStripOffsets, 0) + Ifd.Value(B, tagStripByteCounts, 0));
  EXPECT_EQ(Ifd.Value(B, tagResolutionUnit), 2u);
  EXPECT_EQ(Ifd.Value(B, tagPageNumber), 0u);
  // TIFF requires directories to begin on a word boundary, so the writer has to pad after strip
  // data of odd length.
  EXPECT_EQ(Ifd.Offset % 2, 0u);

  const TReadBack Back = ReadPage(Written.Bytes, 0);
  ASSERT_FALSE(Back.Aborted);
  EXPECT_TRUE(SamePixels(*Back.Bitmap, *Page));
}

// Group 4 codes 1-bit pixels only. When the requested compression and the colour depth disagree,
// the depth wins and the compression is dropped, together with the tags that belong to fax data.
TEST(TiffWriter, ColourPageAskedForGroup4IsUncompressedRgb) {
  auto Page = MakeTrueColour(20, 5);
  TIOParams P;
  P.TiffCompression = 4;
  const TWriteResult Written = WriteNew(Page.get(), P);
  const TIfd Ifd = Chain(Written.Bytes).at(0);
  const auto& B = Written.Bytes;
  EXPECT_EQ(Ifd.Value(B, tagCompression), 1u);
  EXPECT_EQ(Ifd.Value(B, tagPhotometricInterpretation), 2u);
  // BitsPerSample carries one value per sample, so index 2 below is the last of the three.
  EXPECT_EQ(Ifd.Find(tagBitsPerSample)->Count, 3u);
  EXPECT_EQ(Ifd.Value(B, tagBitsPerSample, 2), 8u);
  EXPECT_EQ(Ifd.Value(B, tagSamplesPerPixel), 3u);
  for (uint16_t Tag : {uint16_t(tagFillOrder), uint16_t(tagT6Options), uint16_t(327)})
    EXPECT_FALSE(Ifd.Has(Tag));
  EXPECT_TRUE(SamePixels(*ReadPage(B, 0).Bitmap, *Page));
}

TEST(TiffWriter, LzwWithoutEncoderIsWrittenUncompressed) {
  // The default encoder is global and shared with the other tests. It is put back right after the
  // write, ahead of the first ASSERT, because a failing ASSERT leaves the function and would
  // otherwise leave the null pointer in place.
  const TTiffLzwCompress Saved = DefaultTiffLzwCompress;
  DefaultTiffLzwCompress = nullptr;
  auto Page = MakeTrueColour(9, 4);
  TIOParams P;
  P.TiffCompression = 5;
  // Both the default encoder and the one in the parameters are cleared, so that no LZW encoder is
  // left to use.
  P.TiffLzwCompress = nullptr;
  const TWriteResult Written = WriteNew(Page.get(), P);
  DefaultTiffLzwCompress = Saved;
  ASSERT_FALSE(Written.Aborted);
  const TIfd Ifd = Chain(Written.Bytes).at(0);
  EXPECT_EQ(Ifd.Value(Written.Bytes, tagCompression), 1u);
  EXPECT_FALSE(Ifd.Has(tagPredictor));
  EXPECT_TRUE(SamePixels(*ReadPage(Written.Bytes, 0).Bitmap, *Page));
}

TEST(TiffWriter, FourBitGreyPageBecomesASixteenColourPalette) {
  // Compression 4 does not suit 4-bit pixels and must come back as 0 in the parameters, whereas 5
  // is kept. The page has to be a palette page in both cases.
  for (int Compression : {4, 5}) {
    auto Page = MakeColour(13, 6, DistinctColours(16, true));
    TIOParams P;
    P.BitsPerSample = 4;
    P.SamplesPerPixel = 1;
    P.TiffCompression = uint8_t(Compression);
    P.TiffLzwCompress = TiffLzwEncode;
    const TWriteResult Written = WriteNew(Page.get(), P);
    const TIfd Ifd = Chain(Written.Bytes).at(0);
    EXPECT_EQ(Ifd.Value(Written.Bytes, tagPhotometricInterpretation), 3u);
    ASSERT_TRUE(Ifd.Has(tagColorMap));
    // A colour map holds a red, a green and a blue value for each entry: 3 x 16 = 48.
    EXPECT_EQ(Ifd.Find(tagColorMap)->Count, 48u);
    EXPECT_EQ(P.TiffPhotometric, 3);
    EXPECT_EQ(P.TiffCompression, Compression == 5 ? 5 : 0);
    EXPECT_TRUE(SamePixels(*ReadPage(Written.Bytes, 0).Bitmap, *Page));
  }
}

TEST(TiffWriter, GreyPageIsBlackIsZeroWithoutColorMap) {
  auto Page = MakeColour(10, 3, DistinctColours(256, true));
  TIOParams P;
  P.BitsPerSample = 8;
  P.SamplesPerPixel = 1;
  const TWriteResult Written = WriteNew(Page.get(), P);
  const TIfd Ifd = Chain(Written.Bytes).at(0);
  // Value 1 means that 0 is black, which is how 8-bit grey values are stored here without a
  // palette.
  EXPECT_EQ(Ifd.Value(Written.Bytes, tagPhotometricInterpretation), 1u);
  EXPECT_EQ(Ifd.Value(Written.Bytes, tagBitsPerSample), 8u);
  EXPECT_FALSE(Ifd.Has(tagColorMap));
  EXPECT_EQ(P.TiffPhotometric, 1);
}

// An entry has four bytes for its value. "abc" with its closing zero takes exactly 4 and is stored
// in place, while "document" takes 9 and has to live elsewhere. "p1" takes 3 and leaves one byte
// over.
TEST(TiffWriter, ShortTextLivesInTheEntryAndReadsBack) {
  auto Page = MakeBilevel(8, 2);
  TIOParams P = BilevelParams(0);
  P.TiffImageDescription = "abc";
  P.TiffDocumentName = "document";
  P.TiffPageName = "p1";
  const TWriteResult Written = WriteNew(Page.get(), P);
  const TIfd Ifd = Chain(Written.Bytes).at(0);
  const TEntry* Description = Ifd.Find(tagImageDescription);
  ASSERT_NE(Description, nullptr);
  EXPECT_EQ(Description->Type, ttAscii);
  EXPECT_EQ(Description->Count, 4u);
  // The letters lie in file order, so read as a little-endian number they give 0x00636261.
  EXPECT_EQ(Description->Value, uint32_t('a' | 'b' << 8 | 'c' << 16));
  const TReadBack Back = ReadPage(Written.Bytes, 0);
  EXPECT_EQ(Back.Params.TiffImageDescription, "abc");
  EXPECT_EQ(Back.Params.TiffDocumentName, "document");
  EXPECT_EQ(Back.Params.TiffPageName, "p1");
}

TEST(TiffWriter, DescriptiveValuesReadBack) {
  auto Page = MakeBilevel(16, 3);
  TIOParams P = BilevelParams(4);
  // The two resolutions differ on purpose, as do the two positions and the page number and count,
  // so that swapped fields would show.
  P.SetDpiX(300);
  P.SetDpiY(200);
  P.TiffXPos = 12;
  P.TiffYPos = 7;
  P.TiffPageNumber = 2;
  P.TiffPageCount = 5;
  P.IptcInfo.push_back({2, 120, {'h', 'e', 'l', 'l', 'o'}});
  const TWriteResult Written = WriteNew(Page.get(), P);
  const TReadBack Back = ReadPage(Written.Bytes, 0);
  ASSERT_FALSE(Back.Aborted);
  EXPECT_EQ(Back.Params.DpiX(), 300);
  EXPECT_EQ(Back.Params.DpiY(), 200);
  EXPECT_EQ(Back.Params.TiffXPos, 12);
  EXPECT_EQ(Back.Params.TiffYPos, 7);
  EXPECT_EQ(Back.Params.TiffPageNumber, 2);
  EXPECT_EQ(Back.Params.TiffPageCount, 5);
  ASSERT_EQ(Back.Params.IptcInfo.size(), 1u);
  EXPECT_EQ(Back.Params.IptcInfo[0].DataSet, 120);
  EXPECT_EQ(Back.Params.IptcInfo[0].Data, P.IptcInfo[0].Data);
}

// Values asked for, followed by the values the writer must put back into the parameters. A row
// such as {3, 3, 8, 2, 3, 8} reads: a palette with three samples of 8 bits becomes RGB with three
// samples of 8 bits.
struct TCorrectionCase {
  int Photometric, Samples, Bits;
  int WantPhotometric, WantSamples, WantBits;
};

TEST(TiffWriter, ParameterCorrections) {
  const TCorrectionCase Cases[] = {
      {3, 3, 8, 2, 3, 8}, // palette needs one sample
      {2, 4, 16, 2, 3, 8}, {1, 3, 8, 2, 3, 8},
      {0, 3, 8, 2, 3, 8},  {2, 1, 1, 1, 1, 1}, // bilevel is grey
      {6, 3, 8, 2, 3, 8},                      // YCbCr only with JPEG
      {5, 3, 8, 5, 4, 8},                      // CMYK has four samples
  };
  for (const TCorrectionCase& C : Cases) {
    SCOPED_TRACE(::testing::Message() << C.Photometric << "/" << C.Samples << "/" << C.Bits);
    // Two colours suit all the rows of the table, including the one that asks for a 1-bit page.
    auto Page = MakeColour(5, 2, DistinctColours(2, false));
    TIOParams P;
    P.TiffPhotometric = uint8_t(C.Photometric);
    P.SamplesPerPixel = C.Samples;
    P.BitsPerSample = C.Bits;
    const TWriteResult Written = WriteNew(Page.get(), P);
    EXPECT_FALSE(Written.Aborted);
    // The corrected values are read from P itself, because WriteNew passes it on by reference.
    EXPECT_EQ(P.TiffPhotometric, C.WantPhotometric);
    EXPECT_EQ(P.SamplesPerPixel, C.WantSamples);
    EXPECT_EQ(P.BitsPerSample, C.WantBits);
  }
}

TEST(TiffWriter, BilevelPageKeepsItsPolarityWhateverInterpretationIsAsked) {
  // These compressions are not fax codes, so the bits are stored as they stand in the bitmap and
  // the tag must say that 0 is black. Following the requested value 0 in the tag alone would make
  // readers show a negative.
  for (int Photometric : {0, 3, 4, 5, 6, 7}) {
    for (int Compression : {0, 5, 8}) {
      SCOPED_TRACE(::testing::Message() << Photometric << "/" << Compression);
      auto Page = MakeBilevel(19, 4);
      TIOParams P = BilevelParams(Compression);
      P.TiffPhotometric = uint8_t(Photometric);
      const TWriteResult Written = WriteNew(Page.get(), P);
      EXPECT_EQ(Chain(Written.Bytes).at(0).Value(Written.Bytes, tagPhotometricInterpretation), 1u);
      const TReadBack Back = ReadPage(Written.Bytes, 0);
      EXPECT_TRUE(SamePixels(*Back.Bitmap, *Page));
    }
  }
}

TEST(TiffWriter, OneColourPageStillBecomesBilevel) {
  // With a single colour there is no second one to compare it with, yet a white page must still
  // come out white and not black.
  auto Page = MakeColour(30, 4, {TBgr{255, 255, 255}});
  TIOParams P = BilevelParams(4);
  const TWriteResult Written = WriteNew(Page.get(), P);
  const TReadBack Back = ReadPage(Written.Bytes, 0);
  ASSERT_EQ(Back.Bitmap->PixelFormat(), pf1bw);
  auto White = MakeBitmap(30, 4, pf1bw);
  for (int Y = 0; Y < 4; ++Y) std::fill_n(White->Scanline(Y), White->RowLen(), uint8_t(0xFF));
  EXPECT_TRUE(SamePixels(*Back.Bitmap, *White));
}

TEST(TiffWriter, TwoColourPageMakesTheDarkerColourBlack) {
  // TBgr lists blue, green, red, so the second colour is pure red. It is the darker of the two and
  // must become black.
  auto Page = MakeColour(12, 3, {TBgr{255, 255, 255}, TBgr{0, 0, 255}});
  TIOParams P = BilevelParams(3);
  const TReadBack Back = ReadPage(WriteNew(Page.get(), P).Bytes, 0);
  ASSERT_EQ(Back.Bitmap->PixelFormat(), pf1bw);
  for (int Y = 0; Y < 3; ++Y)
    for (int X = 0; X < 12; ++X) {
      // Blue is the first byte of a pixel, 0 in red and 255 in white, so it is enough to tell them
      // apart.
      const bool Red = Page->Scanline(Y)[3 * X] == 0;
      // The leftmost pixel is the highest bit. Pixel 9, for example, is in byte 1 under the mask
      // 0x80 >> 1 = 0x40.
      const bool White = Back.Bitmap->Scanline(Y)[X / 8] & (0x80 >> (X % 8));
      EXPECT_EQ(White, !Red);
    }
}

TEST(TiffWriter, WideSamplesAreWrittenAsEightBitColour) {
  // None of these sample and bit combinations can be stored as asked. The page must fall back to
  // 8-bit colour without losing a pixel value, even though the interpretation asked for is grey.
  for (auto [Samples, Bits] : {std::pair{1, 12}, std::pair{3, 4}, std::pair{4, 8}}) {
    auto Page = MakeTrueColour(33, 5);
    TIOParams P;
    P.SamplesPerPixel = Samples;
    P.BitsPerSample = Bits;
    P.TiffPhotometric = 1;
    const TWriteResult Written = WriteNew(Page.get(), P);
    ASSERT_FALSE(Written.Aborted);
    const TReadBack Back = ReadPage(Written.Bytes, 0);
    EXPECT_TRUE(SamePixels(*Back.Bitmap, *Page)) << Samples << "/" << Bits;
  }
}

TEST(TiffWriter, LargeLzwPageSpansSeveralStripsAndTableResets) {
  // A row takes 3 x 1100 = 3300 bytes. The height of 601 does not divide evenly into three strips:
  // 601 / 3 gives 200 rows, which cover 600 and leave a fourth strip with one row.
  auto Page = MakeTrueColour(1100, 601);
  TIOParams P;
  P.TiffCompression = 5;
  P.TiffLzwCompress = TiffLzwEncode;
  const TWriteResult Written = WriteNew(Page.get(), P);
  ASSERT_FALSE(Written.Aborted);
  const TIfd Ifd = Chain(Written.Bytes).at(0);
  EXPECT_EQ(Ifd.Find(tagStripOffsets)->Count, 4u); // trunc(601 x 3300 / 524288) = 3, plus one row
  EXPECT_EQ(Ifd.Value(Written.Bytes, tagRowsPerStrip), 200u);
  EXPECT_TRUE(SamePixels(*ReadPage(Written.Bytes, 0).Bitmap, *Page));
}

// Smooth colour, which JPEG keeps within a few levels.
std::unique_ptr<TRasterBitmap> MakeGradient(int Width, int Height) {
  auto B = MakeBitmap(Width, Height, pf24bgr);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      uint8_t* P = B->Scanline(Y) + 3 * X;
      // The blue and green ramps stay below 255 for every size. Red falls by one level every four
      // pixels and would wrap around from column 804 on, so wider pages would no longer be smooth.
      P[0] = uint8_t(X * 255 / Width), P[1] = uint8_t(Y * 255 / Height),
      P[2] = uint8_t(200 - X / 4);
    }
  return B;
}

// Average absolute difference per colour byte, from 0 to 255. Both bitmaps must hold 24-bit
// pixels, and B must be at least as large as A because the loops take their bounds from A. An
// empty A would divide zero by zero.
double MeanDifference(const TRasterBitmap& A, const TRasterBitmap& B) {
  double Sum = 0;
  for (int Y = 0; Y < A.Height(); ++Y)
    for (int I = 0; I < 3 * A.Width(); ++I) Sum += std::abs(A.Scanline(Y)[I] - B.Scanline(Y)[I]);
  return Sum / (3.0 * A.Width() * A.Height());
}

TIOParams JpegParams(int Quality) {
  TIOParams P;
  P.TiffCompression = 7;
  P.TiffJpegQuality = Quality;
  return P;
}

// One YCbCr strip of the whole page at TiffJpegQuality.
TEST(TiffWriter, JpegPagesAreOneYCbCrStrip) {
  auto Page = MakeGradient(150, 101);
  TIOParams P = JpegParams(90);
  const TWriteResult Written = WriteNew(Page.get(), P);
  ASSERT_FALSE(Written.Aborted) << Written.Reason;
  const TIfd Ifd = Chain(Written.Bytes).at(0);
  EXPECT_EQ(Ifd.Value(Written.Bytes, tagCompression), 7u);
  EXPECT_EQ(Ifd.Value(Written.Bytes, tagPhotometricInterpretation), 6u);
  EXPECT_EQ(Ifd.Value(Written.Bytes, tagSamplesPerPixel), 3u);
  // JPEG pages are not split: the strip height equals the page height of 101.
  EXPECT_EQ(Ifd.Value(Written.Bytes, tagRowsPerStrip), 101u);
  EXPECT_EQ(Ifd.Find(tagStripOffsets)->Count, 1u);
  const auto Back = ReadPage(Written.Bytes, 0);
  ASSERT_FALSE(Back.Aborted);
  ASSERT_EQ(Back.Bitmap->Width(), 150);
  // JPEG does not return the same pixels, so the check is for a mean error below two levels
  // instead of equality.
  EXPECT_LT(MeanDifference(*Back.Bitmap, *Page), 2.0);

  TIOParams Low = JpegParams(10);
  // A smaller file at quality 10 than at 90 shows that TiffJpegQuality reaches the encoder.
  EXPECT_LT(WriteNew(Page.get(), Low).Bytes.size(), Written.Bytes.size());
}

TEST(TiffWriter, JpegPageFailuresEndWithTheAbortFlag) {
  auto Page = MakeGradient(64, 64);
  TIOParams P = JpegParams(80);
  // The stream takes 300 bytes and then fails, which is too little for this page. The save must
  // report no pages and leave no directory that a reader could follow.
  const TWriteResult Short = WriteNew(Page.get(), P, 300);
  EXPECT_TRUE(Short.Aborted);
  EXPECT_EQ(Short.Pages, 0);
  EXPECT_TRUE(Chain(Short.Bytes).empty());
  EXPECT_FALSE(Short.Reason.empty());
}

// JPEG codes no 1-bit pixels; such a page is written as it is, uncompressed.
TEST(TiffWriter, BilevelJpegPageIsWrittenUncompressed) {
  // The page cannot use JPEG and must not be converted to colour for it either.
  auto Page = MakeBilevel(40, 9);
  TIOParams P = BilevelParams(7);
  const TWriteResult Written = WriteNew(Page.get(), P);
  ASSERT_FALSE(Written.Aborted);
  EXPECT_EQ(Chain(Written.Bytes).at(0).Value(Written.Bytes, tagCompression), 1u);
  EXPECT_TRUE(SamePixels(*ReadPage(Written.Bytes, 0).Bitmap, *Page));
}

TEST(TiffWriter, EmptyBufferIsRefused) {
  // A bitmap without pixels is an error, unlike a null pointer, which asks for a directory without
  // a page and succeeds in the tests below.
  TRasterBitmap Empty;
  TIOParams P;
  const TWriteResult Written = WriteNew(&Empty, P);
  EXPECT_TRUE(Written.Aborted);
  EXPECT_EQ(Written.Pages, 0);
  EXPECT_EQ(Written.Reason, "TIFF: the image is empty");
}

TEST(TiffWriter, OffsetsCountFromTheTiffStart) {
  auto Page = MakeBilevel(40, 6);
  TIOParams P = BilevelParams(0);
  P.TiffImageDescription = "later";
  // The start is odd on purpose. An offset that is even within the TIFF is then odd within the
  // stream, so aligning to the wrong origin would be noticed.
  const size_t Start = 101;
  const TWriteResult Written =
      WriteInto(std::vector<uint8_t>(Start, 0xAA), false, Page.get(), P, -1, int64_t(Start));
  ASSERT_FALSE(Written.Aborted);
  // Cutting off the leading bytes lets the parsing helpers treat the rest as a complete file, in
  // which every offset must already be right.
  const std::vector<uint8_t> Tiff(Written.Bytes.begin() + Start, Written.Bytes.end());
  EXPECT_EQ(Tiff[0], 'I');
  const std::vector<TIfd> Ifds = Chain(Tiff);
  ASSERT_EQ(Ifds.size(), 1u);
  EXPECT_EQ(Ifds[0].Offset % 2, 0u);
  const TEntry* Description = Ifds[0].Find(tagImageDescription);
  ASSERT_NE(Description, nullptr);
  // "later" and its closing zero take 6 bytes, more than the entry holds, so Value is an offset
  // here. Building the string from a pointer relies on that zero being in the file.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Tiff.data()) + Description->Value), "later");
  const uint32_t Strip = Ifds[0].Value(Tiff, tagStripOffsets);
  // Rows of 40 pixels take 5 bytes in the file, without the padding a bitmap row may have: 6 x 5 =
  // 30.
  ASSERT_EQ(Ifds[0].Value(Tiff, tagStripByteCounts), 6u * 5);
  // The first 8 bytes are the TIFF header, so strip data cannot begin before them.
  ASSERT_GE(Strip, 8u);
  for (int Y = 0; Y < 6; ++Y)
    EXPECT_TRUE(std::equal(Tiff.begin() + Strip + 5 * Y, Tiff.begin() + Strip + 5 * Y + 5,
                           Page->Scanline(Y)));
  EXPECT_TRUE(SamePixels(*ReadPage(Written.Bytes, 0, int64_t(Start)).Bitmap, *Page));
}

// ---- EXIF and the page-less directory ------------------------------------------

TEST(TiffWriter, ExifSetGoesIntoItsOwnDirectory) {
  TIOParams P;
  P.ExifPresent = true;
  P.ExifMake = "Maker";
  P.ExifModel = "M1";
  P.ExifXResolution = 72.9;
  P.ExifYResolution = 72;
  // Expected as 4000 / 1000000, the denominator used when the numerator fits into 32 bits.
  P.ExifExposureTime = 0.004;
  P.ExifFNumber = 5000000.5;
  P.ExifExifVersion = "0220";
  // The field has a fixed size of four characters. The rest must be cut off, so "0100" is read
  // back.
  P.ExifFlashPixVersion = "0100extra";
  P.ExifISOSpeedRatings = {100, 200};
  P.ExifUserCommentCode = "ASCII";
  P.ExifUserComment = "hello";
  P.SetTiffOrientation(3);
  // Without a bitmap the EXIF values are still written, in a directory that has no image width.
  const TWriteResult Written = WriteNew(nullptr, P);
  ASSERT_FALSE(Written.Aborted);
  const auto& B = Written.Bytes;
  const TIfd Ifd = Chain(B).at(0);
  EXPECT_FALSE(Ifd.Has(tagImageWidth));
  EXPECT_EQ(Ifd.Value(B, tagOrientation), 3u);
  ASSERT_TRUE(Ifd.Has(tagExifIfd));
  const TIfd Exif = ReadIfd(B, Ifd.Value(B, tagExifIfd));
  EXPECT_EQ(Exif.Offset % 2, 0u);
  // The EXIF directory is reached through its pointer tag and is not a page, so it must not link
  // to another directory.
  EXPECT_EQ(Exif.Next, 0u);
  EXPECT_TRUE(std::is_sorted(Exif.Entries.begin(), Exif.Entries.end(),
                             [](const TEntry& A, const TEntry& E) { return A.Tag < E.Tag; }));
  const TEntry* Exposure = Exif.Find(tagExposureTime);
  ASSERT_NE(Exposure, nullptr);
  EXPECT_EQ(U32At(B, Exposure->Value), 4000u);
  EXPECT_EQ(U32At(B, Exposure->Value + 4), 1000000u);
  const TEntry* FNumber = Exif.Find(tagFNumber);
  EXPECT_EQ(U32At(B, FNumber->Value + 4), 100u); // 5000000.5 needs a smaller denominator
  // 5000000.5 x 1000 = 5000000500 exceeds the 32-bit maximum of 4294967295, while 5000000.5 x 100
  // = 500000050 fits.
  EXPECT_EQ(U32At(B, FNumber->Value), 500000050u);
  EXPECT_EQ(Exif.Find(tagFlashpixVersion)->Count, 4u);

  const TReadBack Back = ReadPage(B, 0);
  EXPECT_TRUE(Back.Params.ExifPresent);
  EXPECT_EQ(Back.Params.ExifMake, "Maker");
  EXPECT_EQ(Back.Params.ExifModel, "M1");
  // The horizontal resolution of 72.9 comes back as the whole number 72, so it is truncated and
  // not rounded.
  EXPECT_EQ(Back.Params.DpiX(), 72);
  EXPECT_DOUBLE_EQ(Back.Params.ExifExposureTime, 0.004);
  EXPECT_EQ(Back.Params.ExifExifVersion, "0220");
  EXPECT_EQ(Back.Params.ExifFlashPixVersion, "0100");
  EXPECT_EQ(Back.Params.ExifISOSpeedRatings[1], 200);
  EXPECT_EQ(Back.Params.ExifUserComment, "hello");
}

TEST(TiffWriter, WithoutBufferOnlyTheDescriptiveTagsAreWritten) {
  TIOParams P;
  P.SetDpiX(150);
  P.SetDpiY(150);
  const TWriteResult Written = WriteNew(nullptr, P);
  // A directory without an image still counts as one page in the return value. Its tags are the
  // two resolutions and their unit.
  EXPECT_EQ(Written.Pages, 1);
  EXPECT_EQ(TagsOf(Chain(Written.Bytes).at(0)), (std::vector<uint16_t>{282, 283, 296}));
}

// ---- Insertion -------------------------------------------------------------------

// A document of pages made of distinct bilevel pictures.
struct TDocument {
  std::vector<std::unique_ptr<TRasterBitmap>> Pages;
  std::vector<uint8_t> Bytes;
};

// The first page creates the TIFF and each further one is inserted at index I. That equals the
// number of pages present, so it lands at the end.
TDocument MakeDocument(int PageCount, int Compression = 4) {
  TDocument Doc;
  for (int I = 0; I < PageCount; ++I) {
    // Width and seed both depend on I, so a page found in the wrong place cannot pass for its
    // neighbour.
    Doc.Pages.push_back(MakeBilevel(23 + I, 5, uint32_t(100 + I)));
    TIOParams P = BilevelParams(Compression);
    P.TiffImageIndex = I;
    TWriteResult W = WriteInto(Doc.Bytes, I > 0, Doc.Pages.back().get(), P);
    // EXPECT is needed here, because the ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_EQ(W.Pages, I + 1);
    Doc.Bytes = std::move(W.Bytes);
  }
  return Doc;
}

TEST(TiffWriter, InsertedPageLandsAtTheIndexAsked) {
  struct TCase {
    int Index;
    int Position; // where the new page is found afterwards
  };
  // An index beyond the last page and a negative index both append: 5 and -1 put the new page at
  // position 2 of a two-page document.
  for (TCase C : {TCase{0, 0}, TCase{1, 1}, TCase{2, 2}, TCase{5, 2}, TCase{-1, 2}}) {
    SCOPED_TRACE(C.Index);
    TDocument Doc = MakeDocument(2);
    auto Extra = MakeBilevel(31, 7, 999);
    TIOParams P = BilevelParams(3);
    P.TiffImageIndex = C.Index;
    const TWriteResult Written = WriteInto(Doc.Bytes, true, Extra.get(), P);
    ASSERT_FALSE(Written.Aborted);
    EXPECT_EQ(Written.Pages, 3);
    const std::vector<TIfd> Ifds = Chain(Written.Bytes);
    ASSERT_EQ(Ifds.size(), 3u);
    // Inserting at index 0 changes the first page, so the header has to point to the new
    // directory.
    EXPECT_EQ(U32At(Written.Bytes, 4), Ifds[0].Offset);
    std::vector<const TRasterBitmap*> Expected{Doc.Pages[0].get(), Doc.Pages[1].get()};
    // Builds the expected order by the same insertion on a plain list. Position 2 is the end of
    // the list, which insert accepts.
    Expected.insert(Expected.begin() + C.Position, Extra.get());
    for (int Page = 0; Page < 3; ++Page) {
      const TReadBack Back = ReadPage(Written.Bytes, Page);
      EXPECT_EQ(Back.Pages, 3);
      EXPECT_TRUE(SamePixels(*Back.Bitmap, *Expected[size_t(Page)])) << "page " << Page;
    }
  }
}

TEST(TiffWriter, InsertionIntoAStreamNotStartingWithIIWritesNothing) {
  // A big-endian TIFF, a stream cut after one letter and an empty stream. Each must be refused
  // before the first write, so the bytes are compared in full.
  for (std::vector<uint8_t> Bytes : {std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8},
                                     std::vector<uint8_t>{'I'}, std::vector<uint8_t>{}}) {
    auto Page = MakeBilevel(8, 2);
    TIOParams P = BilevelParams(4);
    const TWriteResult Written = WriteInto(Bytes, true, Page.get(), P);
    EXPECT_TRUE(Written.Aborted);
    EXPECT_EQ(Written.Pages, 0);
    EXPECT_EQ(Written.Bytes, Bytes);
    EXPECT_THAT(Written.Reason, HasSubstr("only to a TIFF that begins with II"));
  }
}

TEST(TiffWriter, InsertionIntoABrokenChainWritesNothing) {
  TDocument Doc = MakeDocument(2);
  const std::vector<TIfd> Ifds = Chain(Doc.Bytes);
  std::vector<uint8_t> Looping = Doc.Bytes;
  // The link to the next directory follows the 2-byte entry count and the entries of 12 bytes
  // each. In the last page it is zero, which ends the chain.
  const size_t NextField = Ifds[1].Offset + 2 + 12 * Ifds[1].Entries.size();
  // Points the last page back to the first, lowest byte first, so that following the links would
  // go round without end.
  for (int I = 0; I < 4; ++I) Looping[NextField + size_t(I)] = uint8_t(Ifds[0].Offset >> (8 * I));
  std::vector<uint8_t> Outside = Doc.Bytes;
  // This is the highest byte of the little-endian link. The zero link becomes 0x7F000000, far
  // beyond the end of the data.
  Outside[NextField + 3] = 0x7F;
  for (const std::vector<uint8_t>& Bytes : {Looping, Outside}) {
    auto Page = MakeBilevel(8, 2);
    TIOParams P = BilevelParams(4);
    // The damage is in the last link. An index past the two pages makes the writer follow the
    // chain as far as that.
    P.TiffImageIndex = 9;
    const TWriteResult Written = WriteInto(Bytes, true, Page.get(), P);
    EXPECT_TRUE(Written.Aborted);
    EXPECT_EQ(Written.Pages, 0);
    EXPECT_EQ(Written.Bytes, Bytes);
    EXPECT_THAT(Written.Reason, HasSubstr("chain of pages is damaged"));
  }
}

// ---- Faults ------------------------------------------------------------------------

class TiffWriteLimit : public ::testing::TestWithParam<int> {};

TEST_P(TiffWriteLimit, NewTiffIsLeftWithoutDirectory) {
  const int Compression = GetParam();
  auto Page = MakeBilevel(300, 120);
  TIOParams Probe = BilevelParams(Compression);
  // A first run without a limit gives the complete size, from which the limits near the end are
  // derived. It must be above 200, as Full - 200 is unsigned.
  const size_t Full = WriteNew(Page.get(), Probe).Bytes.size();
  // The limits stop the write at the first byte, inside the 8-byte header, right after it, early
  // in the file, halfway, and close to the end, down to a single missing byte.
  for (size_t Limit :
       {size_t(0), size_t(5), size_t(8), size_t(30), Full / 2, Full - 200, Full - 1}) {
    SCOPED_TRACE(Limit);
    TIOParams P = BilevelParams(Compression);
    const TWriteResult Written = WriteNew(Page.get(), P, int64_t(Limit));
    EXPECT_TRUE(Written.Aborted);
    EXPECT_EQ(Written.Pages, 0);
    EXPECT_LE(Written.Bytes.size(), Limit);
    EXPECT_EQ(Written.Reason,
              "TIFF: writing stopped after " + std::to_string(Written.Bytes.size()) + " bytes");
    // A failed file must not begin with the TIFF signature, so that readers reject it instead of
    // following a half-written directory.
    EXPECT_TRUE(Written.Bytes.size() < 2 || Written.Bytes[0] != 'I');
    const TReadBack Back = ReadPage(Written.Bytes, 0);
    EXPECT_EQ(Back.Pages, 0);
  }
}

TEST_P(TiffWriteLimit, InsertionLeavesTheExistingPagesReadable) {
  const int Compression = GetParam();
  TDocument Doc = MakeDocument(2, Compression);
  auto Extra = MakeBilevel(300, 120, 5);
  TIOParams Probe = BilevelParams(Compression);
  // Index 0 is the demanding case, because the header itself must change. It may do so only once
  // the new page is complete, or the old pages would be lost.
  Probe.TiffImageIndex = 0;
  const size_t Full = WriteInto(Doc.Bytes, true, Extra.get(), Probe).Bytes.size();
  // The first limit equals the present size and leaves no room to grow. The last one lacks a
  // single byte.
  for (size_t Limit :
       {Doc.Bytes.size(), Doc.Bytes.size() + 7, (Doc.Bytes.size() + Full) / 2, Full - 1}) {
    SCOPED_TRACE(Limit);
    TIOParams P = BilevelParams(Compression);
    P.TiffImageIndex = 0;
    const TWriteResult Written = WriteInto(Doc.Bytes, true, Extra.get(), P, int64_t(Limit));
    EXPECT_TRUE(Written.Aborted);
    // A failed insertion returns the number of pages still in the document, where a failed new
    // file returns 0.
    EXPECT_EQ(Written.Pages, 2);
    // The count in the message is the size of the whole stream, with the document that was there
    // before.
    EXPECT_EQ(Written.Reason,
              "TIFF: writing stopped after " + std::to_string(Written.Bytes.size()) + " bytes");
    ASSERT_EQ(Chain(Written.Bytes).size(), 2u);
    for (int Page = 0; Page < 2; ++Page) {
      const TReadBack Back = ReadPage(Written.Bytes, Page);
      EXPECT_FALSE(Back.Aborted);
      EXPECT_EQ(Back.Pages, 2);
      EXPECT_TRUE(SamePixels(*Back.Bitmap, *Doc.Pages[size_t(Page)]));
    }
  }
}

// Each value runs both tests of the fixture, 14 in all. JPEG is left out because a bilevel page
// asked for as JPEG is stored uncompressed, which value 0 covers.
INSTANTIATE_TEST_SUITE_P(Compressions, TiffWriteLimit, ::testing::Values(0, 1, 2, 3, 4, 5, 8));

TEST(TiffWriter, ProgressCountsRowsAndAHandlerCanStopTheSave) {
  auto Page = MakeBilevel(64, 50);
  std::vector<int> Seen;
  bool Aborting = false;
  // The handler stops the save by setting the same flag that the writer uses to report its own
  // failures.
  TProgressEvent Handler = [&](void*, int Percent) {
    Seen.push_back(Percent);
    if (Percent >= 50) Aborting = true;
  };
  std::string Reason;
  TProgressRec Progress;
  Progress.Handler = &Handler;
  Progress.Aborting = &Aborting;
  Progress.Reason = &Reason;
  TMemoryStream Stream;
  TIOParams P = BilevelParams(4);
  EXPECT_EQ(WriteTiff(Stream, false, Page.get(), Progress, P), 0);
  EXPECT_TRUE(Aborting);
  EXPECT_EQ(Reason, "") << "the user stopped it: nothing to explain";
  EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));
  ASSERT_FALSE(Seen.empty());
  EXPECT_EQ(Seen.front(), 0);
  // No report may follow the one that set the flag, so 50 has to be the last value seen.
  EXPECT_EQ(Seen.back(), 50);
  EXPECT_TRUE(Chain(Stream.Data()).empty());

  Seen.clear();
  // Progress still points to this flag, so a leftover true would stop the second save as well.
  Aborting = false;
  // Assigning to Handler is enough to replace the callback, since Progress holds the address of
  // this variable.
  Handler = [&](void*, int Percent) { Seen.push_back(Percent); };
  TMemoryStream Complete;
  EXPECT_EQ(WriteTiff(Complete, false, Page.get(), Progress, P), 1);
  // One report per row, made with the rows finished so far: the last is 49 x 100 / 50 = 98, and
  // 100 is not reported.
  EXPECT_EQ(Seen.size(), 50u);
  EXPECT_EQ(Seen.back(), 98);
}

// ---- The LZW coder on its own ------------------------------------------------------

TEST(TiffLzwEncode, DecodesBackAcrossTableResets) {
  std::vector<uint8_t> Data;
  uint32_t Seed = 1;
  // Alternates 2500 random bytes with 2500 bytes of a slow ramp in runs of seven. The random parts
  // fill the code table quickly and the ramps let it build longer strings, so 300000 bytes force
  // many resets.
  for (int I = 0; I < 300000; ++I)
    Data.push_back(I % 5000 < 2500 ? uint8_t(NextRandom(Seed)) : uint8_t(I / 7));
  TMemoryStream Stream;
  void* State = nullptr;
  bool Aborting = false;
  const int Row = 1000;
  // State begins as null and carries the coder from row to row, so the rows form one continuous
  // code stream.
  for (size_t At = 0; At < Data.size(); At += Row)
    TiffLzwEncode(Data.data() + At, Row, Stream, State, Aborting);
  // The call with null data ends the stream: pending bits are written and State is released and
  // set back to null.
  TiffLzwEncode(nullptr, 0, Stream, State, Aborting);
  EXPECT_EQ(State, nullptr);
  EXPECT_FALSE(Aborting);
  const std::vector<uint8_t>& Coded = Stream.Data();
  ASSERT_GE(Coded.size(), 2u);
  EXPECT_EQ(Coded[0], 0x80); // Clear, 9 bits, most significant bit first
  // Clear is code 256, in nine bits 1 0000 0000. The first eight bits make 0x80 and the ninth, a
  // zero, is the top bit of the second byte.
  EXPECT_EQ(Coded[1] & 0x80, 0);

  void* Decoder = nullptr;
  // The decoder gets the whole coded buffer in each call and delivers the next 1000 bytes, keeping
  // its place in Decoder.
  for (size_t At = 0; At < Data.size(); At += Row) {
    const uint8_t* Out = TiffLzwDecode(Coded.data(), Coded.size(), Row, Decoder);
    ASSERT_NE(Out, nullptr) << At;
    ASSERT_TRUE(std::equal(Out, Out + Row, Data.begin() + std::ptrdiff_t(At))) << At;
  }
  // Ends the decoding in the same way as the encoding, with null data and zero sizes.
  TiffLzwDecode(nullptr, 0, 0, Decoder);
}

TEST(TiffLzwEncode, ShortWriteSetsTheAbortFlagAndStateIsReleased) {
  TMemoryStream Stream;
  // 500 random bytes need far more than 3 bytes of code, so the write must fail in one of the two
  // calls.
  Stream.SetWriteLimit(3);
  std::vector<uint8_t> Row(500);
  uint32_t Seed = 9;
  for (auto& B : Row) B = uint8_t(NextRandom(Seed));
  void* State = nullptr;
  bool Aborting = false;
  TiffLzwEncode(Row.data(), int(Row.size()), Stream, State, Aborting);
  // The closing call is required after a failure too, since it releases the state. The flag is
  // checked after it because coded bytes may be held back until then.
  TiffLzwEncode(nullptr, 0, Stream, State, Aborting);
  EXPECT_TRUE(Aborting);
  EXPECT_EQ(State, nullptr);
}

// ---- Other readers -------------------------------------------------------------------

// Writes Bitmap as a file and returns its name.
std::string SaveFile(const std::filesystem::path& Folder, const std::string& Name,
                     TRasterBitmap& Bitmap, TIOParams P) {
  // P is a copy, so corrections made by the writer do not reach the caller, who uses the same
  // parameters for several files.
  const TWriteResult Written = WriteNew(&Bitmap, P);
  EXPECT_FALSE(Written.Aborted) << Name;
  const std::string Path = (Folder / Name).string();
  imagetest::SaveBytes(Path, Written.Bytes);
  return Path;
}

// Returns the raw status of std::system, of which only zero, meaning success, is of use. In a
// command with a pipe the redirection is appended to the last program, and the status is that
// program's too.
int RunTool(const std::string& Command) {
  return std::system((Command + " >/dev/null 2>&1").c_str());
}

TEST(TiffWriter, FilesAreValidForLibtiffTools) {
  const std::string TiffInfo = ToolPath("tiffinfo");
  const std::string TiffCmp = ToolPath("tiffcmp");
  if (TiffInfo.empty() || TiffCmp.empty()) GTEST_SKIP() << "libtiff-tools not installed";
  // The process number keeps test runs at the same time from sharing a folder.
  const auto Folder =
      std::filesystem::temp_directory_path() / ("vellora-tiffw-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Folder);

  // Fax pages store 1 = black: they must decode to the bytes of the
  // inverted page stored uncompressed.
  auto Bilevel = MakeBilevel(517, 40);
  auto Inverted = std::make_unique<TRasterBitmap>();
  Inverted->Assign(*Bilevel);
  InvertBits(*Inverted);
  const std::string InvertedFile = SaveFile(Folder, "inverted.tif", *Inverted, BilevelParams(0));
  TIOParams Described = BilevelParams(0);
  Described.TiffImageDescription = "abc";
  const std::string PlainBilevel = SaveFile(Folder, "bilevel.tif", *Bilevel, Described);
  // The pipe makes the status that of grep. The $ demands that the text ends right after "abc",
  // which would fail if padding were counted as part of it.
  EXPECT_EQ(RunTool(TiffInfo + " " + PlainBilevel + " 2>&1 | grep -q 'ImageDescription: abc$'"), 0);
  for (int Compression : {1, 2, 3, 4}) {
    const std::string File = SaveFile(Folder, "fax" + std::to_string(Compression) + ".tif",
                                      *Bilevel, BilevelParams(Compression));
    // With -D tiffinfo also decodes the image data, so a damaged strip is found and not just a bad
    // tag.
    EXPECT_EQ(RunTool(TiffInfo + " -D " + File), 0) << File;
    // With -t tiffcmp ignores differing tags, which is needed as compression and interpretation
    // differ here. The pixel data must still agree.
    EXPECT_EQ(RunTool(TiffCmp + " -t " + File + " " + InvertedFile), 0) << File;
  }
  for (int Compression : {5, 8}) {
    const std::string File = SaveFile(Folder, "bw" + std::to_string(Compression) + ".tif", *Bilevel,
                                      BilevelParams(Compression));
    EXPECT_EQ(RunTool(TiffInfo + " -D " + File), 0) << File;
    // LZW and PackBits keep the polarity of the bitmap, so they are compared with the plain page
    // and not with the inverted one.
    EXPECT_EQ(RunTool(TiffCmp + " -t " + File + " " + PlainBilevel), 0) << File;
  }
  for (TKind Kind :
       {TKind::Grey8, TKind::Palette4, TKind::Palette8, TKind::Rgb, TKind::Cmyk, TKind::Lab}) {
    TPage Page = MakePage(Kind, 301, 700);
    // The uncompressed file of each kind is the reference for its compressed versions. Colour
    // conversion happens in both, so it cannot cause a difference.
    const std::string Plain =
        SaveFile(Folder, std::string(KindName(Kind)) + ".tif", *Page.Source, Page.Params);
    EXPECT_EQ(RunTool(TiffInfo + " -D " + Plain), 0) << Plain;
    for (int Compression : {5, 8}) {
      TIOParams P = Page.Params;
      P.TiffCompression = uint8_t(Compression);
      const std::string File =
          SaveFile(Folder, std::string(KindName(Kind)) + std::to_string(Compression) + ".tif",
                   *Page.Source, P);
      EXPECT_EQ(RunTool(TiffInfo + " -D " + File), 0) << File;
      EXPECT_EQ(RunTool(TiffCmp + " -t " + File + " " + Plain), 0) << File;
    }
  }
  std::filesystem::remove_all(Folder);
}

TEST(TiffWriter, JpegFilesDecodeInLibtiff) {
  const std::string TiffInfo = ToolPath("tiffinfo");
  const std::string Tiff2Rgba = ToolPath("tiff2rgba");
  if (TiffInfo.empty() || Tiff2Rgba.empty()) GTEST_SKIP() << "libtiff-tools not installed";
  const auto Folder =
      std::filesystem::temp_directory_path() / ("vellora-tiffj-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Folder);
  auto Page = MakeGradient(203, 77);
  const std::string File = SaveFile(Folder, "jpeg.tif", *Page, JpegParams(85));
  EXPECT_EQ(RunTool(TiffInfo + " -D " + File), 0);
  const std::string Rgba = (Folder / "rgba.tif").string();
  // Here libtiff decodes the JPEG data, and -c none has it store the result uncompressed. The
  // reader used below then needs no JPEG decoding, and an error shared by writer and reader would
  // show.
  ASSERT_EQ(RunTool(Tiff2Rgba + " -c none " + File + " " + Rgba), 0);
  std::ifstream In(Rgba, std::ios::binary);
  const std::vector<uint8_t> Decoded{std::istreambuf_iterator<char>(In), {}};
  const auto Back = ReadPage(Decoded, 0);
  ASSERT_FALSE(Back.Aborted);
  // The width is checked before the comparison, which takes its bounds from the first bitmap.
  ASSERT_EQ(Back.Bitmap->Width(), 203);
  EXPECT_LT(MeanDifference(*Back.Bitmap, *Page), 2.0);
  std::filesystem::remove_all(Folder);
}

} // namespace
} // namespace vellora
