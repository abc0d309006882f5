// Hand-made TIFF files: tag rules in both byte orders, the page walk, pixel
// layouts, tiles and planes, and broken files that must end cleanly.

#include "imageio/fax/Fax.h"
#include "imageio/jpeg/Jpeg.h"
#include "imageio/lzw/TiffLzw.h"
#include "imageio/packbits/PackBits.h"
#include "raster/Conversions.h"
#include "tests/imageio/lzw/LzwTestEncoder.h"
#include "tests/imageio/tiff/TiffReadTestSupport.h"
#include "tests/imageio/tiff/TiffTestBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

namespace vellora {
namespace {

using namespace tifftest;
using testing::HasSubstr;
using TBytes = std::vector<uint8_t>;

// compress takes the buffer's capacity in Size and puts the real length back there, so Size starts
// at compressBound, the worst case for this input, and the buffer is cut to length afterwards. The
// result is a complete zlib stream, which the tests store under both Deflate codes, 8 and 32946.
TBytes Deflated(const TBytes& Plain) {
  uLongf Size = compressBound(uLong(Plain.size()));
  TBytes Out(Size);
  EXPECT_EQ(compress(Out.data(), &Size, Plain.data(), uLong(Plain.size())), Z_OK);
  Out.resize(Size);
  return Out;
}

// A grey page of Width x Height, one strip of uncompressed rows.
TTiffBuilder GreyPage(int Width, int Height, const TBytes& Pixels, bool Little = true) {
  TTiffBuilder B(Little);
  // The arguments of Image run width, height, samples per pixel, bits per sample, photometric and,
  // where given, compression. Photometric 1 makes 0 black, so a stored byte comes out as the grey
  // value itself.
  B.Image(Width, Height, 1, 8, 1).Strips({Pixels});
  return B;
}

// The parameter is the byte order handed to the builder: true writes a little-endian file (II),
// false a big-endian one (MM).
class TiffByteOrder : public testing::TestWithParam<bool> {};

// A TIFF entry has four bytes for its value; whatever is longer lies elsewhere and the entry holds
// its offset. "abc" with its closing zero just fits, while the rational and the long page name
// cannot, so both routes are taken in both byte orders.
TEST_P(TiffByteOrder, ReadsInlineAndOutOfLineValues) {
  TTiffBuilder B(GetParam());
  // One row per strip, so the two rows need the two strips given below. The tags are written
  // singly here instead of through Image, which leaves the page without a compression tag.
  B.Short(256, {4}).Short(257, {2}).Short(258, {8}).Short(262, {1}).Short(278, {1});
  B.Short(297, {3, 7}); // two SHORTs in the value field
  B.Rational(282, 11811, 100).Short(296, {3});
  B.Ascii(269, "abc").Ascii(270, "xyz", true).Ascii(285, "a longer page name");
  B.Strips({{10, 20, 30, 40}, {50, 60, 70, 80}}, false, true); // SHORT offsets, count 2
  const auto R = ReadTiffBytes(B.Build());
  ASSERT_FALSE(R.Aborting);
  const TIOParams& P = *R.Params;
  EXPECT_EQ(P.Width, 4);
  EXPECT_EQ(P.Height, 2);
  EXPECT_EQ(P.TiffPageNumber, 3);
  EXPECT_EQ(P.TiffPageCount, 7);
  // 11811 / 100 = 118.11 per centimetre, times 2.54 is 299.9994, so truncation gives 299 where
  // rounding would give 300.
  EXPECT_EQ(P.DpiX(), 299); // 118.11 pixels per centimetre, truncated
  // The file has a horizontal resolution (282) but no vertical one (283), so this one must stay at
  // its default and not copy the other.
  EXPECT_EQ(P.DpiY(), DefaultDpiY());
  EXPECT_EQ(P.TiffDocumentName, "abc");
  EXPECT_EQ(P.TiffImageDescription, "xyz");
  EXPECT_EQ(P.TiffPageName, "a longer page name");
  // With no compression tag in the file the parameter reads 0, and the rows are still taken as
  // uncompressed, as the pixel checks below show.
  EXPECT_EQ(P.TiffCompression, 0);
  EXPECT_EQ(P.TiffPhotometric, 1);
  // This is the last byte of the first strip; the next check reads the first byte of the second
  // strip, so a wrong offset or strip height would show in one of them.
  EXPECT_EQ(PixelAt(*R.Bitmap, 3, 0), (TBgr{40, 40, 40}));
  EXPECT_EQ(PixelAt(*R.Bitmap, 0, 1), (TBgr{50, 50, 50}));
}

TEST_P(TiffByteOrder, SixteenBitSamplesFollowTheFileOrder) {
  TTiffBuilder B(GetParam());
  TBytes Row;
  // Put16 writes in the builder's order, so the file holds 12 34 or 34 12 for the same number. The
  // 8-bit result keeps the high byte; reading in the wrong order would give 0x34 and 0xCD.
  for (uint16_t V : {0x1234, 0xABCD}) B.Put16(Row, V);
  B.Image(2, 1, 1, 16, 1).Strips({Row});
  const auto R = ReadTiffBytes(B.Build());
  EXPECT_EQ(PixelAt(*R.Bitmap, 0, 0).G, 0x12);
  EXPECT_EQ(PixelAt(*R.Bitmap, 1, 0).G, 0xAB);
}

// The generator turns the flag into the two byte-order marks, so a failing test shows in its name
// which order broke.
INSTANTIATE_TEST_SUITE_P(Orders, TiffByteOrder, testing::Values(true, false),
                         [](const auto& Info) { return Info.param ? "II" : "MM"; });

TEST(TiffTags, BitsPerSampleMustAgree) {
  TTiffBuilder Mixed;
  // Setting tag 258 again after Image replaces the uniform depths with 8, 8 and 16. The strip
  // holds more than the three bytes of an 8-bit pixel, so the refusal comes from the depths and
  // not from missing data.
  Mixed.Image(1, 1, 3, 8, 2).Short(258, {8, 8, 16}).Strips({{1, 2, 3, 4, 5, 6}});
  const auto Refused = ReadTiffBytes(Mixed.Build());
  EXPECT_TRUE(Refused.Aborting);
  EXPECT_EQ(Refused.Reason, "TIFF page 1: samples of 8 and 16 bits in one page are not supported");
  TTiffBuilder Same;
  Same.Image(1, 1, 3, 8, 2).Strips({{1, 2, 3}});
  const auto R = ReadTiffBytes(Same.Build());
  EXPECT_FALSE(R.Aborting);
  EXPECT_EQ(R.Params->BitsPerSample, 8);
  // The strip stores red, green, blue as 1, 2, 3, while TBgr lists blue first; expected colours
  // throughout these tests are therefore the file's bytes in reverse.
  EXPECT_EQ(PixelAt(*R.Bitmap, 0, 0), (TBgr{3, 2, 1}));
}

TEST(TiffTags, BilevelWithoutPhotometricIsWhiteIsZero) {
  TTiffBuilder B;
  // Image sets a photometric value, so it has to be removed again to get a page without one. In
  // 0x0F the first four pixels are 0 and the last four 1; read as white-is-zero, pixel 0 is white
  // and pixel 7 black.
  B.Image(8, 1, 1, 1, 0).Remove(262).Strips({{0x0F}});
  const auto R = ReadTiffBytes(B.Build());
  EXPECT_EQ(R.Params->TiffPhotometric, 0);
  EXPECT_TRUE(BitWhite(*R.Bitmap, 0, 0));
  EXPECT_FALSE(BitWhite(*R.Bitmap, 7, 0));
  TTiffBuilder Black;
  // The same byte with photometric 1 must give the opposite picture, which shows that the first
  // result came from the default and not from a fixed polarity.
  Black.Image(8, 1, 1, 1, 1).Strips({{0x0F}});
  const auto RB = ReadTiffBytes(Black.Build());
  EXPECT_FALSE(BitWhite(*RB.Bitmap, 0, 0));
  EXPECT_TRUE(BitWhite(*RB.Bitmap, 7, 0));
}

TEST(TiffTags, ExifDirectoryIsRead) {
  TTiffBuilder B;
  B.Image(1, 1, 1, 8, 1).Strips({{9}});
  // The arguments are tag, type 4 (LONG), count 1 and value. The 8 only holds the place until the
  // directory has been appended and its real offset is known.
  B.Field(34665, 4, 1, 8); // the EXIF directory sits in the strip: built below
  auto File = B.Build();
  // append an EXIF directory with ExposureTime 1/50 and ExifVersion "0220"
  const uint32_t Exif = uint32_t(File.size());
  // The directory is laid out by hand: a 2-byte entry count, two entries of 12 bytes, the 4-byte
  // offset of the next directory, then the rational.
  TBytes Dir;
  B.Put16(Dir, 2);
  // ExposureTime is a rational of eight bytes, too long for the entry, so the entry points behind
  // the directory: 2 + 24 + 4 = 30 bytes after its start.
  B.Put16(Dir, 33434), B.Put16(Dir, 5), B.Put32(Dir, 1), B.Put32(Dir, Exif + 2 + 24 + 4);
  // Type 7 with four bytes fits in the value field, so the version text sits in the entry itself
  // and needs no offset.
  B.Put16(Dir, 36864), B.Put16(Dir, 7), B.Put32(Dir, 4),
      Dir.insert(Dir.end(), {'0', '2', '2', '0'});
  B.Put32(Dir, 0);
  B.Put32(Dir, 1), B.Put32(Dir, 50);
  File.insert(File.end(), Dir.begin(), Dir.end());
  // Tag 34665 is 0x8769, stored low byte first as 69 87; the 4 after it is the low byte of the
  // type and makes a chance match elsewhere less likely. The bound keeps the whole 12-byte entry
  // inside the file.
  for (size_t I = 0; I + 12 <= File.size(); ++I) // patch the 34665 entry's value
    if (File[I] == 0x69 && File[I + 1] == 0x87 && File[I + 2] == 4) {
      // The value field starts 8 bytes into the entry. Setting its two low bytes is enough because
      // the placeholder 8 left the upper two at zero and this small file ends far below 64 KB.
      File[I + 8] = uint8_t(Exif), File[I + 9] = uint8_t(Exif >> 8);
      break;
    }
  const auto R = ReadTiffBytes(File);
  EXPECT_TRUE(R.Params->ExifPresent);
  EXPECT_DOUBLE_EQ(R.Params->ExifExposureTime, 0.02);
  EXPECT_EQ(R.Params->ExifExifVersion, "0220");
}

// Three one-pixel pages; the next-directory fields can be bent into loops.
TTiffBuilder ThreePages() {
  TTiffBuilder B;
  for (int P = 0; P < 3; ++P) {
    // NewPage goes between pages and not after the last, so the chain has exactly three
    // directories. Their single pixels are 10, 20 and 30, which tells a test which page was read.
    if (P) B.NewPage();
    B.Image(1, 1, 1, 8, 1).Strips({{uint8_t(10 * (P + 1))}});
  }
  return B;
}

TEST(TiffPageWalk, CountsPagesAndReadsTheWantedOne) {
  auto File = ThreePages().Build();
  // The count must be 3 for whichever page is wanted: finding the page early may not stop the walk
  // along the chain.
  for (int Index = 0; Index < 3; ++Index) {
    const auto R = ReadTiffBytes(File, {.Index = Index});
    EXPECT_EQ(R.Pages, 3);
    EXPECT_EQ(R.Params->TiffImageCount, 3);
    EXPECT_EQ(PixelAt(*R.Bitmap, 0, 0).G, 10 * (Index + 1));
  }
}

// The reason names the page the user asked for, counted from 1.
TEST(TiffPageWalk, ReasonsNameThePage) {
  TTiffBuilder B;
  B.Image(1, 1, 1, 8, 1).Strips({{10}}).NewPage();
  // The middle page gets its strip offset and byte count by hand: 16 bytes at 1 MB, far behind the
  // end of this small file.
  B.Image(4, 4, 1, 8, 1).Long(273, {1u << 20}).Long(279, {16}).NewPage();
  B.Image(1, 1, 1, 8, 1).Strips({{30}});
  const auto File = B.Build();
  const auto R = ReadTiffBytes(File, {.Index = 1});
  EXPECT_TRUE(R.Aborting);
  EXPECT_EQ(R.Reason, "TIFF page 2: strip 1 lies outside the file");
  // The damage on page 2 must not spoil page 3: the walk passes its directory, and its strip
  // matters only when that page is the one being read.
  EXPECT_EQ(ReadTiffBytes(File, {.Index = 2}).Reason, "");
}

TEST(TiffPageWalk, MissingPageChangesNothing) {
  const auto File = ThreePages().Build();
  // 3 is one past the last index and -1 lies before the first. In both cases the page count is
  // still returned, nothing is reported as a failure, and the caller's parameters and bitmap stay
  // as they were.
  for (int Index : {3, -1}) {
    TReadResult R;
    // A recognisable width is planted before the call, so that even filling the parameters with
    // defaults would be noticed. ReadTiff is called directly here because the parameters have to
    // be prepared first.
    R.Params->Width = 12345;
    R.Params->TiffImageIndex = Index;
    TMemoryStream Stream(File);
    TProgressRec Progress;
    Progress.Aborting = &R.Aborting;
    EXPECT_EQ(ReadTiff(*R.Bitmap, Stream, R.Params.get(), Progress, false, R.Mask, false, false),
              3);
    EXPECT_FALSE(R.Aborting);
    EXPECT_EQ(R.Params->Width, 12345);
    EXPECT_EQ(R.Bitmap->Width(), 0);
  }
  // The parameter record is optional: with a null pointer, and with a progress record that has no
  // abort flag attached, the call must still return the page count.
  TRasterBitmap Bitmap;
  TMemoryStream Stream(File);
  TProgressRec Progress;
  std::unique_ptr<TAlphaMask> Mask;
  EXPECT_EQ(ReadTiff(Bitmap, Stream, nullptr, Progress, false, Mask, false, false), 3);
}

TEST(TiffPageWalk, ChainsEndAtLoopsAndAtTheEndOfTheFile) {
  auto Builder = ThreePages();
  auto File = Builder.Build();
  // The offsets are filled in by Build, so the case table can be set up only after the first
  // build. The table copies the values it needs, so later builds do not disturb it.
  const auto& Ifds = Builder.IfdOffsets;
  struct TCase {
    const char* Name;
    uint32_t LastNext;
    int Pages;
  } Cases[] = {{"to itself", Ifds[2], 3},
               {"to the first", Ifds[0], 3},
               {"to the middle", Ifds[1], 3},
               {"past the end", 1u << 30, 3},
               {"negative", 0x80000000u, 3},
               // read at 2, the version 42 counts 42 entries that run past the end
               {"inside the header", 2, 3}};
  for (const auto& C : Cases) {
    // LastNext replaces the next-directory offset of the third page. Whatever it points to, the
    // walk has to end with the three real pages; following a loop would run forever or count pages
    // twice.
    auto Bent = Builder.LastNext(C.LastNext).Build();
    // The last page is asked for, so the reader has to handle the bent link while it still has
    // that page to deliver.
    const auto R = ReadTiffBytes(Bent, {.Index = 2});
    EXPECT_EQ(R.Pages, C.Pages) << C.Name;
  }
  // the last directory ends exactly at the end of the file: it is not counted
  auto Cut = ThreePages().CutLastNext().Build();
  // CutLastNext drops the four bytes of the last next-directory field. A directory must be
  // complete with that field to count, so two pages remain of three.
  EXPECT_EQ(ReadTiffBytes(Cut).Pages, 2);
}

struct THeaderCase {
  const char* Name;
  TBytes File;
  int Pages;
  const char* Reason; // empty when the read goes on
};

// A file that yields no page at all must end with the abort flag, a reason and a count of 0,
// unlike a missing page in a good file, which is no failure.
TEST(TiffPageWalk, HeaderRules) {
  const THeaderCase Cases[] = {
      {"not a TIFF", {'P', 'K', 3, 4, 0, 0, 0, 0}, 0, "TIFF: the file does not begin with II"},
      {"too short", {'I', 'I'}, 0, "TIFF: the file ends inside its header"},
      // a TIFF without a page is no image
      {"no first directory", {'I', 'I', 42, 0, 0, 0, 0, 0}, 0, "TIFF: the file has no pages"},
      {"directory past the end", {'I', 'I', 42, 0, 100, 0, 0, 0}, 0, "has no pages"},
      // the entry count claims more entries than the file holds
      {"entries past the end", {'I', 'I', 42, 0, 8, 0, 0xFF, 0xFF, 0, 1}, 0, "has no pages"},
  };
  for (const auto& C : Cases) {
    const auto R = ReadTiffBytes(C.File);
    EXPECT_EQ(R.Pages, C.Pages) << C.Name;
    EXPECT_TRUE(R.Aborting) << C.Name;
    EXPECT_THAT(R.Reason, HasSubstr(C.Reason)) << C.Name;
  }
  // a version other than 42 is not examined
  auto File = GreyPage(1, 1, {7}).Build();
  // Byte 2 is the low byte of the version number in a little-endian file, so this turns 42 into 43
  // and leaves the rest intact.
  File[2] = 43;
  EXPECT_FALSE(ReadTiffBytes(File).Aborting);
}

// The LZW decoder is handed in as an option rather than built into the reader. Without it, an LZW
// page is refused before the bitmap gets a size, while pages in other compressions do not need it.
TEST(TiffLzwPages, NeedAnInstalledDecoder) {
  TBytes Pixels(6 * 4);
  for (size_t I = 0; I < Pixels.size(); ++I) Pixels[I] = uint8_t(I * 9);
  TTiffBuilder B;
  B.Image(6, 4, 1, 8, 1, 5).Strips({lzwtest::EncodeLzw(Pixels)});
  const auto File = B.Build();

  const auto Without = ReadTiffBytes(File);
  EXPECT_TRUE(Without.Aborting);
  EXPECT_EQ(Without.Reason, "TIFF page 1: no LZW decoder is installed");
  EXPECT_EQ(Without.Bitmap->Width(), 0);
  // A query for the parameters alone must report the same failure as a full read, so a caller can
  // learn beforehand that the page will not decode. The tags are read before the refusal, so size
  // and compression are still there.
  const auto ParamsOnly = ReadTiffBytes(File, {.ParamsOnly = true});
  EXPECT_TRUE(ParamsOnly.Aborting); // the parameters are still filled
  EXPECT_EQ(ParamsOnly.Reason, Without.Reason);
  EXPECT_EQ(ParamsOnly.Params->Width, 6);
  EXPECT_EQ(ParamsOnly.Params->TiffCompression, 5);
  EXPECT_EQ(ParamsOnly.Params->TiffImageCount, 1);

  const auto With = ReadTiffBytes(File, {.Lzw = TiffLzwDecode});
  EXPECT_FALSE(With.Aborting);
  // Column 5 of row 3 in a page 6 wide is byte 3 * 6 + 5 = 23, the last one, so the strip must
  // have been decoded to its end.
  EXPECT_EQ(PixelAt(*With.Bitmap, 5, 3).R, Pixels[23]);
  // With a decoder installed the same query succeeds, and the bitmap stays empty because no pixels
  // were asked for.
  const auto Query = ReadTiffBytes(File, {.ParamsOnly = true, .Lzw = TiffLzwDecode});
  EXPECT_FALSE(Query.Aborting);
  EXPECT_EQ(Query.Bitmap->Width(), 0);
}

TEST(TiffLzwPages, PredictorIsUndone) {
  // RGB 8-bit and grey 16-bit rows stored as differences to the left pixel
  const TBytes Rgb = {10, 20, 30, 5, 5, 5, 250, 0, 1};
  TTiffBuilder B;
  B.Image(3, 1, 3, 8, 2, 5).Short(317, {2}).Strips({lzwtest::EncodeLzw(Rgb)});
  const auto R = ReadTiffBytes(B.Build(), {.Lzw = TiffLzwDecode});
  EXPECT_EQ(PixelAt(*R.Bitmap, 1, 0), (TBgr{35, 25, 15}));
  EXPECT_EQ(PixelAt(*R.Bitmap, 2, 0), (TBgr{36, 25, 9}));

  // Samples of 16 bits are added as whole numbers in the file's byte order: 0x1000 + 0x2000 =
  // 0x3000, whose high byte is 0x30.
  const TBytes Grey = {0x00, 0x10, 0x00, 0x20}; // little-endian 0x1000, +0x2000
  TTiffBuilder G;
  G.Image(2, 1, 1, 16, 1, 5).Short(317, {2}).Strips({lzwtest::EncodeLzw(Grey)});
  const auto RG = ReadTiffBytes(G.Build(), {.Lzw = TiffLzwDecode});
  EXPECT_EQ(PixelAt(*RG.Bitmap, 1, 0).G, 0x30);
}

// Both Deflate codes, rows stored as differences to the left pixel.
TEST(TiffDeflatePages, PredictorIsUndone) {
  // The sums start afresh in each row. The second row goes 1, 5, 12 in red, 2, 7, 15 in green and
  // 3, 9, 18 in blue; carrying on from the first row would shift them.
  const TBytes Rgb = {10, 20, 30, 5, 5, 5, 250, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (uint16_t Compression : {8, 32946}) {
    TTiffBuilder B;
    // One row per strip, so the 18 bytes are split after the ninth and each half is its own zlib
    // stream. The decoder has to start anew for the second strip.
    B.Image(3, 2, 3, 8, 2, Compression).Short(317, {2}).Short(278, {1});
    B.Strips({Deflated(TBytes(Rgb.begin(), Rgb.begin() + 9)),
              Deflated(TBytes(Rgb.begin() + 9, Rgb.end()))});
    const auto R = ReadTiffBytes(B.Build());
    ASSERT_FALSE(R.Aborting) << R.Reason;
    EXPECT_EQ(PixelAt(*R.Bitmap, 1, 0), (TBgr{35, 25, 15})) << Compression;
    EXPECT_EQ(PixelAt(*R.Bitmap, 2, 0), (TBgr{36, 25, 9})) << Compression;
    EXPECT_EQ(PixelAt(*R.Bitmap, 2, 1), (TBgr{18, 15, 12})) << Compression;
  }
}

// A JPEG image of one colour, coded in the colour space Photometric names.
TBytes OneColourJpeg(int Width, int Height, TBgr Colour, uint8_t Photometric) {
  TRasterBitmap Image;
  Image.Allocate(Width, Height, pf24bgr);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) std::memcpy(Image.Scanline(Y) + 3 * X, &Colour, 3);
  TIOParams P;
  P.JpegPhotometric = Photometric;
  // High quality keeps the loss on a flat colour small enough for the tolerance in Near.
  P.JpegQuality = 95;
  TMemoryStream Out;
  bool Aborting = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborting;
  WriteJpeg(Out, Image, P, Progress);
  EXPECT_FALSE(Aborting);
  const auto Bytes = Out.Contents();
  // The bytes are copied into a vector so that the result outlives the local stream.
  return TBytes(Bytes.begin(), Bytes.end());
}

// JPEG and its colour conversion round, so colours are compared with a tolerance of 3 in each
// channel. Swapped red and blue differ by far more and still fail.
bool Near(TBgr A, TBgr B) {
  return std::abs(A.B - B.B) <= 3 && std::abs(A.G - B.G) <= 3 && std::abs(A.R - B.R) <= 3;
}

// RGB pages keep red and blue apart; YCbCr and grey pages are converted (the
// grey of the JPEG library: 0.587 G + 0.114 B).
TEST(TiffJpegPages, ColoursComeOutInPlace) {
  // Red would turn into blue if the channels were swapped, and teal has unequal green and blue. As
  // grey, teal is 0.587 * 128 + 0.114 * 160 = 93.4, hence the 93 expected below.
  const TBgr Red{0, 0, 255}, Teal{160, 128, 0};
  struct TCase {
    int Photometric, Samples;
    uint8_t Coded; // the JPEG colour space: 0 RGB, 1 grey, 2 YCbCr
    TBgr Colour, Expected;
  };
  for (const TCase& C : {TCase{2, 3, 0, Red, Red}, TCase{6, 3, 2, Red, Red},
                         TCase{2, 3, 0, Teal, Teal}, TCase{1, 1, 1, Teal, TBgr{93, 93, 93}}}) {
    TTiffBuilder B;
    // With 8 rows per strip the 16 rows need two strips, and each strip is a complete JPEG image
    // of 24 x 8 pixels.
    B.Image(24, 16, C.Samples, 8, C.Photometric, 7).Short(278, {8});
    B.Strips({OneColourJpeg(24, 8, C.Colour, C.Coded), OneColourJpeg(24, 8, C.Colour, C.Coded)});
    const auto R = ReadTiffBytes(B.Build());
    ASSERT_FALSE(R.Aborting) << R.Reason;
    // Row 0 comes from the first strip and row 15 from the end of the second, so both images must
    // land in their place. Column 23 is the right edge.
    for (int Y : {0, 15}) EXPECT_TRUE(Near(PixelAt(*R.Bitmap, 23, Y), C.Expected)) << C.Photometric;
    EXPECT_EQ(R.Params->TiffCompression, 7);
    EXPECT_EQ(R.Params->Width, 24);
  }
}

// The old-style image at the interchange format is decoded whole; the page's
// parameters stay those of its tags.
TEST(TiffJpegPages, OldStyleImageAtTheInterchangeFormat) {
  const TBytes Jpeg = OneColourJpeg(20, 12, {200, 100, 50}, 2);
  TTiffBuilder B;
  B.Image(20, 12, 3, 8, 6, 6).Short(512, {1}).Rational(282, 300, 1).Strips({Jpeg});
  // Tags 513 and 514 give the position and length of the JPEG stream. The TIFF header takes 8
  // bytes and the strip follows it directly, so the offset is 8 and both the strip and these tags
  // lead to the same bytes.
  B.Long(513, {8}).Long(514, {uint32_t(Jpeg.size())}); // the first block lies at 8
  const auto R = ReadTiffBytes(B.Build());
  ASSERT_FALSE(R.Aborting) << R.Reason;
  EXPECT_TRUE(Near(PixelAt(*R.Bitmap, 19, 11), {200, 100, 50}));
  EXPECT_EQ(R.Params->TiffCompression, 6);
  // The 300 comes from the page's own resolution tag; reading the embedded JPEG must not overwrite
  // it.
  EXPECT_EQ(R.Params->DpiX(), 300);
}

TEST(TiffPixels, FourBitGreyOfOddWidth) {
  TTiffBuilder B;
  // Three pixels of four bits take 12 bits, and rows start on whole bytes, so each row has two
  // bytes and an unused last nibble. The nibbles are 0, F, 8 and 1, 2, 3.
  B.Image(3, 2, 1, 4, 1).Strips({{0x0F, 0x80, 0x12, 0x30}});
  const auto R = ReadTiffBytes(B.Build());
  EXPECT_EQ(PixelAt(*R.Bitmap, 0, 0).G, 0);
  // Grey nibbles are multiplied by 16, so F gives 240 and not 255; the RGB pages further down
  // spread theirs over the full range with a factor of 17.
  EXPECT_EQ(PixelAt(*R.Bitmap, 1, 0).G, 240);
  EXPECT_EQ(PixelAt(*R.Bitmap, 2, 0).G, 128);
  EXPECT_EQ(PixelAt(*R.Bitmap, 2, 1).G, 48);
  TTiffBuilder W;
  W.Image(3, 2, 1, 4, 0).Strips({{0x0F, 0x80, 0x12, 0x30}});
  // White-is-zero inverts after scaling: 255 - 240 = 15.
  EXPECT_EQ(PixelAt(*ReadTiffBytes(W.Build()).Bitmap, 1, 0).G, 15);
}

// Chosen behaviour: 2-bit grey shows its four levels.
TEST(TiffPixels, TwoBitGreyShowsItsLevels) {
  TTiffBuilder B;
  B.Image(4, 1, 1, 2, 1).Strips({{0x1B}}); // 00 01 10 11
  const auto R = ReadTiffBytes(B.Build());
  // The four levels spread evenly over the range: 0, 85, 170, 255.
  for (int X = 0; X < 4; ++X) EXPECT_EQ(PixelAt(*R.Bitmap, X, 0).G, X * 85);
}

TEST(TiffPixels, TwoBitPaletteUsesTwoBytesPerRowOfFive) {
  TTiffBuilder B;
  // A TIFF colour map stores the channels one after another: for 2 bits, four reds, four greens,
  // four blues. Blue of entry 3 is therefore at 8 + 3.
  std::vector<uint16_t> Map(12, 0);
  // The added 0xFF fills the low byte, so entry 1 is 0x40FF. The result must be 0x40, the high
  // byte alone, without rounding up.
  for (int I = 0; I < 4; ++I) Map[I] = uint16_t(I * 0x4000 + 0xFF); // red ramp
  Map[8 + 3] = 0xFF00;                                              // blue of entry 3
  // Five pixels of two bits take 10 bits, so two bytes per row. The first row reads 0 1 2 3 3 and
  // the second 3 2 1 0 0; rows packed without padding would shift the second one.
  B.Image(5, 2, 1, 2, 3).Short(320, Map).Strips({{0x1B, 0xC0, 0xE4, 0x00}});
  const auto R = ReadTiffBytes(B.Build());
  ASSERT_FALSE(R.Aborting);
  EXPECT_EQ(R.Params->ColorMapCount, 4);
  EXPECT_EQ(PixelAt(*R.Bitmap, 1, 0), (TBgr{0, 0, 0x40}));
  EXPECT_EQ(PixelAt(*R.Bitmap, 4, 0), (TBgr{0xFF, 0, 0xC0}));
  EXPECT_EQ(PixelAt(*R.Bitmap, 0, 1), (TBgr{0xFF, 0, 0xC0}));
  EXPECT_EQ(PixelAt(*R.Bitmap, 3, 1), (TBgr{0, 0, 0}));
}

TEST(TiffPixels, SixteenBitGreyScalingDependsOnSoftware) {
  for (bool Molli : {false, true}) {
    TTiffBuilder B;
    B.Image(1, 1, 1, 16, 1).Strips({{0x00, 0x0A}}); // 0x0A00
    if (Molli) B.Ascii(305, "Look@Molli v1.1 beta");
    // The 16-bit value is 0x0A00. Normally its top byte is shown, 0x0A; with this text in tag 305
    // it is scaled as if it had 12 bits, so 0x0A00 / 16 = 0xA0.
    EXPECT_EQ(PixelAt(*ReadTiffBytes(B.Build()).Bitmap, 0, 0).G, Molli ? 0xA0 : 0x0A);
  }
}

TEST(TiffPixels, PackBitsStripAndZeroByteCountReadToTheEnd) {
  TTiffBuilder B;
  // In PackBits 0xFD is -3 and repeats the next byte 1 + 3 = 4 times, giving 7 7 7 7; 0x03 copies
  // the following 3 + 1 = 4 bytes. Each packet fills one row.
  B.Image(4, 2, 1, 8, 1, 32773).Strips({{0xFD, 7, 0x03, 1, 2, 3, 4}});
  const auto R = ReadTiffBytes(B.Build());
  EXPECT_FALSE(R.Aborting);
  EXPECT_EQ(PixelAt(*R.Bitmap, 3, 0).G, 7);
  EXPECT_EQ(PixelAt(*R.Bitmap, 3, 1).G, 4);

  TTiffBuilder Z;
  Z.Image(2, 1, 1, 8, 1).Strips({{5, 6}});
  auto File = Z.Build();
  File.resize(File.size()); // the strip is last but one; count 0 reads to the end
  TTiffBuilder Zero;
  // The byte count from Strips is replaced with 0. Such a strip must be taken as reaching to the
  // end of the file, not as empty.
  Zero.Image(2, 1, 1, 8, 1).Strips({{5, 6}}).Long(279, {0});
  const auto RZ = ReadTiffBytes(Zero.Build());
  EXPECT_FALSE(RZ.Aborting);
  EXPECT_EQ(PixelAt(*RZ.Bitmap, 1, 0).G, 6);
}

TEST(TiffPixels, AlphaGoesToTheMask) {
  TTiffBuilder B;
  // Tag 338 with value 2 marks the fourth sample as unassociated alpha. It goes to the mask
  // unchanged, and the colours are not multiplied by it: the fully transparent second pixel keeps
  // 4, 5, 6.
  B.Image(2, 1, 4, 8, 2).Short(338, {2}).Strips({{1, 2, 3, 255, 4, 5, 6, 0}});
  const auto R = ReadTiffBytes(B.Build());
  ASSERT_TRUE(R.Mask);
  EXPECT_EQ(R.Mask->GetPixel(0, 0), 255);
  EXPECT_EQ(R.Mask->GetPixel(1, 0), 0);
  // Full must be false because one pixel is not opaque.
  EXPECT_FALSE(R.Mask->Full());
  EXPECT_EQ(PixelAt(*R.Bitmap, 1, 0), (TBgr{6, 5, 4}));
}

struct TLayoutCase {
  const char* Name;
  TTiffBuilder File;
  std::vector<TBgr> Row; // the page's first row
};

// Builds a page of a single row in one strip, which is enough to check how samples are unpacked.
TTiffBuilder Layout(int Width, int Samples, int Bits, int Photometric, const TBytes& Row,
                    bool Little = true) {
  TTiffBuilder B(Little);
  B.Image(Width, 1, Samples, Bits, Photometric).Strips({Row});
  return B;
}

// Valid TIFF sample layouts decode, whatever their depth.
TEST(TiffPixels, SampleDepthsFromOneToSixteenBits) {
  std::vector<TLayoutCase> Cases;
  // R G B nibbles F 0 8 and F 0 1: four bits span 0..255
  Cases.push_back(
      {"4-bit RGB", Layout(2, 3, 4, 2, {0xF0, 0x8F, 0x01}), {{136, 0, 255}, {17, 0, 255}}});
  // 0xE4 is 11 10 01 00 in bits: red 3, green 2, blue 1, each times 85, and two unused bits.
  Cases.push_back({"2-bit RGB", Layout(1, 3, 2, 2, {0xE4}), {{85, 170, 255}}}); // 3 2 1 (0)
  // 12-bit samples 0xABC and 0x123 keep their top eight bits
  Cases.push_back({"12-bit grey",
                   Layout(2, 1, 12, 1, {0xAB, 0xC1, 0x23}),
                   {{0xAB, 0xAB, 0xAB}, {0x12, 0x12, 0x12}}});
  Cases.push_back(
      {"12-bit white-is-zero", Layout(1, 1, 12, 0, {0xAB, 0xC0}), {{0x54, 0x54, 0x54}}});
  Cases.push_back(
      {"12-bit RGB", Layout(1, 3, 12, 2, {0xFF, 0xF8, 0x00, 0x00, 0x00}), {{0x00, 0x80, 0xFF}}});
  // The bits are 111111 000001 0000. The full value 63 must reach 255, where a plain shift by two
  // would stop at 252; the value 1 gives 4.
  Cases.push_back({"6-bit grey", Layout(2, 1, 6, 1, {0xFC, 0x10}), {{255, 255, 255}, {4, 4, 4}}});
  Cases.push_back({"16-bit RGB, little-endian",
                   Layout(1, 3, 16, 2, {0x34, 0x12, 0xCD, 0xAB, 0x00, 0xFF}),
                   {{0xFF, 0xAB, 0x12}}});
  Cases.push_back({"16-bit RGB, big-endian",
                   Layout(1, 3, 16, 2, {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00}, false),
                   {{0xFF, 0xAB, 0x12}}});
  // planar: a plane per sample, the strips of one plane after the other's
  TTiffBuilder PlanarGrey;
  PlanarGrey.Image(2, 1, 2, 8, 1).Short(284, {2}).Strips({{10, 200}, {255, 0}});
  Cases.push_back({"planar grey and alpha", PlanarGrey, {{10, 10, 10}, {200, 200, 200}}});
  TTiffBuilder Planar16;
  Planar16.Image(1, 1, 3, 16, 2).Short(284, {2}).Strips({{0, 0x10}, {0, 0x20}, {0, 0x30}});
  Cases.push_back({"planar 16-bit RGB", Planar16, {{0x30, 0x20, 0x10}}});
  // Each layout, grey ones included, must come out as 24-bit colour, so the expected rows can be
  // given as TBgr throughout. The format is asserted first because the pixel checks build on it.
  for (auto& C : Cases) {
    const auto R = ReadTiffBytes(C.File.Build());
    EXPECT_FALSE(R.Aborting) << C.Name;
    ASSERT_EQ(R.Bitmap->PixelFormat(), pf24bgr) << C.Name;
    for (size_t X = 0; X < C.Row.size(); ++X)
      EXPECT_EQ(PixelAt(*R.Bitmap, int(X), 0), C.Row[X]) << C.Name << " pixel " << X;
  }
}

TEST(TiffPixels, PlanarAlphaGoesToTheMask) {
  TTiffBuilder B;
  // No tag 338 says what the second sample is, yet on a grey page it is taken as alpha. The second
  // strip is that sample's plane: 255 for the first pixel, 0 for the second.
  B.Image(2, 1, 2, 8, 1).Short(284, {2}).Strips({{10, 200}, {255, 0}});
  const auto R = ReadTiffBytes(B.Build());
  ASSERT_TRUE(R.Mask);
  EXPECT_EQ(R.Mask->GetPixel(0, 0), 255);
  EXPECT_EQ(R.Mask->GetPixel(1, 0), 0);
}

// Records what the colour conversion hook is given.
struct THookLog {
  // The log is static because the hook is a static function with no object to write to. Its values
  // stay until the next call overwrites them, so a test must look at them before it reads another
  // page.
  static inline int Kind = -1, Count = 0;
  static inline TBytes First;
  static void Hook(const uint8_t* Source, int SourceKind, uint8_t* Dest, int N, int) {
    Kind = SourceKind, Count = N;
    First.assign(Source, Source + 4);
    // Writing a fixed 77 to each of the 3 * N output bytes shows in the bitmap that the pixels
    // came from the hook and not from a built-in conversion.
    std::fill_n(Dest, 3 * N, uint8_t(77));
  }
};

TEST(TiffPixels, CmykAndLabGoThroughTheHook) {
  // The hook is a global shared with other tests, so it is saved here and put back at the end. The
  // checks in between are EXPECT and not ASSERT, which would return early and leave the test hook
  // installed.
  const TColorConvertHook Saved = ColorConvertHook;
  ColorConvertHook = THookLog::Hook;
  TTiffBuilder Cmyk;
  Cmyk.Image(2, 1, 4, 8, 5).Strips({{0, 10, 20, 255, 1, 1, 1, 1}});
  const auto R = ReadTiffBytes(Cmyk.Build());
  EXPECT_EQ(THookLog::Kind, ckCmyk);
  EXPECT_EQ(THookLog::Count, 2);
  // Inks are inverted before the hook sees them: 0, 10, 20, 255 become 255, 245, 235, 0.
  EXPECT_EQ(THookLog::First, (TBytes{255, 245, 235, 0}));
  EXPECT_EQ(PixelAt(*R.Bitmap, 1, 0), (TBgr{77, 77, 77}));
  TTiffBuilder Lab;
  Lab.Image(1, 1, 3, 8, 8).Strips({{50, 1, 2}});
  const auto RL = ReadTiffBytes(Lab.Build());
  EXPECT_EQ(THookLog::Kind, ckLab);
  // The page is written with photometric 8 but the parameter reports 7, so this field is not a
  // plain copy of the tag for Lab pages.
  EXPECT_EQ(RL.Params->TiffPhotometric, 7);
  // 16-bit inks, as a renderer's CMYK output holds them: their top bytes
  TTiffBuilder Cmyk16;
  Cmyk16.Image(1, 1, 4, 16, 5).Strips({{0x00, 0x10, 0x00, 0x20, 0x00, 0x30, 0xFF, 0x00}});
  const auto R16 = ReadTiffBytes(Cmyk16.Build());
  EXPECT_FALSE(R16.Aborting);
  EXPECT_EQ(THookLog::Kind, ckCmyk);
  // The samples are 0x1000, 0x2000, 0x3000 and 0x00FF in little-endian order. Their top bytes 10,
  // 20, 30 and 00 are inverted to EF, DF, CF and FF.
  EXPECT_EQ(THookLog::First, (TBytes{0xEF, 0xDF, 0xCF, 0xFF}));
  EXPECT_EQ(PixelAt(*R16.Bitmap, 0, 0), (TBgr{77, 77, 77}));
  ColorConvertHook = Saved;
}

// A 100 x 70 RGB page in 64 x 64 tiles: two tiles per tile row.
TEST(TiffLayouts, TilesCoverThePageAndStopAtItsEdge) {
  std::vector<TBytes> Tiles;
  for (int T = 0; T < 5; ++T) { // the fifth lies below the page and is ignored
    TBytes Tile(64 * 64 * 3);
    for (int I = 0; I < 64 * 64; ++I) {
      // Red names the tile, green the column and blue the row inside the tile, so a pixel shows
      // exactly where it was taken from.
      Tile[3 * I] = uint8_t(T * 40);
      Tile[3 * I + 1] = uint8_t(I % 64);
      Tile[3 * I + 2] = uint8_t(I / 64);
    }
    Tiles.push_back(Tile);
  }
  TTiffBuilder B;
  B.Image(100, 70, 3, 8, 2).Long(322, {64}).Long(323, {64}).Strips(Tiles, true);
  const auto R = ReadTiffBytes(B.Build());
  ASSERT_FALSE(R.Aborting);
  EXPECT_EQ(R.Bitmap->Width(), 100);
  EXPECT_EQ(R.Bitmap->Height(), 70);
  // Column 99 - 64 = 35 of the second tile. The tile's remaining columns lie right of the page and
  // must be dropped.
  EXPECT_EQ(PixelAt(*R.Bitmap, 99, 5), (TBgr{5, 35, 40}));  // tile 1, column 35
  EXPECT_EQ(PixelAt(*R.Bitmap, 10, 69), (TBgr{5, 10, 80})); // tile 2, row 5
  EXPECT_EQ(PixelAt(*R.Bitmap, 64, 64), (TBgr{0, 0, 120})); // tile 3
}

// Pages above the memory threshold live in a temporary file whose rows are
// written back whole: a tile must not wipe the columns of its neighbours.
TEST(TiffLayouts, TilesDecodeAlikeInMemoryAndInAFile) {
  std::vector<TBytes> Tiles;
  // 40 x 20 pixels in tiles of 16 x 16 take three tiles across and two down, six in all. A bilevel
  // tile has 16 rows of 2 bytes, hence the 32 bytes below.
  for (int T = 0; T < 6; ++T) {
    TBytes Tile(16 * 16 * 3);
    for (size_t I = 0; I < Tile.size(); ++I) Tile[I] = uint8_t(T * 40 + I % 7);
    Tiles.push_back(Tile);
  }
  TTiffBuilder Rgb;
  Rgb.Image(40, 20, 3, 8, 2).Long(322, {16}).Long(323, {16}).Strips(Tiles, true);
  TTiffBuilder Bilevel;
  Bilevel.Image(40, 20, 1, 1, 1).Long(322, {16}).Long(323, {16});
  Bilevel.Strips({TBytes(32, 0x0F), TBytes(32, 0x33), TBytes(32, 0x55), TBytes(32, 0xF0),
                  TBytes(32, 0xCC), TBytes(32, 0xAA)},
                 true);
  for (auto* B : {&Rgb, &Bilevel}) {
    const auto File = B->Build();
    const auto InMemory = ReadTiffBytes(File);
    const auto InFile = ReadTiffBytes(File, {.FileStore = true});
    ASSERT_FALSE(InFile.Aborting);
    // Without this check the comparison could pass by setting one in-memory page against another.
    ASSERT_EQ(InFile.Bitmap->Location(), slTempFile);
    EXPECT_EQ(PixelDigest(*InFile.Bitmap), PixelDigest(*InMemory.Bitmap));
    // A page decoded into a file must be left open for both reading and writing.
    EXPECT_EQ(InFile.Bitmap->AccessMode(), amRead | amWrite);
  }
}

TEST(TiffLayouts, BilevelTiles) {
  TTiffBuilder B;
  // The tiles are all black and all white, so the seam is visible between columns 15 and 16. Of
  // the second tile only four columns belong to the page, as 20 - 16 = 4.
  TBytes Left(16 * 16 / 8, 0x00), Right(16 * 16 / 8, 0xFF);
  B.Image(20, 16, 1, 1, 1).Long(322, {16}).Long(323, {16}).Strips({Left, Right}, true);
  const auto R = ReadTiffBytes(B.Build());
  ASSERT_FALSE(R.Aborting);
  EXPECT_FALSE(BitWhite(*R.Bitmap, 15, 3));
  EXPECT_TRUE(BitWhite(*R.Bitmap, 16, 3));
  EXPECT_TRUE(BitWhite(*R.Bitmap, 19, 15));
}

TEST(TiffLayouts, PlanarRgbStrips) {
  TTiffBuilder B;
  B.Image(2, 2, 3, 8, 2).Short(284, {2}).Short(278, {1});
  // The strips run through the rows of one plane before the next plane begins: two for red, two
  // for green, two for blue. Pixel (1, 0) collects the second byte of strips 1, 3 and 5: 2, 12,
  // 22.
  B.Strips({{1, 2}, {3, 4}, {11, 12}, {13, 14}, {21, 22}, {23, 24}});
  const auto R = ReadTiffBytes(B.Build());
  ASSERT_FALSE(R.Aborting);
  EXPECT_EQ(PixelAt(*R.Bitmap, 1, 0), (TBgr{22, 12, 2}));
  EXPECT_EQ(PixelAt(*R.Bitmap, 0, 1), (TBgr{23, 13, 3}));
}

TEST(TiffLayouts, OrientationSixTurnsClockwiseWhenAsked) {
  TBytes Pixels(100 * 50, 200);
  Pixels[0] = 0; // top-left pixel dark
  auto B = GreyPage(100, 50, Pixels);
  B.Short(274, {6});
  const auto File = B.Build();
  // Turning is opt-in: without the option the page keeps its stored 100 x 50 shape whatever its
  // orientation tag says.
  const auto Kept = ReadTiffBytes(File);
  EXPECT_EQ(Kept.Bitmap->Width(), 100);
  const auto Turned = ReadTiffBytes(File, {.AdjustOrientation = true});
  ASSERT_EQ(Turned.Bitmap->Width(), 50);
  ASSERT_EQ(Turned.Bitmap->Height(), 100);
  EXPECT_EQ(PixelAt(*Turned.Bitmap, 49, 0).G, 0); // clockwise: top-left goes top-right
  // The parameter still reports the tag's 6 after the turn, so it cannot tell a caller whether the
  // bitmap has already been turned.
  EXPECT_EQ(Turned.Params->TiffOrientation(), 6);
}

struct TBrokenCase {
  const char* Name;
  TTiffBuilder File;
  TReadOptions Options;
  const char* Reason; // a part of what the user is told
};

TTiffBuilder Huge(uint32_t Width, uint32_t Height, int Compression, int Bits = 8) {
  TTiffBuilder B;
  // The page is set up as 1 x 1 and then tags 256 and 257 are replaced as 32-bit values, so that
  // sizes beyond 16 bits can be claimed. The strip has just four bytes, far too few for the sizes
  // used below.
  B.Image(1, 1, 1, Bits, 1, Compression).Long(256, {Width}).Long(257, {Height});
  B.Strips({{0x80, 0x00, 0x12, 0x34}});
  return B;
}

// Broken files end with the abort flag, allocate nothing they cannot justify
// and never read outside the file.
TEST(TiffBroken, EndWithTheAbortFlag) {
  // Each case carries a part of the message it must produce, so a page refused for a different
  // reason than the intended one fails the test.
  std::vector<TBrokenCase> Cases;
  Cases.push_back({"uncompressed billions",
                   Huge(100000, 100000, 1),
                   {},
                   "TIFF page 1: the file holds too little data for 100000 x 100000 pixels"});
  Cases.push_back({"largest sizes",
                   Huge(0x7FFFFFFF, 0x7FFFFFFF, 1),
                   {},
                   "too little data for 2147483647 x 2147483647 pixels"});
  Cases.push_back(
      {"group 4 wide", Huge(1u << 30, 8, 4, 1), {}, "too little data for 1073741824 x 8 pixels"});
  Cases.push_back({"group 4 tall", Huge(2000, 1u << 24, 4, 1), {}, "too little data"});
  Cases.push_back({"lzw", Huge(60000, 60000, 5), {.Lzw = TiffLzwDecode}, "too little data"});
  Cases.push_back({"packbits", Huge(60000, 60000, 32773), {}, "too little data"});
  // 0xFFFFFFF0 is read as a signed 32-bit number, -16, and the message shows it that way.
  Cases.push_back({"negative size",
                   Huge(0xFFFFFFF0, 10, 1),
                   {},
                   "TIFF page 1: -16 x 10 is not a valid image size"});
  auto HugeTiles = Huge(64, 64, 1);
  HugeTiles.Long(322, {1u << 30}).Long(323, {16});
  Cases.push_back({"huge tiles", HugeTiles, {}, "tiles of 1073741824 x 16 pixels are too large"});
  auto HalfTiles = Huge(64, 64, 1);
  // The tile length is left out, and the missing value appears as -1 in the message.
  HalfTiles.Long(322, {16});
  Cases.push_back(
      {"tile width without length", HalfTiles, {}, "tiles of 16 x -1 pixels are not valid"});
  TTiffBuilder PastEnd;
  PastEnd.Image(4, 4, 1, 8, 1).Long(273, {1u << 20}).Long(279, {16});
  Cases.push_back(
      {"strip past the end", PastEnd, {}, "TIFF page 1: strip 1 lies outside the file"});
  TTiffBuilder Truncated;
  // Ten bytes make two full rows of four and half of the next, so the data end in row 3. Rows and
  // strips in the messages are counted from 1.
  Truncated.Image(4, 4, 1, 8, 1).Strips({TBytes(10, 9)});
  Cases.push_back({"strip shorter than its rows",
                   Truncated,
                   {},
                   "TIFF page 1: the data end early in strip 1 at row 3"});
  TTiffBuilder BadCodes;
  BadCodes.Image(8, 8, 1, 8, 1, 5).Strips({{0xFF, 0xFF, 0xFF, 0xFF}});
  Cases.push_back({"undefined lzw codes",
                   BadCodes,
                   {.Lzw = TiffLzwDecode},
                   "TIFF page 1: LZW data is damaged in strip 1 at row 1"});
  TTiffBuilder ShortPackBits;
  // 0x7F announces 128 literal bytes but two follow, so the strip ends inside the first row.
  ShortPackBits.Image(8, 2, 1, 8, 1, 32773).Strips({{0x7F, 1, 2}});
  Cases.push_back(
      {"packbits data end", ShortPackBits, {}, "PackBits data end early in strip 1 at row 1"});
  TTiffBuilder NoFax;
  NoFax.Image(64, 64, 1, 1, 0, 4).Strips({TBytes(3, 0)});
  Cases.push_back({"group 4 zeros", NoFax, {}, "CCITT data end early in strip 1 at row "});
  TTiffBuilder NoSize;
  NoSize.Image(4, 4, 1, 8, 1).Remove(257).Strips({TBytes(16, 1)});
  Cases.push_back({"no length", NoSize, {}, "TIFF page 1: the height is missing or 0"});
  TTiffBuilder PlanarTiles;
  // The three tiles have the right number and size for three planes of 16 x 16 bytes; the refusal
  // is about the combination of planes and tiles, not about missing data.
  PlanarTiles.Image(16, 16, 3, 8, 2).Short(284, {2}).Long(322, {16}).Long(323, {16});
  PlanarTiles.Strips({TBytes(256), TBytes(256), TBytes(256)}, true);
  Cases.push_back({"planar tiles", PlanarTiles, {}, "planar tiles are not supported"});
  TTiffBuilder PlanarShort;
  PlanarShort.Image(4, 2, 3, 8, 2).Short(284, {2}).Strips({{1, 2, 3, 4}, {5, 6, 7, 8}});
  Cases.push_back({"planar strips missing", PlanarShort, {}, "the page has 2 strips for 3 planes"});
  TTiffBuilder Unknown;
  Unknown.Image(4, 4, 1, 8, 1, 99).Strips({TBytes(16, 1)});
  Cases.push_back(
      {"unknown compression", Unknown, {}, "TIFF page 1: compression 99 is not supported"});
  Cases.push_back({"deflate", Huge(60000, 60000, 8), {}, "too little data"});
  Cases.push_back({"jpeg", Huge(60000, 60000, 7), {}, "too little data"});
  TTiffBuilder BigJpeg;
  // The embedded JPEG is valid but 64 x 64, while the strip has room for 16 x 16. It has to be
  // refused by its own size, since decoding it would overrun the rows meant for it.
  BigJpeg.Image(16, 16, 3, 8, 2, 7).Strips({OneColourJpeg(64, 64, {1, 2, 3}, 0)});
  Cases.push_back({"jpeg larger than its strip",
                   BigJpeg,
                   {},
                   "TIFF page 1: strip 1 holds a JPEG image of 64 x 64 pixels for 16 x 16 pixels"});
  TTiffBuilder NoJpeg;
  NoJpeg.Image(16, 16, 3, 8, 6, 7).Strips({TBytes(300, 0x55)});
  Cases.push_back({"jpeg strip without an image", NoJpeg, {}, "TIFF page 1: strip 1: JPEG: "});
  TTiffBuilder JpegBits;
  JpegBits.Image(16, 16, 1, 1, 1, 7).Strips({OneColourJpeg(16, 16, {1, 2, 3}, 1)});
  Cases.push_back({"jpeg of 1 bit", JpegBits, {}, "cannot be JPEG compressed"});
  TTiffBuilder OldNoFormat;
  OldNoFormat.Image(16, 16, 3, 8, 6, 6).Strips({TBytes(300, 0x55)});
  Cases.push_back(
      {"old-style jpeg without its format",
       OldNoFormat,
       {},
       "old-style JPEG data without an interchange format or tables are not supported"});
  TTiffBuilder BadDeflate;
  // 78 9C is a valid zlib header. The first bits after it name block type 3, which Deflate
  // reserves, so the damage is found before a single byte is produced.
  BadDeflate.Image(8, 8, 1, 8, 1, 32946).Strips({{0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}});
  Cases.push_back({"damaged deflate",
                   BadDeflate,
                   {},
                   "TIFF page 1: Deflate data is damaged in strip 1 at row 1"});
  TTiffBuilder ShortDeflate;
  // Twelve bytes are one row of eight and half of the next. The stream itself is intact, so this
  // must be told apart from damage and reported as an early end in row 2.
  ShortDeflate.Image(8, 4, 1, 8, 1, 8).Strips({Deflated(TBytes(12, 7))});
  Cases.push_back({"deflate data end",
                   ShortDeflate,
                   {},
                   "TIFF page 1: Deflate data end early in strip 1 at row 2"});
  for (auto& C : Cases) {
    const auto R = ReadTiffBytes(C.File.Build(), C.Options);
    EXPECT_TRUE(R.Aborting) << C.Name;
    // The limit is 64 MB and not 0, because some of these pages are small and fail only while
    // decoding, when their bitmap already exists.
    EXPECT_LE(R.Bitmap->StoreSize(), int64_t(64) << 20) << C.Name;
    EXPECT_THAT(R.Reason, HasSubstr(C.Reason)) << C.Name;
  }
}

// Pages that their data cannot fill are refused before anything is allocated.
TEST(TiffBroken, PagesTheirDataCannotFillAllocateNothing) {
  std::vector<TBrokenCase> Cases;
  Cases.push_back({"group 4, 65536 x 2000000",
                   Huge(65536, 2000000, 4, 1),
                   {},
                   "too little data for 65536 x 2000000 pixels"});
  Cases.push_back({"lzw, 65536 x 2000000",
                   Huge(65536, 2000000, 5, 1),
                   {.Lzw = TiffLzwDecode},
                   "too little data"});
  // 1000 bytes: fewer rows than bits, but Modified Huffman rows take a byte each
  TTiffBuilder Mh;
  Mh.Image(2000, 4000, 1, 1, 0, 2).Strips({TBytes(1000, 0)});
  Cases.push_back({"modified huffman, a bit per row", Mh, {}, "too little data"});
  // 5000 bytes of Deflate give at most 1032 bytes each, not the 6000000 this page needs
  TTiffBuilder Deflate;
  // 5000 * 1032 = 5,160,000 bytes at best, so the page is refused without running the decoder.
  Deflate.Image(3000, 2000, 1, 8, 1, 8).Strips({TBytes(5000, 0)});
  Cases.push_back({"deflate at 1200 to 1", Deflate, {}, "too little data"});
  // 2000 bytes of LZW give at most 2560 bytes each, not the 6000000 this page needs
  TTiffBuilder Lzw;
  // 2000 * 2560 = 5,120,000 bytes at best, again below the 6,000,000 needed.
  Lzw.Image(3000, 2000, 1, 8, 1, 5).Strips({TBytes(2000, 0)});
  Cases.push_back({"lzw at 3000 to 1", Lzw, {.Lzw = TiffLzwDecode}, "too little data"});
  // rows of 2.16 GB: more than a row decoder can be handed
  TTiffBuilder LongRows;
  // 270,000,000 pixels of 4 samples with 2 bytes each are 2,160,000,000 bytes, above the signed
  // 32-bit limit of 2,147,483,647. At 2560 to 1 the strip could still fill both rows, so the check
  // on the amount of data lets it pass and the row length has to stop it.
  LongRows.Image(270000000, 2, 4, 16, 2, 5).Strips({TBytes(1800000, 0)});
  Cases.push_back({"lzw rows beyond 2 GB",
                   LongRows,
                   {.Lzw = TiffLzwDecode},
                   "compressed rows of 2160000000 bytes are too long"});
  for (auto& C : Cases) {
    const auto R = ReadTiffBytes(C.File.Build(), C.Options);
    EXPECT_TRUE(R.Aborting) << C.Name;
    // Stricter than the test before: these pages must be refused before the store exists, so its
    // size is exactly 0.
    EXPECT_EQ(R.Bitmap->StoreSize(), 0) << C.Name;
    EXPECT_THAT(R.Reason, HasSubstr(C.Reason)) << C.Name;
    EXPECT_FALSE(R.Mask) << C.Name;
  }
}

// An RGBA page whose data could fill it but whose store cannot exist (18 GB)
// fails before its mask (6 GB) is allocated and filled.
TEST(TiffBroken, MaskWaitsForThePageStore) {
  TTiffBuilder B;
  // The page needs 100000 * 60000 * 4 = 24 billion bytes, and 9,500,000 bytes of LZW could give
  // 24.32 billion, so the data check passes and the failure comes from the bitmap's store.
  B.Image(100000, 60000, 4, 8, 2, 5).Short(338, {2}).Strips({TBytes(9500000, 0)});
  const auto R = ReadTiffBytes(B.Build(), {.Lzw = TiffLzwDecode});
  EXPECT_TRUE(R.Aborting);
  EXPECT_FALSE(R.Mask);
  EXPECT_EQ(R.Bitmap->StoreSize(), 0);
}

TEST(TiffBroken, TruncatedStripKeepsTheRowsItHolds) {
  TTiffBuilder B;
  B.Image(4, 4, 1, 8, 1).Strips({TBytes(10, 9)});
  const auto R = ReadTiffBytes(B.Build());
  EXPECT_TRUE(R.Aborting);
  // This is the last pixel of the second row, the end of the part that arrived whole. A failed
  // read keeps what was decoded so that the user still sees something.
  EXPECT_EQ(PixelAt(*R.Bitmap, 3, 1).G, 9);
  EXPECT_EQ(PixelAt(*R.Bitmap, 0, 3).G, 255); // never written: white
}

TEST(TiffBroken, MissingSizeMayBeAllowed) {
  TTiffBuilder B;
  B.Image(4, 4, 1, 8, 1).Remove(256).Strips({TBytes(16, 1)});
  // A missing width is tolerated when the caller asks for it, here for a query without pixels. The
  // height, which is present, must still be filled in.
  const auto R = ReadTiffBytes(B.Build(), {.ParamsOnly = true, .AllowMissingSize = true});
  EXPECT_FALSE(R.Aborting);
  EXPECT_EQ(R.Params->Height, 4);
}

} // namespace
} // namespace vellora

namespace vellora {
namespace {

// One bilevel page in fax polarity (1 = black), rows of (Width + 7) / 8 bytes.
struct TBilevelPage {
  int Width, Height;
  std::vector<TBytes> Rows;
};

// The page is pseudo-random but starts from a fixed seed, so each run gets the same page and a
// failure can be repeated.
TBilevelPage MakeBilevelPage(int Width, int Height) {
  TBilevelPage P{Width, Height, {}};
  uint32_t Seed = 4242;
  for (int Y = 0; Y < Height; ++Y) {
    TBytes Row((Width + 7) / 8, 0);
    bool Black = false;
    for (int X = 0; X < Width;) {
      // The arithmetic is unsigned, so it wraps at 32 bits by definition. The run length is taken
      // from the upper bits, which vary better than the lower ones in this kind of generator.
      Seed = Seed * 1664525u + 1013904223u;
      // Rows 0, 4, 8 and so on get runs of 1 to 300 pixels, the others 1 to 9. Fax codes need
      // extra make-up codes from 64 pixels on, so both kinds of code occur. A run has at least one
      // pixel, so the loop moves on.
      const int Run = 1 + int(Seed >> 20) % (Y % 4 == 0 ? 300 : 9);
      for (int I = 0; I < Run && X < Width; ++I, ++X)
        if (Black) Row[X / 8] |= uint8_t(0x80 >> (X % 8));
      Black = !Black;
    }
    P.Rows.push_back(Row);
  }
  return P;
}

// The rows Begin..End-1 coded as one strip of the given TIFF compression.
TBytes EncodeStrip(const TBilevelPage& P, int Begin, int End, int Compression, bool TwoD) {
  TMemoryStream Out;
  FaxStripState State;
  bool Aborting = false;
  TBytes Plain;
  for (int Y = Begin; Y < End; ++Y) {
    const uint8_t* Row = P.Rows[Y].data();
    switch (Compression) {
    case 2:
      FaxEncodeRowMH(Row, P.Width, Out, Aborting);
      break;
    case 3:
      // Both variants carry the same state from row to row; two-dimensional coding needs it to
      // describe a row by its difference to the previous one.
      TwoD ? FaxEncodeRowMR(Row, P.Width, Out, State, Aborting)
           : FaxEncodeRow1D(Row, P.Width, Out, State, Aborting);
      break;
    case 4:
      FaxEncodeRowMMR(Row, P.Width, Out, State, Aborting);
      break;
    case 32773:
      EncodePackBits(Row, int(P.Rows[Y].size()), Out, Aborting);
      break;
    default:
      // Uncompressed and LZW strips gather their rows first. LZW is one code stream across the
      // whole strip, so it can be encoded only when the last row is there.
      Plain.insert(Plain.end(), P.Rows[Y].begin(), P.Rows[Y].end());
    }
  }
  // Group 3 and Group 4 strips need a closing step after the last row. One-dimensional Group 3
  // passes 2 to it instead of its own number; the other compressions are complete without it.
  if (Compression == 3 || Compression == 4)
    FaxFinishStrip(TwoD || Compression == 4 ? Compression : 2, Out, State, Aborting);
  if (Compression == 1) return Plain;
  if (Compression == 5) return lzwtest::EncodeLzw(Plain);
  return Out.Data();
}

struct TCompressionCase {
  const char* Name;
  int Compression;
  bool TwoD;
  int FillOrder;
};

class TiffBilevelCompression : public testing::TestWithParam<TCompressionCase> {};

// The same page in every compression, in two strips, decodes to the same pixels.
TEST_P(TiffBilevelCompression, DecodesThePage) {
  const auto& C = GetParam();
  // 301 pixels take 38 bytes, or 304 bits, so three padding bits end each row and must not count
  // as pixels. The 40 rows are split 25 and 15, which leaves the second strip shorter than the
  // first.
  const auto Page = MakeBilevelPage(301, 40);
  std::vector<TBytes> Strips = {EncodeStrip(Page, 0, 25, C.Compression, C.TwoD),
                                EncodeStrip(Page, 25, 40, C.Compression, C.TwoD)};
  if (C.FillOrder == 2)
    for (auto& Strip : Strips)
      for (auto& Byte : Strip) {
        uint8_t R = 0;
        for (int I = 0; I < 8; ++I) R |= uint8_t((Byte >> I & 1) << (7 - I));
        Byte = R;
      }
  TTiffBuilder B;
  B.Image(Page.Width, Page.Height, 1, 1, 0, C.Compression).Short(278, {25});
  B.Short(266, {uint16_t(C.FillOrder)}).Strips(Strips);
  // Bit 0 of tag 292 tells the reader that Group 3 rows may be coded in two dimensions; without it
  // the same data would be read as one-dimensional.
  if (C.TwoD) B.Long(292, {1});
  const auto R = ReadTiffBytes(B.Build(), {.Lzw = TiffLzwDecode});
  ASSERT_FALSE(R.Aborting);
  ASSERT_EQ(R.Bitmap->PixelFormat(), pf1bw);
  // The page has 1 for black and BitWhite answers for white, hence the negation. ASSERT stops at
  // the first wrong pixel, since one slip in a fax row usually spoils those behind it.
  for (int Y = 0; Y < Page.Height; ++Y)
    for (int X = 0; X < Page.Width; ++X)
      ASSERT_EQ(BitWhite(*R.Bitmap, X, Y), !(Page.Rows[Y][X / 8] >> (7 - X % 8) & 1))
          << X << "," << Y;
}

// GoogleTest builds the test names from these strings and accepts letters and digits, so they
// carry no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Compressions, TiffBilevelCompression,
                         testing::Values(TCompressionCase{"None", 1, false, 1},
                                         TCompressionCase{"ModifiedHuffman", 2, false, 1},
                                         TCompressionCase{"Group3OneD", 3, false, 1},
                                         TCompressionCase{"Group3TwoD", 3, true, 1},
                                         TCompressionCase{"Group3TwoDFillOrder2", 3, true, 2},
                                         TCompressionCase{"Group4", 4, false, 1},
                                         TCompressionCase{"Group4FillOrder2", 4, false, 2},
                                         TCompressionCase{"Lzw", 5, false, 1},
                                         TCompressionCase{"PackBits", 32773, false, 1}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct TDamageCase {
  const char* Name;
  uint16_t Tag;
  std::vector<uint16_t> Value;
  const char* Reason;
};

// A Group 4 page whose fields hold values no TIFF can have, or a layout no
// conversion reads, is a failure, not a blank or noisy page.
TEST(TiffBroken, DamagedFieldsEndWithTheAbortFlag) {
  const auto Page = MakeBilevelPage(64, 16);
  const TDamageCase Cases[] = {
      {"bits per sample",
       258,
       {254},
       "254 bits per sample with 1 samples per pixel and photometric 0 cannot be CCITT compressed "
       "(compression 4)"},
      {"samples per pixel", 277, {254}, "with 254 samples per pixel"},
      {"photometric", 262, {254}, "photometric 254 cannot be CCITT compressed"},
      {"fill order", 266, {254}, "TIFF page 1: fill order 254 is not valid"},
      {"planar configuration", 284, {254}, "planar configuration 254 is not valid"},
      {"palette photometric", 262, {3}, "photometric 3 cannot be CCITT compressed"},
      {"YCbCr photometric", 262, {6}, "photometric 6 cannot be CCITT compressed"},
      {"three samples", 277, {3}, "with 3 samples per pixel"},
      {"no bits per sample", 258, {0}, "0 bits per sample"},
  };
  for (const auto& C : Cases) {
    TTiffBuilder B;
    B.Image(Page.Width, Page.Height, 1, 1, 0, 4).Strips({EncodeStrip(Page, 0, 16, 4, false)});
    // One field of an otherwise good page is replaced, so the failure can come from that field
    // alone.
    B.Short(C.Tag, C.Value);
    const auto R = ReadTiffBytes(B.Build());
    EXPECT_TRUE(R.Aborting) << C.Name;
    // The fields are checked before the bitmap gets its size, so no blank page is left behind.
    EXPECT_EQ(R.Bitmap->Width(), 0) << C.Name;
    EXPECT_THAT(R.Reason, HasSubstr(C.Reason)) << C.Name;
  }
}

TEST(TiffBroken, LayoutsNoConversionReadsEndWithTheAbortFlag) {
  std::vector<TBrokenCase> Cases;
  TTiffBuilder Float;
  // Tag 339 with value 3 marks floating-point samples. The eight bytes fill both 32-bit pixels, so
  // the data are complete and only the layout is at fault.
  Float.Image(2, 1, 1, 32, 1).Short(339, {3}).Strips({TBytes(8, 0)});
  Cases.push_back({"32-bit samples",
                   Float,
                   {},
                   "32 bits per sample with 1 samples per pixel and photometric 1 is not a valid"});
  TTiffBuilder YCbCr;
  // Photometric 6 is accepted for JPEG pages, as the tests above show, but these rows are
  // uncompressed.
  YCbCr.Image(2, 1, 3, 8, 6).Strips({TBytes(6, 0)});
  Cases.push_back({"uncompressed YCbCr", YCbCr, {}, "photometric 6 is not a valid layout"});
  TTiffBuilder FiveSamples;
  FiveSamples.Image(2, 1, 5, 8, 2).Strips({TBytes(10, 0)});
  Cases.push_back({"five RGB samples", FiveSamples, {}, "5 samples per pixel"});
  TTiffBuilder NoStrips;
  // Strips is not called, so the page has a size and a format but nothing that says where its
  // pixels are.
  NoStrips.Image(2, 1, 1, 8, 1);
  Cases.push_back({"no strips", NoStrips, {}, "the page has no strip offsets"});
  TTiffBuilder Predictor;
  Predictor.Image(2, 1, 1, 8, 1, 5).Short(317, {254}).Strips({lzwtest::EncodeLzw({1, 2})});
  Cases.push_back(
      {"predictor", Predictor, {.Lzw = TiffLzwDecode}, "predictor 254 is not supported"});
  TTiffBuilder PlanarFourBit;
  // Two 4-bit pixels fill one byte in each plane, so the three strips are complete. The same depth
  // is read when the samples are interleaved; it is the planes that are refused.
  PlanarFourBit.Image(2, 1, 3, 4, 2).Short(284, {2}).Strips({{0x12}, {0x34}, {0x56}});
  Cases.push_back({"planar 4-bit RGB",
                   PlanarFourBit,
                   {},
                   "planar pages of 4 bits per sample are not supported"});
  for (auto& C : Cases) {
    const auto R = ReadTiffBytes(C.File.Build(), C.Options);
    EXPECT_TRUE(R.Aborting) << C.Name;
    EXPECT_EQ(R.Bitmap->Width(), 0) << C.Name;
    EXPECT_THAT(R.Reason, HasSubstr(C.Reason)) << C.Name;
  }
}

} // namespace
} // namespace vellora
