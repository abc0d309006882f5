/*
 * Pins down the parameter record that readers and writers share. Each test builds its own records,
 * changes them through setters or plain fields and compares the results, so no file is touched.
 * The two LZW hooks are global state: a record takes its hooks from them when it is constructed,
 * so they must be set before that.
 */
#include "imageio/IOParams.h"

#include <chrono>
#include <climits>
#include <gtest/gtest.h>
#include <limits>

namespace vellora {
namespace {

const uint8_t* NoDecode(const uint8_t*, size_t, int, void*&) {
  return nullptr;
}

TEST(IOParams, NewRecordHasTheDocumentedDefaults) {
  // Other tests of this program install the real coders; these are the hooks' own values.
  const auto Decompress = DefaultTiffLzwDecompress;
  const auto Compress = DefaultTiffLzwCompress;
  // One hook is a function and the other null, so a record that mixed up the two would fail the
  // checks.
  DefaultTiffLzwDecompress = NoDecode;
  DefaultTiffLzwCompress = nullptr;
  TIOParams Params(TIOParamsOwnerInfo{640, 480, 200, 100});
  // The record has already taken its hooks. Putting the old ones back before the first check means
  // that a failing check cannot leave them changed for other tests.
  DefaultTiffLzwDecompress = Decompress;
  DefaultTiffLzwCompress = Compress;

  EXPECT_EQ(Params.GifVersion, "GIF89a");
  EXPECT_EQ(Params.PsTitle, "No Title");
  EXPECT_DOUBLE_EQ(Params.TgaGamma, 2.2);
  EXPECT_EQ(Params.JpegQuality, 80);
  EXPECT_EQ(Params.BitsPerSample, 8);
  EXPECT_EQ(Params.SamplesPerPixel, 3);
  EXPECT_EQ(Params.TiffOrientation(), 1);
  EXPECT_EQ(Params.Width, 640);
  EXPECT_EQ(Params.Height, 480);
  EXPECT_EQ(Params.DpiX(), 200);
  EXPECT_EQ(Params.DpiY(), 100);
  EXPECT_EQ(Params.TiffLzwDecompress, NoDecode);
  EXPECT_EQ(Params.TiffLzwCompress, nullptr);
  EXPECT_EQ(Params.IcoSizes[0], (std::array<int32_t, 2>{64, 64}));
  EXPECT_EQ(Params.IcoSizes[1], (std::array<int32_t, 2>{0, 0}));
  EXPECT_EQ(Params.IcoBitCounts[0], 8);
  EXPECT_EQ(Params.IcoBitCounts[15], 0);

  using namespace std::chrono;
  double DaysSince1970 = double(floor<days>(system_clock::now()).time_since_epoch().count());
  // The date counts days from 30 December 1899, which lies 25569 days before 1970. One day of
  // tolerance covers a midnight between the two clock readings and a local date that differs from
  // UTC.
  EXPECT_NEAR(Params.TgaDate, DaysSince1970 + 25569, 1.0);
  EXPECT_EQ(Params.TgaDate, double(int64_t(Params.TgaDate))) << "a date without time of day";
}

TEST(IOParams, ResetInfoClearsMetadataAndKeepsTheRest) {
  TIOParams Params;
  Params.BitsPerSample = 1;
  Params.TiffImageIndex = 3;
  Params.TiffPageName = "page";
  Params.TgaAuthor = "author";
  Params.GifComments = {"note"};
  Params.ExtraStrings = {"x"};
  Params.JpegMarkers.push_back({0xE1, {1, 2}});
  Params.IptcInfo.push_back({2, 5, {1}});
  Params.ImagingAnnotations.push_back({9});
  Params.ExifPresent = true;
  Params.ExifMake = "maker";
  Params.ExifFNumber = 2.8;
  Params.ExifISOSpeedRatings = {100, 200};
  Params.SetExifOrientation(6);
  Params.ExifThumbnail = std::make_unique<TRasterBitmap>();

  Params.ResetInfo();

  EXPECT_EQ(Params.BitsPerSample, 1);
  EXPECT_EQ(Params.TiffImageIndex, 3);
  // SetExifOrientation(6) also set the TIFF orientation. ResetInfo zeroes the EXIF copy but leaves
  // this one, so the two differ from here on.
  EXPECT_EQ(Params.TiffOrientation(), 6);
  EXPECT_TRUE(Params.TiffPageName.empty());
  EXPECT_TRUE(Params.TgaAuthor.empty());
  EXPECT_TRUE(Params.GifComments.empty());
  EXPECT_TRUE(Params.ExtraStrings.empty());
  EXPECT_TRUE(Params.JpegMarkers.empty());
  EXPECT_TRUE(Params.IptcInfo.empty());
  EXPECT_TRUE(Params.ImagingAnnotations.empty());
  EXPECT_FALSE(Params.ExifPresent);
  EXPECT_TRUE(Params.ExifMake.empty());
  EXPECT_EQ(Params.ExifFNumber, 0.0);
  EXPECT_EQ(Params.ExifISOSpeedRatings[1], 0);
  EXPECT_EQ(Params.ExifOrientation(), 0);
  EXPECT_EQ(Params.ExifThumbnail, nullptr);
}

TEST(IOParams, AssignCopiesDeeply) {
  TIOParams Source;
  TBgr Colours[2] = {{1, 2, 3}, {4, 5, 6}};
  Source.SetColorMap(Colours, 2);
  Source.SetDpiX(300);
  Source.SetTiffOrientation(3);
  Source.GifComments = {"a", "b"};
  Source.ExifThumbnail = std::make_unique<TRasterBitmap>();
  Source.ExifThumbnail->Allocate(5, 4, pf24bgr);
  // Byte 14 is the last one of the last row: 5 pixels of 3 bytes take bytes 0 to 14.
  Source.ExifThumbnail->Scanline(3)[14] = 77;

  TIOParams Copy;
  Copy = Source;
  // Changes made after the assignment would show in Copy if the two records shared a thumbnail or
  // a colour map.
  Source.ExifThumbnail->Scanline(3)[14] = 1;
  Source.ColorMap[0].B = 9;

  EXPECT_EQ(Copy.ColorMapCount, 2);
  EXPECT_EQ(Copy.ColorMap[0], (TBgr{1, 2, 3}));
  EXPECT_EQ(Copy.DpiX(), 300);
  EXPECT_EQ(Copy.ExifXResolution, 300.0);
  EXPECT_EQ(Copy.TiffOrientation(), 3);
  EXPECT_EQ(Copy.ExifOrientation(), 3);
  EXPECT_EQ(Copy.GifComments.size(), 2u);
  ASSERT_NE(Copy.ExifThumbnail, nullptr);
  ASSERT_NE(Copy.ExifThumbnail.get(), Source.ExifThumbnail.get());
  EXPECT_EQ(Copy.ExifThumbnail->Width(), 5);
  EXPECT_EQ(Copy.ExifThumbnail->Scanline(3)[14], 77);
}

TEST(IOParams, ResolutionSettersMirrorExifAndTruncate) {
  // Fractions are cut towards zero, so -2.9 gives -2 and not -3. Values beyond int stop at its
  // limits and NaN becomes 0; a bare cast of these would be undefined behaviour in C++.
  struct {
    double Value;
    int Dpi;
  } Cases[] = {{299.9, 299},
               {-2.9, -2},
               {1e30, INT_MAX},
               {-1e30, INT_MIN},
               {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& Case : Cases) {
    TIOParams Params;
    Params.SetDpiX(Case.Value);
    Params.SetDpiY(Case.Value);
    EXPECT_EQ(Params.DpiX(), Case.Dpi) << Case.Value;
    EXPECT_EQ(Params.DpiY(), Case.Dpi) << Case.Value;
    // The EXIF field takes the cut value, 299.0 for 299.9, and not the one passed in.
    EXPECT_EQ(Params.ExifXResolution, double(Case.Dpi));
    EXPECT_EQ(Params.ExifYResolution, double(Case.Dpi));
  }
}

} // namespace
} // namespace vellora
