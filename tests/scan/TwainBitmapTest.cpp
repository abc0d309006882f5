/*
 * Checks which sizes and packed DIBs TTwainBitmap accepts, and how it presents the rows and
 * colours of those it takes. Most DIB cases start from the valid block of SmallDib and change one
 * property, so that a refusal points to that property. The last test sends a bitmap through
 * BmpFile and back through FromPackedDib.
 */
#include "scan/TwainBitmap.h"

#include <cstring>
#include <gtest/gtest.h>

namespace vellora {
namespace {

TEST(TwainBitmap, RefusesGeometryNoDibHolds) {
  // The first two are refused for size: 100000 pixels at 1 bit need 12500 bytes a row, or 1.25
  // billion for the page, and the 24-bit case exceeds 32 bits. The others have a bit depth that is
  // not accepted or a side that is not positive.
  const struct {
    int32_t Width, Height;
    int BitCount;
  } Cases[] = {{100000, 100000, 1}, {65535, 65535, 24}, {10, 10, 0}, {10, 10, 64},
               {10, 10, 16},        {10, -1, 1},        {0, 10, 1},  {10, 0, 8}};
  for (const auto& Case : Cases)
    EXPECT_FALSE(TTwainBitmap::Create(Case.Width, Case.Height, Case.BitCount))
        << Case.Width << "x" << Case.Height << "x" << Case.BitCount;
}

TEST(TwainBitmap, AnA4PageAt300DpiFits) {
  auto Page = TTwainBitmap::Create(2480, 3508, 1);
  ASSERT_TRUE(Page);
  // 2480 bits are 310 bytes, rounded up to the next multiple of 4.
  EXPECT_EQ(Page->Stride(), 312);
  EXPECT_EQ(Page->Bits().size(), 312u * 3508u);
}

// A 1-bit 3x2 DIB: info header, two colours, rows bottom-up.
std::vector<uint8_t> SmallDib(int32_t Height, uint32_t ColoursUsed = 2) {
  // 40 header bytes, two 4-byte colours, and two rows padded to 4 bytes: 56 in total.
  std::vector<uint8_t> Dib(40 + 8 + 8, 0);
  auto Put32 = [&](size_t At, uint32_t V) { std::memcpy(&Dib[At], &V, 4); };
  Put32(0, 40);
  Put32(4, 3);
  // A negative height marks the rows as stored top-down; the cast keeps its bit pattern.
  Put32(8, uint32_t(Height));
  Dib[12] = 1;
  Dib[14] = 1;
  Put32(32, ColoursUsed);
  Dib[40 + 4] = Dib[40 + 5] = Dib[40 + 6] = 255;
  Dib[48] = 0xA0; // the bottom row in memory
  Dib[52] = 0x40;
  return Dib;
}

TEST(TwainBitmap, ReadsAPackedDibBottomUpAndTopDown) {
  auto BottomUp = TTwainBitmap::FromPackedDib(SmallDib(2));
  ASSERT_TRUE(BottomUp);
  EXPECT_EQ(BottomUp->TopDownRow(0)[0], 0x40);
  EXPECT_EQ(BottomUp->TopDownRow(1)[0], 0xA0);
  ASSERT_EQ(BottomUp->Palette.size(), 2u);
  EXPECT_EQ(BottomUp->Palette[1].Red, 255);
  // Same bytes, opposite sign of the height: the first row in memory is now the top one.
  auto TopDown = TTwainBitmap::FromPackedDib(SmallDib(-2));
  ASSERT_TRUE(TopDown);
  EXPECT_EQ(TopDown->TopDownRow(0)[0], 0xA0);
}

// Shortens a block without adapting its header. Of SmallDib's 56 bytes, 55 lack the end of the
// last row and 20 end inside the header.
std::vector<uint8_t> Cut(std::vector<uint8_t> Dib, size_t Size) {
  Dib.resize(Size);
  return Dib;
}

TEST(TwainBitmap, RefusesADibWhoseHeaderLies) {
  const struct {
    const char* Name;
    std::vector<uint8_t> Dib;
  } Cases[] = {
      {"taller than its bytes", SmallDib(1000)},
      {"more colours than a table holds", SmallDib(2, 100000)},
      {"cut inside the rows", Cut(SmallDib(2), 55)},
      {"cut inside the header", Cut(SmallDib(2), 20)},
      {"header size past the block",
       [] {
         auto D = SmallDib(2);
         // Sets the second byte of the size field, so the header claims 0x1028 = 4136 bytes in a
         // block of 56.
         D[1] = 0x10;
         return D;
       }()},
      {"header size too small",
       [] {
         auto D = SmallDib(2);
         D[0] = 20;
         return D;
       }()},
      {"compressed",
       [] {
         auto D = SmallDib(2);
         D[16] = 1;
         return D;
       }()},
      {"empty", {}},
  };
  for (const auto& Case : Cases) EXPECT_FALSE(TTwainBitmap::FromPackedDib(Case.Dib)) << Case.Name;
}

TEST(TwainBitmap, ReadsACoreHeaderWithThreeByteColours) {
  // The 12-byte header gives width, height, planes and bit count as 16-bit fields. Two 3-byte
  // colours follow, so the pixel row begins at offset 18 with 0x5A.
  std::vector<uint8_t> Dib{12, 0, 0, 0, 8, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 9, 9, 9, 0x5A, 0, 0, 0};
  auto Bitmap = TTwainBitmap::FromPackedDib(Dib);
  ASSERT_TRUE(Bitmap);
  EXPECT_EQ(Bitmap->Palette[1].Blue, 9);
  EXPECT_EQ(Bitmap->TopDownRow(0)[0], 0x5A);
}

TEST(TwainBitmap, ItsBmpFileReadsBackAsTheSamePage) {
  auto Page = TTwainBitmap::FromPackedDib(SmallDib(2));
  ASSERT_TRUE(Page);
  Page->XPelsPerMeter = 7874;
  std::vector<uint8_t> File = Page->BmpFile();
  ASSERT_EQ(File[0], 'B');
  // A BMP file is a 14-byte file header followed by a packed DIB, so skipping those bytes gives
  // FromPackedDib its input.
  auto Again = TTwainBitmap::FromPackedDib(std::span(File).subspan(14));
  ASSERT_TRUE(Again);
  EXPECT_TRUE(std::equal(Page->Bits().begin(), Page->Bits().end(), Again->Bits().begin()));
  EXPECT_EQ(Again->XPelsPerMeter, 7874);
  EXPECT_EQ(Again->Palette.size(), 2u);
}

} // namespace
} // namespace vellora
