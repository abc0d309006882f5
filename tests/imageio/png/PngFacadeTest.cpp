// PNG files through the image I/O component: loads bring the transparency
// into the alpha channel, saves write it back, parameter reads decode nothing.

#include "PngTestSupport.h"
#include "imageio/ImageIO.h"
#include "imageio/Startup.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace pngtest;

// 3 x 2 RGBA: alpha 0, 100, 255 in both rows.
std::vector<uint8_t> RgbaFile() {
  TPngBuilder File;
  // Bit depth 8 and colour type 6, which is RGB with alpha.
  File.Header(3, 2, 8, 6);
  std::vector<uint8_t> Rows;
  for (int Y = 0; Y < 2; ++Y) {
    // Each row starts with filter type 0, so the samples after it are stored as they are.
    Rows.push_back(0);
    for (uint8_t A : {0, 100, 255}) Rows.insert(Rows.end(), {200, 100, uint8_t(Y), A});
  }
  return File.Rows(Rows).End().Bytes();
}

// An ASSERT in here ends only this helper; the calling test goes on.
void ExpectAlphaRow(TImageIO& IO) {
  TRasterBitmap& Alpha = IO.Bitmap()->AlphaChannel();
  ASSERT_EQ(Alpha.Width(), 3);
  const uint8_t Want[] = {0, 100, 255};
  for (int Y = 0; Y < 2; ++Y)
    for (int X = 0; X < 3; ++X) EXPECT_EQ(Alpha.Scanline(Y)[X], Want[X]) << X << "," << Y;
}

TEST(PngFacade, LoadKeepsTransparencyAndSaveWritesItBack) {
  // Each test makes this call before its first TImageIO, so either can run alone.
  StartImageIO();
  const auto Path = TempFile("facade.png"), Again = TempFile("again.png");
  imagetest::SaveBytes(Path, RgbaFile());
  TImageIO IO;
  IO.LoadFile(Path.string());
  ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
  EXPECT_EQ(IO.Params.FileType, ftPng);
  ASSERT_TRUE(IO.Bitmap()->HasAlphaChannel());
  ExpectAlphaRow(IO);

  IO.SaveFile(Again.string());
  ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
  // Byte 25 is the colour type in IHDR: 8 signature bytes, 8 of chunk length and type, 8 of width
  // and height, 1 of bit depth.
  EXPECT_EQ(imagetest::FileBytes(Again).at(25), 6) << "RGB with alpha";
  // A fresh object, so the alpha checked next can come only from the saved file and not from the
  // first load.
  TImageIO Reloaded;
  Reloaded.LoadFile(Again.string());
  ASSERT_FALSE(Reloaded.Aborting) << Reloaded.FailureReason();
  ExpectAlphaRow(Reloaded);
  std::filesystem::remove(Path);
  std::filesystem::remove(Again);
}

TEST(PngFacade, ParameterReadsDecodeNothing) {
  StartImageIO();
  const auto Path = TempFile("params.png");
  imagetest::SaveBytes(Path, RgbaFile());
  TImageIO IO;
  IO.ParamsFromFile(Path.string());
  ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
  EXPECT_EQ(IO.Params.Width, 3);
  EXPECT_EQ(IO.Params.Height, 2);
  // The fourth sample is alpha: the count describes the file even though no pixels are loaded.
  EXPECT_EQ(IO.Params.SamplesPerPixel, 4);
  EXPECT_FALSE(IO.Bitmap()->HasPixels());
  std::filesystem::remove(Path);
}

} // namespace
} // namespace vellora
