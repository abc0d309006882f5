// Icons and cursors built byte by byte: every depth with its mask, the
// directory rules, and files made to hurt.

#include "imageio/icon/Icon.h"
#include "tests/imageio/ImageTestSupport.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellora {
namespace {

// One image of a file to build. Rows and Mask are the stored rows, bottom
// first, each already padded to 4 bytes.
struct TImage {
  // The directory entry's own size bytes are kept apart from Width and Height in the image header,
  // so a test can make the two disagree. A byte cannot hold 256, which icon files write as 0.
  uint8_t EntryWidth = 2, EntryHeight = 2, ColorCount = 0;
  uint16_t Planes = 1, EntryBits = 0; // a cursor's hot spot
  int32_t Width = 2, Height = 2;
  uint16_t Bits = 24;
  std::vector<uint8_t> Palette{}; // blue, green, red, 0 per entry
  std::vector<uint8_t> Rows{}, Mask{};
  // Goes into the header's size field as given, and decides how many header bytes precede the
  // masks and palette, though never fewer than 40.
  uint32_t HeaderSize = 40;
  int64_t Offset = -1; // where the entry points; -1: where the image is put
  uint32_t Compression = 0;
  std::vector<uint8_t> Masks{}; // bit-field masks after the header
};

// Little-endian. Overwrites bytes that must already be there and never grows the vector; bits of V
// above the low 16 are dropped.
void Put16(std::vector<uint8_t>& F, size_t At, uint32_t V) {
  F[At] = uint8_t(V);
  F[At + 1] = uint8_t(V >> 8);
}
void Put32(std::vector<uint8_t>& F, size_t At, uint32_t V) {
  Put16(F, At, V & 0xFFFF);
  Put16(F, At + 2, V >> 16);
}

// Lays out one image in file order: header, bit-field masks, palette, colour rows, mask rows.
// Parts left empty take no space, and nothing checks that the parts fit the width, height or
// depth, so a test can cut or omit them.
std::vector<uint8_t> ImageBytes(const TImage& I) {
  // At least 40 bytes even for a smaller HeaderSize, because the writes below reach offset 31.
  std::vector<uint8_t> B(I.HeaderSize < 40 ? 40 : I.HeaderSize, 0);
  Put32(B, 0, I.HeaderSize);
  Put32(B, 4, uint32_t(I.Width));
  // An icon's header height counts the colour rows and the mask rows together, so a 2-pixel-high
  // image stores 4. The product must fit 32 signed bits, which limits Height to 0x3FFFFFFF.
  Put32(B, 8, uint32_t(I.Height * 2));
  Put16(B, 12, 1);
  Put16(B, 14, I.Bits);
  Put32(B, 16, I.Compression);
  Put32(B, 24, 3780); // 96 dpi
  Put32(B, 28, 3780);
  for (const auto* Part : {&I.Masks, &I.Palette, &I.Rows, &I.Mask})
    B.insert(B.end(), Part->begin(), Part->end());
  return B;
}

// The whole directory is reserved first and the images are appended behind it. Type is 1 for an
// icon and 2 for a cursor.
std::vector<uint8_t> MakeFile(uint16_t Type, const std::vector<TImage>& Images) {
  std::vector<uint8_t> F(6 + 16 * Images.size(), 0);
  Put16(F, 2, Type);
  Put16(F, 4, uint32_t(Images.size()));
  for (size_t N = 0; N < Images.size(); ++N) {
    const TImage& I = Images[N];
    const auto Bytes = ImageBytes(I);
    const size_t E = 6 + 16 * N;
    F[E] = I.EntryWidth;
    F[E + 1] = I.EntryHeight;
    F[E + 2] = I.ColorCount;
    Put16(F, E + 4, I.Planes);
    Put16(F, E + 6, I.EntryBits);
    Put32(F, E + 8, uint32_t(Bytes.size()));
    // Must run before the insert below: at this point F.size() is where this image will start.
    // With three images the first starts at 6 + 3 * 16 = 54; if it is Solid(1) with its 48 bytes,
    // the second starts at 102. A set Offset changes only the pointer, the image is still
    // appended.
    Put32(F, E + 12, uint32_t(I.Offset >= 0 ? I.Offset : int64_t(F.size())));
    F.insert(F.end(), Bytes.begin(), Bytes.end());
  }
  return F;
}

using TRead = imagetest::TReadResult;

// Runs the icon or the cursor reader over the bytes and leaves everything in R. Tests use a fresh
// R for each read, so no flag or bitmap carries over from an earlier one.
void ReadInto(TRead& R, const std::vector<uint8_t>& File, bool Cursor = false,
              bool ParamsOnly = false) {
  TMemoryStream Stream(File);
  TProgressRec Progress = R.Progress();
  R.Count = (Cursor ? ReadCur : ReadIco)(Stream, R.Bitmap, int64_t(File.size()), R.Params, false,
                                         R.Mask, Progress, ParamsOnly);
}

// Builds a palette of Entries colours, four bytes each. Entries beyond the given colours stay
// black, and Entries must not be less than the number of colours, or the writes leave the vector.
std::vector<uint8_t> Quad(std::initializer_list<TBgr> Colours, size_t Entries) {
  std::vector<uint8_t> P(4 * Entries, 0);
  size_t I = 0;
  for (TBgr C : Colours) {
    P[4 * I] = C.B;
    P[4 * I + 1] = C.G;
    P[4 * I + 2] = C.R;
    ++I;
  }
  return P;
}

constexpr TBgr Black{0, 0, 0}, White{255, 255, 255}, Red{0, 0, 255}, Green{0, 255, 0},
    Blue{255, 0, 0}, Grey{128, 128, 128};

// The stored bottom row is the raster's row 1; its right pixel is masked in
// every case, and the pixel expectations are top row first.
struct TDepthCase {
  const char* Name;
  TImage Image;
  std::vector<TBgr> Pixels;
  std::vector<uint8_t> Alpha;
};

// Other tests pick cases from this list by position (0, 1, 2 and 4), so new cases belong at the
// end.
std::vector<TDepthCase> DepthCases() {
  // 0x40 is the second pixel from the left, and the first four bytes are the bottom row, so only
  // pixel (1, 1) is masked.
  const std::vector<uint8_t> MaskRight = {0x40, 0, 0, 0, 0, 0, 0, 0};
  const auto Palette = [](size_t Entries) { return Quad({Black, Red, Green, Blue}, Entries); };
  // To trace the 4-bit case: the bottom row 0x12 holds indices 1 and 2, red and green, and the top
  // row 0x30 holds 3 and 0, blue and black. Read top row first that is blue, black, red, green,
  // and the masked green turns into the white background.
  return {
      {"1-bit: masked pixel takes the inverted stored bit",
       {.Bits = 1,
        .Palette = Quad({Black, White}, 2),
        .Rows = {0x80, 0, 0, 0, 0x40, 0, 0, 0},
        .Mask = MaskRight},
       {Black, White, White, White},
       {255, 255, 255, 0}},
      {"4-bit: high nibble first, masked pixel takes the background",
       {.Bits = 4,
        .Palette = Palette(16),
        .Rows = {0x12, 0, 0, 0, 0x30, 0, 0, 0},
        .Mask = MaskRight},
       {Blue, Black, Red, White},
       {255, 255, 255, 0}},
      {"8-bit: a byte per index",
       {.Bits = 8, .Palette = Palette(256), .Rows = {1, 2, 0, 0, 3, 0, 0, 0}, .Mask = MaskRight},
       {Blue, Black, Red, White},
       {255, 255, 255, 0}},
      {"24-bit: the mask rows are not read",
       {.Bits = 24,
        .Rows = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 128, 128, 128, 0, 0},
        .Mask = MaskRight},
       {Blue, Grey, Red, Green},
       {255, 255, 255, 255}},
      {"32-bit: the fourth bytes are the mask, the mask rows are ignored",
       {.Bits = 32,
        .Rows = {0, 0, 255, 10, 0, 255, 0, 255, 255, 0, 0, 0, 128, 128, 128, 200},
        .Mask = {0xC0, 0, 0, 0, 0xC0, 0, 0, 0}},
       {Blue, Grey, Red, Green},
       {0, 200, 10, 255}},
      {"2-bit: leftmost pixel in the top bits, masked pixel takes the background",
       {.Bits = 2,
        .Palette = Palette(4),
        .Rows = {0x60, 0, 0, 0, 0xC0, 0, 0, 0},
        .Mask = MaskRight},
       {Blue, Black, Red, White},
       {255, 255, 255, 0}},
      {"16-bit: 5-5-5 without masks, the mask rows are not read",
       {.Bits = 16, .Rows = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F}, .Mask = MaskRight},
       {Blue, White, Red, Green},
       {255, 255, 255, 255}},
      {"16-bit: 5-6-5 as the bit-field masks after the header say",
       {.Bits = 16,
        .Rows = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF},
        .Mask = MaskRight,
        .Compression = 3,
        .Masks = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}},
       {Blue, White, Red, Green},
       {255, 255, 255, 255}},
  };
}

class IconDepth : public testing::TestWithParam<TDepthCase> {};

TEST_P(IconDepth, GivesThePixelsAndTheMask) {
  const TDepthCase& Case = GetParam();
  TRead R;
  ReadInto(R, MakeFile(1, {Case.Image}));
  ASSERT_FALSE(R.Aborted) << R.Reason;
  ASSERT_EQ(R.Bitmap.Width(), 2);
  ASSERT_EQ(R.Bitmap.Height(), 2);
  ASSERT_TRUE(R.Mask);
  for (int I = 0; I < 4; ++I) {
    // Pixels and Alpha run row by row from the top, so I = 2 is x 0, y 1.
    const TBgr P = imagetest::PixelOf(R.Bitmap, I % 2, I / 2), E = Case.Pixels[size_t(I)];
    EXPECT_TRUE(P.B == E.B && P.G == E.G && P.R == E.R) << "pixel " << I;
    EXPECT_EQ(R.Mask->GetPixel(I % 2, I / 2), Case.Alpha[size_t(I)]) << "pixel " << I;
  }
  // The header's 3780 pixels per metre times 0.0254 gives 96.01, which rounds to 96.
  EXPECT_EQ(R.Params.DpiX(), 96);
}

// The case names hold spaces and punctuation, which GoogleTest does not accept in test names, so
// the cases go by their number.
INSTANTIATE_TEST_SUITE_P(Depths, IconDepth, testing::ValuesIn(DepthCases()));

// A square 24-bit image of one colour with nothing masked.
TImage Solid(uint8_t Side, TBgr Colour) {
  TImage I{.EntryWidth = Side, .EntryHeight = Side, .Width = Side, .Height = Side, .Bits = 24};
  // Rows are padded to a multiple of 4 bytes: side 1 takes 3 bytes and stores 4, side 3 takes 9
  // and stores 12.
  const size_t Row = (size_t(Side) * 3 + 3) / 4 * 4;
  I.Rows.assign(Row * Side, 0);
  for (size_t Y = 0; Y < Side; ++Y)
    for (size_t X = 0; X < Side; ++X) {
      I.Rows[Y * Row + 3 * X] = Colour.B;
      I.Rows[Y * Row + 3 * X + 1] = Colour.G;
      I.Rows[Y * Row + 3 * X + 2] = Colour.R;
    }
  // One 4-byte mask row per pixel row, which is enough for sides up to 32.
  I.Mask.assign(size_t(Side) * 4, 0);
  return I;
}

TEST(IconDirectory, IndexPicksTheImageAndSizesListEveryEntry) {
  const auto File = MakeFile(1, {Solid(1, Red), Solid(2, Green), Solid(3, Blue)});
  TRead R;
  // The index counts from 0, so this is the blue 3 x 3 image.
  R.Params.IcoImageIndex = 2;
  ReadInto(R, File);
  ASSERT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Count, 3);
  EXPECT_EQ(R.Bitmap.Width(), 3);
  EXPECT_EQ(imagetest::PixelOf(R.Bitmap, 2, 2).B, 255);
  // The sizes and bit counts cover the entries that were not decoded too.
  for (int I = 0; I < 3; ++I) {
    EXPECT_EQ(R.Params.IcoSizes[size_t(I)][0], I + 1);
    EXPECT_EQ(R.Params.IcoBitCounts[size_t(I)], 24);
  }
}

TEST(IconDirectory, IndexOutsideReadsNothingAndSignalsNothing) {
  // The values just outside the valid range 0 to 2.
  for (int Index : {-1, 3}) {
    TRead R;
    R.Params.IcoImageIndex = Index;
    ReadInto(R, MakeFile(1, {Solid(1, Red), Solid(2, Green), Solid(3, Blue)}));
    EXPECT_FALSE(R.Aborted) << R.Reason;
    EXPECT_EQ(R.Bitmap.Width(), 0);
  }
}

TEST(IconDirectory, EntrySizeDisagreeingWithAPlausibleHeaderGivesWayToIt) {
  TImage I = Solid(3, Green);
  I.EntryWidth = I.EntryHeight = 1; // as 256 wraps to 0 in a byte, small lies happen
  TRead R;
  ReadInto(R, MakeFile(1, {I}), false, true);
  ASSERT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Params.Width, 3);
  EXPECT_EQ(R.Params.Height, 3);
}

TEST(IconDirectory, LaterHeaderVersionsPutTheColourTableAfterThemselves) {
  TImage I = DepthCases()[2].Image;
  I.HeaderSize = 124;
  TRead R;
  ReadInto(R, MakeFile(1, {I}));
  ASSERT_FALSE(R.Aborted) << R.Reason;
  // The 84 extra header bytes are zeros. A table read from offset 40 would begin with 21 black
  // entries, and index 3 would give black here.
  EXPECT_EQ(imagetest::PixelOf(R.Bitmap, 0, 0).B, 255); // blue, not an index shifted by 84 bytes
}

TEST(IconBackground, MaskedPixelsTakeIt) {
  TImage Four = DepthCases()[1].Image, One = DepthCases()[0].Image;
  TRead R4, R1;
  R4.Params.IcoBackground = R1.Params.IcoBackground = Grey;
  ReadInto(R4, MakeFile(1, {Four}));
  ReadInto(R1, MakeFile(1, {One}));
  // The stored pixel is green with R = 0 and the default background gives 255, so 128 can only
  // come from Grey.
  EXPECT_EQ(imagetest::PixelOf(R4.Bitmap, 1, 1).R, 128);
  EXPECT_EQ(imagetest::PixelOf(R1.Bitmap, 1, 1).R, 0); // the stored bit, not inverted
}

TEST(IconBitmap, AFileThatIsABmpIsReadAsOne) {
  // 14 bytes of file header, 40 of image header and one 24-bit pixel padded to 4 bytes make 58.
  // Unlike in an icon, the height is not doubled.
  std::vector<uint8_t> Bmp(58, 0);
  Bmp[0] = 'B';
  Bmp[1] = 'M';
  Put32(Bmp, 2, 58);
  Put32(Bmp, 10, 54);
  Put32(Bmp, 14, 40);
  Put32(Bmp, 18, 1);
  Put32(Bmp, 22, 1);
  Put16(Bmp, 26, 1);
  Put16(Bmp, 28, 24);
  Bmp[54 + 2] = 255;
  TRead R;
  ReadInto(R, Bmp);
  ASSERT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Count, 1);
  ASSERT_EQ(R.Bitmap.Width(), 1);
  EXPECT_EQ(imagetest::PixelOf(R.Bitmap, 0, 0).R, 255);
}

TEST(Cursor, GivesTheHotSpotAndUsesItsBackground) {
  TImage I = DepthCases()[2].Image;
  // In a cursor's entry the two fields that hold planes and bit count in an icon are the hot
  // spot's x and y.
  I.Planes = 5;
  I.EntryBits = 7;
  TRead R;
  R.Params.CurBackground = Grey;
  ReadInto(R, MakeFile(2, {I}), true);
  ASSERT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(R.Params.CurHotspotX, 5);
  EXPECT_EQ(R.Params.CurHotspotY, 7);
  // The masked pixel is stored as green, G = 255, so 128 shows that CurBackground was used.
  EXPECT_EQ(imagetest::PixelOf(R.Bitmap, 1, 1).G, 128);
  EXPECT_EQ(R.Mask->GetPixel(1, 1), 0);
  EXPECT_EQ(imagetest::PixelOf(R.Bitmap, 0, 0).B, 255);
}

TEST(Cursor, ThirtyTwoBitImagesAreDecoded) {
  TRead R;
  ReadInto(R, MakeFile(2, {DepthCases()[4].Image}), true);
  ASSERT_FALSE(R.Aborted) << R.Reason;
  EXPECT_EQ(imagetest::PixelOf(R.Bitmap, 0, 0).B, 255);
  EXPECT_EQ(R.Mask->GetPixel(1, 0), 200);
}

TEST(IconStreamTest, RecognisesItsTypeAndPutsThePositionBack) {
  const auto Ico = MakeFile(1, {Solid(2, Red)}), Cur = MakeFile(2, {Solid(2, Red)});
  TMemoryStream IcoStream(Ico), CurStream(Cur);
  EXPECT_TRUE(IsIcoStream(IcoStream));
  EXPECT_FALSE(IsCurStream(IcoStream));
  EXPECT_TRUE(IsCurStream(CurStream));
  EXPECT_FALSE(IsIcoStream(CurStream));
  EXPECT_EQ(IcoStream.Position(), 0);
}

// Files made to hurt: each ends with the abort flag and a reason, nothing read
// outside the data and nothing allocated for a size the data cannot hold.
struct THostileCase {
  const char* Name;
  std::vector<uint8_t> File;
  // A piece of the expected message, not the whole of it.
  const char* Reason;
};

std::vector<THostileCase> HostileCases() {
  std::vector<THostileCase> Cases;
  {
    auto F = MakeFile(1, {Solid(2, Red)});
    // Only the count is changed: 65535 entries would need 6 + 65535 * 16 = 1048566 bytes, and the
    // file has 86.
    Put16(F, 4, 65535);
    Cases.push_back({"65535 entries in a short file", F, "directory of 65535 entries"});
  }
  {
    TImage I = Solid(2, Red);
    // With one entry the directory fills bytes 0 to 21, so an image can start at 22 at the
    // earliest.
    I.Offset = 6;
    Cases.push_back({"an offset into the directory", MakeFile(1, {I}), "inside the directory"});
  }
  {
    TImage I = Solid(2, Red);
    I.Offset = 0x7FFFFFF0;
    Cases.push_back({"an offset past the end", MakeFile(1, {I}), "runs past the end"});
  }
  {
    TImage I = Solid(2, Red);
    I.EntryWidth = I.EntryHeight = 0;
    I.Width = 0x7FFFFFFF;
    // The largest height whose double still fits the signed header field.
    I.Height = 0x3FFFFFFF;
    Cases.push_back({"a header of 2^31 pixels a side", MakeFile(1, {I}), "bytes, the file holds"});
  }
  {
    TImage I = Solid(2, Red);
    I.Width = -5;
    I.EntryWidth = 0;
    // The message shows the width read as a signed number and the stored height of 4 halved again.
    Cases.push_back({"a negative width", MakeFile(1, {I}), "is -5 x 2 pixels"});
  }
  {
    TImage I = Solid(2, Red);
    // The entry's bit count and colour count are 0 by default, so nothing else gives a depth.
    I.Bits = 0;
    Cases.push_back({"no bit count anywhere", MakeFile(1, {I}), "gives no bit count"});
  }
  {
    TImage I = Solid(2, Red);
    I.Bits = 3;
    Cases.push_back({"a depth no bitmap has", MakeFile(1, {I}), "3 bits per pixel, not 1, 2"});
  }
  {
    TImage I = DepthCases()[2].Image;
    // 256 entries need 1024 bytes. The rows and mask are cleared so that the file really ends
    // inside the table.
    I.Palette.resize(100);
    I.Rows.clear();
    I.Mask.clear();
    Cases.push_back({"a colour table cut short", MakeFile(1, {I}), "colour table runs past"});
  }
  {
    // Put together by hand because ImageBytes would allocate as many bytes as HeaderSize claims.
    // The single entry at 6 gives a size of 40 and an offset of 22, and only the header's size
    // field lies.
    auto F = MakeFile(1, {});
    Put16(F, 4, 1);
    F.resize(22, 0);
    F[6] = F[7] = 2;
    Put32(F, 14, 40);
    Put32(F, 18, 22);
    std::vector<uint8_t> Header(40, 0);
    Put32(Header, 0, 0xFFFFFFF0);
    F.insert(F.end(), Header.begin(), Header.end());
    Cases.push_back({"a header that claims 4 GiB", F, "image header"});
  }
  {
    auto F = MakeFile(1, {Solid(2, Red)});
    const uint8_t Png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The image starts at 22, so the signature replaces the first 8 bytes of the bitmap header,
    // and no valid PNG chunk follows it.
    std::copy(std::begin(Png), std::end(Png), F.begin() + 22);
    Cases.push_back({"a broken PNG entry", F, "PNG: "});
  }
  return Cases;
}

class IconHostile : public testing::TestWithParam<THostileCase> {};

TEST_P(IconHostile, AbortsWithAReason) {
  const THostileCase& Case = GetParam();
  // The fault must be found even when only the parameters are asked for, before any pixels are
  // decoded.
  for (bool ParamsOnly : {true, false}) {
    TRead R;
    ReadInto(R, Case.File, false, ParamsOnly);
    EXPECT_TRUE(R.Aborted) << Case.Name;
    EXPECT_NE(R.Reason.find(Case.Reason), std::string::npos) << Case.Name << ": " << R.Reason;
    EXPECT_EQ(R.Bitmap.Width(), 0) << Case.Name;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, IconHostile, testing::ValuesIn(HostileCases()));

} // namespace
} // namespace vellora
