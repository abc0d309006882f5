// The public libtiff test images: pixels against their PNM companions or
// against digests of the same pages decoded by an independent reader, and
// the broken or unsupported files ending cleanly.

#include "imageio/lzw/TiffLzw.h"
#include "tests/imageio/tiff/TiffReadTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace tifftest;

bool SuitePresent() {
  return std::filesystem::exists(SuitePath("testfax4.tiff"));
}

#define REQUIRE_SUITE()                                                                            \
  if (!SuitePresent()) GTEST_SKIP() << "libtiff test images not found"

struct TReferenceCase {
  const char* File;
  const char* Pnm; // companion with the expected pixels, or null
  uint64_t Digest; // else the expected PixelDigest
  int Pages = 1;
};

class TiffSuiteImage : public testing::TestWithParam<TReferenceCase> {};

TEST_P(TiffSuiteImage, DecodesTheReferencePixels) {
  REQUIRE_SUITE();
  const auto& C = GetParam();
  TReadOptions O;
  O.Lzw = TiffLzwDecode;
  const auto R = ReadTiffBytes(FileBytes(SuitePath(C.File)), O);
  EXPECT_FALSE(R.Aborting);
  EXPECT_EQ(R.Pages, C.Pages);
  if (C.Pnm)
    ExpectSamePixels(*R.Bitmap, LoadPnm(SuitePath(C.Pnm)));
  else
    EXPECT_EQ(PixelDigest(*R.Bitmap), C.Digest) << std::hex << PixelDigest(*R.Bitmap);
}

INSTANTIATE_TEST_SUITE_P(
    Libtiff, TiffSuiteImage,
    testing::Values(
        // big-endian, uncompressed: bilevel WhiteIsZero, grey 8 and 16, RGB 8 and 16, palettes
        TReferenceCase{"miniswhite-1c-1b.tiff", "miniswhite-1c-1b.pbm", 0},
        TReferenceCase{"minisblack-1c-8b.tiff", "minisblack-1c-8b.pgm", 0},
        TReferenceCase{"rgb-3c-8b.tiff", "rgb-3c-8b.ppm", 0},
        TReferenceCase{"rgb-3c-16b.tiff", "rgb-3c-16b.ppm", 0},
        TReferenceCase{"minisblack-1c-16b.tiff", nullptr, 0xb0b8818437a93fafull},
        TReferenceCase{"palette-1c-1b.tiff", nullptr, 0x33cb0802ac96bbceull},
        TReferenceCase{"palette-1c-4b.tiff", nullptr, 0x33bfe5e7d0852beeull},
        TReferenceCase{"palette-1c-8b.tiff", nullptr, 0x3001037d603020b5ull},
        // little-endian: Group 4, bilevel LZW, old-style LZW RGB, tiled LZW grey
        TReferenceCase{"testfax4.tiff", nullptr, 0x334eff632e5348f9ull},
        TReferenceCase{"lzw-single-strip.tiff", nullptr, 0x4e684918b138238bull},
        TReferenceCase{"quad-lzw-compat.tiff", nullptr, 0xcc99b3f8cc8baee1ull},
        TReferenceCase{"tiff_with_subifd_chain.tif", nullptr, 0x11095fe428222325ull, 2},
        // Deflate whose last strip holds bytes after its stream; the digest is
        // that of libtiff's uncompressed copy
        TReferenceCase{"deflate-last-strip-extra-data.tiff", nullptr, 0xc8a4b66f8cece28dull}),
    [](const auto& Info) {
      std::string Name = Info.param.File;
      for (char& Ch : Name)
        if (!isalnum(uint8_t(Ch))) Ch = '_';
      return Name;
    });

struct TOutcomeCase {
  const char* File;
  int Pages;
  bool Aborts;
};

class TiffSuiteOutcome : public testing::TestWithParam<TOutcomeCase> {};

// Every page of these files is read; none may hang, crash or read outside the file.
TEST_P(TiffSuiteOutcome, EndsAsExpected) {
  REQUIRE_SUITE();
  const auto& C = GetParam();
  const auto File = FileBytes(SuitePath(C.File));
  TReadOptions O;
  O.Lzw = TiffLzwDecode;
  const auto First = ReadTiffBytes(File, O);
  EXPECT_EQ(First.Pages, C.Pages);
  EXPECT_EQ(First.Aborting, C.Aborts);
  for (O.Index = 1; O.Index <= First.Pages; ++O.Index)
    EXPECT_EQ(ReadTiffBytes(File, O).Pages, C.Pages);
}

INSTANTIATE_TEST_SUITE_P(Libtiff, TiffSuiteOutcome,
                         testing::Values(
                             // chains that return to a directory already met end there
                             TOutcomeCase{"test_ifd_loop_to_self.tif", 1, false},
                             TOutcomeCase{"test_ifd_loop_to_first.tif", 2, false},
                             TOutcomeCase{"test_ifd_loop_subifd.tif", 5, false},
                             TOutcomeCase{"test_two_ifds.tif", 2, false},
                             // unknown compressions fail
                             TOutcomeCase{"webp_lossless_rgba_alpha_fully_opaque.tif", 1, true},
                             TOutcomeCase{"logluv-3c-16b.tiff", 1, true},
                             // 64-bit float samples have no conversion: a failure, not a blank page
                             TOutcomeCase{"test_float64_predictor2_le_lzw.tif", 1, true},
                             TOutcomeCase{"test_float64_predictor2_be_lzw.tif", 1, true},
                             TOutcomeCase{"custom_dir_EXIF_GPS.tiff", 1, false},
                             TOutcomeCase{"32bpp-None.tiff", 1, false},
                             TOutcomeCase{"minisblack-2c-8b-alpha.tiff", 1, false},
                             TOutcomeCase{"testfax3_bug_513.tiff", 1, false},
                             TOutcomeCase{"testfax3_bug54_1dnoEOL.tif", 1, false}),
                         [](const auto& Info) {
                           std::string Name = Info.param.File;
                           for (char& Ch : Name)
                             if (!isalnum(uint8_t(Ch))) Ch = '_';
                           return Name;
                         });

// Sets the value of a SHORT tag held in the value field of the first
// directory of a little-endian file.
void PatchShortTag(std::vector<uint8_t>& File, uint16_t Tag, uint16_t Value) {
  auto U16 = [&](size_t At) { return uint16_t(File[At] | File[At + 1] << 8); };
  const size_t Ifd = File[4] | File[5] << 8 | File[6] << 16 | size_t(File[7]) << 24;
  for (size_t I = 0, N = U16(Ifd); I < N; ++I) {
    const size_t Entry = Ifd + 2 + 12 * I;
    if (U16(Entry) != Tag) continue;
    File[Entry + 8] = uint8_t(Value);
    File[Entry + 9] = uint8_t(Value >> 8);
    return;
  }
  FAIL() << "tag " << Tag << " not found";
}

uint8_t Reversed(uint8_t B) {
  uint8_t R = 0;
  for (int I = 0; I < 8; ++I) R |= uint8_t((B >> I & 1) << (7 - I));
  return R;
}

TEST(TiffSuite, FillOrder2ReadsBitReversedData) {
  REQUIRE_SUITE();
  auto File = FileBytes(SuitePath("testfax4.tiff"));
  const auto Plain = ReadTiffBytes(File);
  PatchShortTag(File, 266, 2);
  // the single strip runs from 352 for 39285 bytes
  for (size_t I = 352; I < 352 + 39285; ++I) File[I] = Reversed(File[I]);
  const auto Reversed = ReadTiffBytes(File);
  EXPECT_FALSE(Reversed.Aborting);
  EXPECT_EQ(PixelDigest(*Reversed.Bitmap), PixelDigest(*Plain.Bitmap));
}

// Chosen behaviour: a BlackIsZero Group 4 page is inverted like a Group 3 one,
// so that its black runs show black.
TEST(TiffSuite, BlackIsZeroGroup4IsInverted) {
  REQUIRE_SUITE();
  auto File = FileBytes(SuitePath("testfax4.tiff"));
  const auto WhiteIsZero = ReadTiffBytes(File);
  PatchShortTag(File, 262, 1);
  const auto BlackIsZero = ReadTiffBytes(File);
  ASSERT_EQ(BlackIsZero.Bitmap->Height(), WhiteIsZero.Bitmap->Height());
  for (int Y = 0; Y < WhiteIsZero.Bitmap->Height(); Y += 97) {
    const uint8_t* A = WhiteIsZero.Bitmap->Scanline(Y);
    const uint8_t* B = BlackIsZero.Bitmap->Scanline(Y);
    for (int I = 0; I < WhiteIsZero.Bitmap->Width() / 8; ++I) ASSERT_EQ(uint8_t(~A[I]), B[I]);
  }
}

TEST(TiffSuite, FileStreamReadsLikeMemory) {
  REQUIRE_SUITE();
  TRasterBitmap Bitmap;
  Bitmap.SetLocation(slInMemory);
  TIOParams Params;
  bool Aborting = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborting;
  std::unique_ptr<TAlphaMask> Mask;
  TFileStream Stream(SuitePath("testfax4.tiff"), TFileMode::Read);
  EXPECT_EQ(ReadTiff(Bitmap, Stream, &Params, Progress, false, Mask, false, false), 1);
  EXPECT_FALSE(Aborting);
  EXPECT_EQ(PixelDigest(Bitmap),
            PixelDigest(*ReadTiffBytes(FileBytes(SuitePath("testfax4.tiff"))).Bitmap));
  EXPECT_EQ(Params.TiffCompression, 4);
  EXPECT_EQ(Params.Width, 2453);
}

TEST(TiffSuite, RgbaPageFillsTheMask) {
  REQUIRE_SUITE();
  const auto R = ReadTiffBytes(FileBytes(SuitePath("32bpp-None.tiff")));
  ASSERT_TRUE(R.Mask);
  EXPECT_EQ(R.Mask->Width(), 162);
  EXPECT_EQ(R.Bitmap->PixelFormat(), pf24bgr);
  const auto NoAlpha = ReadTiffBytes(FileBytes(SuitePath("32bpp-None.tiff")), {.NoAlpha = true});
  EXPECT_FALSE(NoAlpha.Mask);
}

} // namespace
} // namespace vellora
