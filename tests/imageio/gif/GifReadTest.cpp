// ReadGif over files built here and over the public samples.

#include "imageio/gif/Gif.h"
#include "imageio/lzw/GifLzw.h"
#include "tests/imageio/ImageTestSupport.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

// Builds small GIF files in memory and checks what ReadGif makes of them. MakeGif turns a list of
// TImage into a whole file, coding Indexes with GifLzwEncode or, where an image has to be broken,
// copying Data as it stands. Read then runs ReadGif over those bytes and leaves pixels, mask,
// parameters, image count and abort reason in one TRead. A test prepares its images, reads once,
// and looks at Aborted before the pixels.
struct TImage {
  int Width = 2, Height = 2;
  std::vector<uint8_t> Indexes{0, 1, 1, 0};
  std::vector<uint8_t> Data; // image data as stored; empty = coded from Indexes
  bool Transparent = false;
  uint8_t TransparentIndex = 0;
};

void Le16(std::vector<uint8_t>& F, unsigned V) {
  F.push_back(uint8_t(V));
  F.push_back(uint8_t(V >> 8));
}

// A black, white, red, green global table (2 bits) unless Table is given.
std::vector<uint8_t> MakeGif(const std::vector<TImage>& Images,
                             std::vector<TBgr> Table = {
                                 {0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {0, 255, 0}}) {
  std::vector<uint8_t> F{'G', 'I', 'F', '8', '9', 'a'};
  Le16(F, 2);
  Le16(F, 2);
  // The flag byte announces 2^Bits entries, so Table must hold exactly 2 or 4: with 2 bits the
  // flags are 0x81 and the reader expects 12 table bytes.
  const int Bits = Table.size() == 2 ? 1 : 2;
  F.insert(F.end(), {uint8_t(0x80 | (Bits - 1)), 0, 0});
  // TBgr lists blue first but the file stores red first, so {0, 0, 255} is written as 255, 0, 0
  // and means red.
  for (const TBgr& C : Table) F.insert(F.end(), {C.R, C.G, C.B});
  F.insert(F.end(), {0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 0});
  for (const TImage& I : Images) {
    F.insert(F.end(), {0x21, 0xF9, 4, uint8_t(I.Transparent ? 1 : 0), 0, 0, I.TransparentIndex, 0});
    F.push_back(0x2C);
    Le16(F, 0);
    Le16(F, 0);
    Le16(F, unsigned(I.Width));
    Le16(F, unsigned(I.Height));
    F.push_back(0);
    if (I.Data.empty() && !I.Indexes.empty()) {
      TMemoryStream Out;
      GifLzwEncode(Out, I.Height, I.Width, Bits, I.Indexes.data(), false);
      F.insert(F.end(), Out.Contents().begin(), Out.Contents().end());
    } else {
      F.insert(F.end(), I.Data.begin(), I.Data.end());
    }
  }
  F.push_back(0x3B);
  return F;
}

using TRead = imagetest::TReadResult;

void Read(TRead& R, const std::vector<uint8_t>& File, bool ParamsOnly = false, int Index = 0,
          TGifLzwDecompress Decoder = GifLzwDecode) {
  TMemoryStream Stream(File.data(), File.size());
  TProgressRec Progress = R.Progress();
  R.Params.GifImageIndex = Index;
  R.Params.GifLzwDecompress = Decoder;
  R.Count = ReadGif(Stream, R.Bitmap, 0, R.Params, Progress, ParamsOnly, R.Mask, false);
}

TEST(ReadGif, ParamsOnlyCountsImagesAndDescribesTheWantedOne) {
  std::vector<TImage> Images(5);
  Images[2].Width = 1;
  Images[2].Height = 3;
  Images[2].Indexes = {1, 2, 3};
  TRead R;
  Read(R, MakeGif(Images), true, 2);
  EXPECT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Count, 5);
  EXPECT_EQ(R.Params.GifImageCount, 5);
  EXPECT_EQ(R.Params.Width, 1);
  EXPECT_EQ(R.Params.Height, 3);
  EXPECT_EQ(R.Params.GifComments, TStringList{"hello"});
  EXPECT_EQ(R.Params.ColorMapCount, 4);
}

TEST(ReadGif, WithoutDecoderFailsAfterTheParameters) {
  TRead R;
  Read(R, MakeGif({TImage{}}), false, 0, nullptr);
  EXPECT_TRUE(R.Aborted);
  EXPECT_EQ(R.Params.Width, 2);
  EXPECT_EQ(R.Params.GifImageCount, 1);
}

TEST(ReadGif, TwoColourBlackWhiteIsBilevel) {
  TImage I;
  TRead R;
  Read(R, MakeGif({I}, {{0, 0, 0}, {255, 255, 255}}));
  ASSERT_FALSE(R.Aborted) << R.Reason;
  ASSERT_EQ(R.Bitmap.PixelFormat(), pf1bw);
  // Two pixels use the top two bits of the byte, hence the mask 0xC0: indexes 0, 1 give 01 or
  // 0x40, and 1, 0 give 0x80.
  EXPECT_EQ(R.Bitmap.Scanline(0)[0] & 0xC0, 0x40);
  EXPECT_EQ(R.Bitmap.Scanline(1)[0] & 0xC0, 0x80);
}

TEST(ReadGif, ColoursAndTheTransparentIndexGoToPixelsAndMask) {
  TImage I;
  I.Indexes = {2, 3, 1, 2};
  I.Transparent = true;
  I.TransparentIndex = 2;
  TRead R;
  Read(R, MakeGif({I}));
  ASSERT_FALSE(R.Aborted) << R.Reason;
  ASSERT_EQ(R.Bitmap.PixelFormat(), pf24bgr);
  const uint8_t* Row = R.Bitmap.Scanline(0);
  // Red then green, in blue-green-red order; the transparent red pixel keeps its table colour and
  // is marked in the mask alone.
  EXPECT_EQ((std::vector<uint8_t>(Row, Row + 6)), (std::vector<uint8_t>{0, 0, 255, 0, 255, 0}));
  ASSERT_TRUE(R.Mask);
  EXPECT_EQ(R.Mask->GetPixel(0, 0), 0);
  EXPECT_EQ(R.Mask->GetPixel(1, 0), 255);
  EXPECT_EQ(R.Mask->GetPixel(0, 1), 255);
  EXPECT_EQ(R.Mask->GetPixel(1, 1), 0);
  EXPECT_TRUE(R.Params.GifTransparent);
  EXPECT_EQ(R.Params.GifTranspColor, (TBgr{0, 0, 255}));
}

struct THostile {
  const char* Name;
  std::vector<uint8_t> File;
};

// Drop must not exceed the size of F. MakeGif({}) is 13 header, 12 table, 9 comment and 1 trailer
// bytes, 35 in all, so dropping 10 ends the file right after the table.
std::vector<uint8_t> Cut(std::vector<uint8_t> F, size_t Drop) {
  F.resize(F.size() - Drop);
  return F;
}

// Data must not be empty, or MakeGif would code the default Indexes instead. Its first byte is the
// LZW minimum code size, then come length-prefixed sub-blocks up to a zero length.
TImage Stored(int Width, int Height, std::vector<uint8_t> Data) {
  TImage I;
  I.Width = Width;
  I.Height = Height;
  I.Data = std::move(Data);
  return I;
}

class ReadGifHostile : public testing::TestWithParam<THostile> {};

TEST_P(ReadGifHostile, FailsWithAReason) {
  TRead R;
  Read(R, GetParam().File);
  EXPECT_TRUE(R.Aborted);
  EXPECT_EQ(R.Reason.rfind("GIF: ", 0), 0u) << R.Reason;
}

// UndefinedCode: 0x3C holds, from the low end in 3-bit codes, 4 (clear) and 7, which has no table
// entry yet. HugeImageFromFewBytes codes clear, 1 and end: one pixel for a claimed 65535 x 65535.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadGifHostile,
    testing::Values(
        THostile{"NotGif", {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}},
        THostile{"EndsInsideHeader", {'G', 'I', 'F', '8'}},
        THostile{"EndsAfterColourTable", Cut(MakeGif({}), 10)},
        THostile{"SubBlockRunsPastTheEnd", MakeGif({Stored(2, 2, {2, 200, 0x44})})},
        THostile{"UndefinedCode", MakeGif({Stored(2, 2, {2, 1, 0x3C, 0})})},
        THostile{"HugeImageFromFewBytes", MakeGif({Stored(65535, 65535, {2, 2, 0x4C, 0x01, 0})})},
        THostile{"EmptyWantedImage", MakeGif(std::vector<TImage>(10000, Stored(0, 0, {2, 0})))}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The same bytes as EmptyWantedImage, which fails when pixels are wanted; counting alone passes
// over empty frames.
TEST(ReadGif, TenThousandEmptyFramesAreCounted) {
  TRead R;
  Read(R, MakeGif(std::vector<TImage>(10000, Stored(0, 0, {2, 0}))), true);
  EXPECT_EQ(R.Count, 10000);
}

} // namespace
} // namespace vellora
