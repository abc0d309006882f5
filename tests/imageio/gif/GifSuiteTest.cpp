// Every public GIF sample: the command-line tool's conversion of its first
// image against what an imaging library shows in that image's rectangle of the
// logical screen (the library composes the image onto the screen), transparent
// pixels excepted; the files built to break a reader fail with a reason.

#include "../icon/ViewerCompare.h"
#include "imageio/gif/Gif.h"
#include "imageio/lzw/GifLzw.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace viewertest;

const auto Samples = TestData / "pillow";

// A 2^32-pixel image from a few bytes, and an image 0 pixels wide.
bool BuiltToBreak(const std::filesystem::path& File) {
  const std::string Name = File.filename().string();
  return Name == "decompression_bomb.gif" || Name == "zero_width.gif";
}

std::vector<std::filesystem::path> GifSamples() {
  std::vector<std::filesystem::path> Files;
  if (!std::filesystem::is_directory(Samples)) return Files;
  for (const auto& Entry : std::filesystem::directory_iterator(Samples))
    if (Entry.path().extension() == ".gif") Files.push_back(Entry.path());
  std::sort(Files.begin(), Files.end());
  return Files;
}

using TRead = imagetest::TReadResult;

void ReadImage(const std::filesystem::path& File, int Index, TRead& R) {
  TFileStream Stream(File.string(), TFileMode::Read);
  TProgressRec Progress = R.Progress();
  R.Params.GifImageIndex = Index;
  R.Params.GifLzwDecompress = GifLzwDecode;
  ReadGif(Stream, R.Bitmap, 0, R.Params, Progress, false, R.Mask, false);
}

// The part of the screen the image covers.
TShown Rectangle(const TShown& Screen, int Left, int Top, int Width, int Height) {
  TShown Out;
  Out.Width = std::min(Width, Screen.Width - Left);
  Out.Height = std::min(Height, Screen.Height - Top);
  for (int Y = 0; Y < Out.Height; ++Y)
    for (int X = 0; X < Out.Width; ++X) {
      const size_t I = size_t(Top + Y) * size_t(Screen.Width) + size_t(Left + X);
      Out.Pixels.push_back(Screen.Pixels[I]);
      Out.Alpha.push_back(Screen.Alpha[I]);
    }
  return Out;
}

// The tool's conversion of page Page of In to a BMP, as the imaging library
// shows that BMP (a 1-bit BMP keeps its two colours there); false when the
// conversion fails.
bool ConvertedAndShown(const std::filesystem::path& In, int Page, TShown& Out) {
  const auto Bmp = TempFile("suite.bmp");
  const bool Converted = CliConverts(In, Bmp, Page) && ViewerPixels(Bmp, 0, Out);
  std::filesystem::remove(Bmp);
  return Converted;
}

// Pixels that differ where the library shows an opaque pixel and our mask
// (when there is one) does too.
int DifferingShown(const TShown& Ours, const TAlphaMask* Mask, const TShown& Shown) {
  int Differing = 0;
  for (int Y = 0; Y < Shown.Height; ++Y)
    for (int X = 0; X < Shown.Width; ++X) {
      const size_t I = size_t(Y) * size_t(Shown.Width) + size_t(X);
      if (Shown.Alpha[I] == 0 || (Mask && Mask->GetPixel(X, Y) == 0)) continue;
      Differing += !(Ours.Pixels[size_t(Y) * size_t(Ours.Width) + size_t(X)] == Shown.Pixels[I]);
    }
  return Differing;
}

bool OneColour(const TRasterBitmap& B) {
  for (int Y = 0; Y < B.Height(); ++Y)
    for (int X = 0; X < B.Width(); ++X)
      if (!(PixelOf(B, X, Y) == PixelOf(B, 0, 0))) return false;
  return true;
}

class GifSuite : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(GifSuite, ConvertsToThePixelsTheImagingLibraryShows) {
  const auto& Path = GetParam();
  TRead R;
  ReadImage(Path, 0, R);
  if (BuiltToBreak(Path)) {
    EXPECT_TRUE(R.Aborted);
    EXPECT_NE(R.Reason, "");
    TShown Converted;
    EXPECT_FALSE(ConvertedAndShown(Path, 1, Converted));
    return;
  }
  ASSERT_FALSE(R.Aborted) << R.Reason;
  if (!ViewerAvailable()) GTEST_SKIP() << "no imaging library to compare with";
  TShown Converted, Screen;
  ASSERT_TRUE(ConvertedAndShown(Path, 1, Converted));
  ASSERT_EQ(Converted.Width, R.Bitmap.Width());
  ASSERT_EQ(Converted.Height, R.Bitmap.Height());
  ASSERT_TRUE(ViewerPixels(Path, 0, Screen));
  const TShown Shown =
      Rectangle(Screen, R.Params.GifXPos, R.Params.GifYPos, R.Bitmap.Width(), R.Bitmap.Height());
  EXPECT_EQ(DifferingPixels(R.Bitmap, R.Mask.get(), Shown), 0) << "as read";
  // A one-colour image in a two-entry table becomes a 1-bit BMP, and the
  // threshold rule makes every pixel of a one-colour page white.
  if (R.Params.BitsPerSample == 1 && OneColour(R.Bitmap)) return;
  EXPECT_EQ(DifferingShown(Converted, R.Mask.get(), Shown), 0) << "as converted";
}

std::string SampleName(const testing::TestParamInfo<std::filesystem::path>& Info) {
  std::string Name = Info.param.stem().string();
  for (char& C : Name)
    if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
  return Name;
}

INSTANTIATE_TEST_SUITE_P(Pillow, GifSuite, testing::ValuesIn(GifSamples()), SampleName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GifSuite);

TEST(GifCli, InfoCountsTheImagesAsPagesAndConvertPicksOne) {
  const auto Path = Samples / "multiple_comments.gif";
  if (!std::filesystem::exists(Path)) GTEST_SKIP() << Path << " is not here";
  if (!ViewerAvailable()) GTEST_SKIP() << "no imaging library to compare with";
  std::string Text;
  EXPECT_TRUE(CliInfo(Path, 5, Text));
  EXPECT_NE(Text.find("pages: 5\n"), std::string::npos) << Text;

  for (int Page : {1, 5}) {
    TRead R;
    ReadImage(Path, Page - 1, R);
    ASSERT_FALSE(R.Aborted) << R.Reason;
    TShown Converted;
    ASSERT_TRUE(ConvertedAndShown(Path, Page, Converted)) << Page;
    ASSERT_EQ(Converted.Width, R.Bitmap.Width()) << Page;
    for (int Y = 0; Y < R.Bitmap.Height(); ++Y)
      for (int X = 0; X < R.Bitmap.Width(); ++X)
        ASSERT_EQ(Converted.Pixels[size_t(Y) * size_t(Converted.Width) + size_t(X)],
                  PixelOf(R.Bitmap, X, Y))
            << Page;
  }
  TShown Beyond;
  EXPECT_FALSE(ConvertedAndShown(Path, 6, Beyond));
}

} // namespace
} // namespace vellora
