// Small crafted files, one per depth, type and row order, with the pixels
// they must give; damaged and hostile headers.

#include "TgaTestSupport.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace tgatest;

// Builds TGA files in memory and checks the pixels, parameters, mask and abort reasons the reader
// gives for them. Spec and Mapped fill a TTgaSpec, MakeTga turns it into bytes, and most tests
// pass those to ReadBytes. Two tests call ReadTga directly, because they need to set the
// parameters or the size limit themselves. Good and hostile files are tables, each run by one
// parameterised test; the tests after them cover the footer, extension area, colour map and alpha.
constexpr uint32_t White = 0xFFFFFF;

struct TReadCase {
  const char* Name;
  TTgaSpec Spec;
  std::vector<uint32_t> Expected; // 0xRRGGBB, top-down
  // Only the 1-bit cases override this; grey and mapped files are expected as 24-bit rasters too.
  TPixelFormat Format = pf24bgr;
};

// gtest finds this overload through the argument's namespace and prints the case name in place of
// a dump of the struct's bytes.
void PrintTo(const TReadCase& C, std::ostream* Os) {
  *Os << C.Name;
}

// In the descriptor, 0x20 means rows from the top down and 0x10 pixels from right to left, so the
// default is the order of the expected lists and 0x00 is bottom-up. Pixels need not match the size
// given, which is how the cut-short cases are made.
TTgaSpec Spec(uint8_t Type, uint8_t Depth, uint16_t Width, uint16_t Height,
              std::vector<uint8_t> Pixels, uint8_t Descriptor = 0x20) {
  TTgaSpec S;
  S.ImageType = Type;
  S.Depth = Depth;
  S.Width = Width;
  S.Height = Height;
  S.Pixels = std::move(Pixels);
  S.Descriptor = Descriptor;
  return S;
}

// Makes a single row of indexes. Length is what the header claims and Map is what the file holds;
// the two are independent, so a map can be declared longer than it is.
TTgaSpec Mapped(uint8_t Type, uint8_t Depth, uint16_t Width, uint8_t EntryBits, uint16_t First,
                uint16_t Length, std::vector<uint8_t> Map, std::vector<uint8_t> Pixels) {
  TTgaSpec S = Spec(Type, Depth, Width, 1, std::move(Pixels));
  S.MapType = 1;
  S.MapEntryBits = EntryBits;
  S.MapFirst = First;
  S.MapLength = Length;
  S.Map = std::move(Map);
  return S;
}

// Colour-cube entry 0 (the palette before any map): red 28, green 28, blue 60.
constexpr uint32_t CubeEntry0 = 0x1C1C3C;

// File pixels are blue, green, red, so bytes 1, 2, 3 give 0x030201. A packet byte holds the count
// less one in its low seven bits, and the high bit marks a run: 0x83 repeats one pixel four times,
// 0x01 is followed by two stored pixels. Words are little-endian with five bits a colour, moved up
// by three: FF 7F is 0x7FFF, and each 31 becomes 31 * 8 = 0xF8. In Mapped4 the high half of the
// byte is the first pixel, so 0x10 gives index 1, then 0.
const TReadCase ReadCases[] = {
    {"TrueColour24TopDown",
     Spec(2, 24, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
     {0x030201, 0x060504, 0x090807, 0x0C0B0A}},
    {"TrueColour24BottomUp",
     Spec(2, 24, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0x00),
     {0x090807, 0x0C0B0A, 0x030201, 0x060504}},
    {"TrueColour24RightToLeft",
     Spec(2, 24, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0x30),
     {0x090807, 0x060504, 0x030201}},
    {"RunOfFour24", Spec(10, 24, 4, 1, {0x83, 1, 2, 3}), {0x030201, 0x030201, 0x030201, 0x030201}},
    {"GreyRunOf24", Spec(10, 24, 3, 1, {0x82, 7, 7, 7}), {0x070707, 0x070707, 0x070707}},
    {"GreyRunOf32", Spec(10, 32, 2, 1, {0x81, 9, 9, 9, 9}), {0x090909, 0x090909}},
    {"RawThenRun24",
     Spec(10, 24, 3, 1, {0x00, 9, 8, 7, 0x81, 1, 2, 3}),
     {0x070809, 0x030201, 0x030201}},
    // Packets never carry over into the next row: the run's last two pixels are dropped.
    {"RunCutAtRowEnd24",
     Spec(10, 24, 2, 2, {0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9}),
     {0x030201, 0x030201, 0x060504, 0x090807}},
    {"RawCutAtRowEnd24",
     Spec(10, 24, 1, 2, {0x01, 1, 2, 3, 4, 5, 6, 0x00, 7, 8, 9}),
     {0x030201, 0x090807}},
    {"RunRightToLeft24",
     Spec(10, 24, 3, 1, {0x81, 1, 2, 3, 0x00, 4, 5, 6}, 0x30),
     {0x060504, 0x030201, 0x030201}},
    {"Words16",
     Spec(2, 16, 3, 1, {0xFF, 0x7F, 0x1F, 0x00, 0x00, 0x7C}),
     {0xF8F8F8, 0x0000F8, 0xF80000}},
    {"Depth15ReadAs16", Spec(2, 15, 1, 1, {0xFF, 0x7F}), {0xF8F8F8}},
    // Grey 16-bit pixels are a grey byte and an alpha byte.
    {"GreyAlpha16", Spec(3, 16, 2, 1, {10, 255, 200, 0}), {0x0A0A0A, 0xC8C8C8}},
    {"RunOfWords16", Spec(10, 16, 2, 1, {0x81, 0xE0, 0x03}), {0x00F800, 0x00F800}},
    {"TrueColour32", Spec(2, 32, 2, 1, {1, 2, 3, 0, 4, 5, 6, 255}), {0x030201, 0x060504}},
    {"RunOf32", Spec(10, 32, 3, 1, {0x82, 1, 2, 3, 128}), {0x030201, 0x030201, 0x030201}},
    {"Grey8", Spec(3, 8, 3, 1, {0, 128, 255}), {0x000000, 0x808080, 0xFFFFFF}},
    {"RunOfGrey8",
     Spec(11, 8, 4, 1, {0x81, 64, 0x01, 1, 2}),
     {0x404040, 0x404040, 0x010101, 0x020202}},
    // Entries land from the first index on; an index past the map keeps the cube's colour.
    {"Mapped8Entries24",
     Mapped(1, 8, 3, 24, 2, 2, {1, 2, 3, 4, 5, 6}, {2, 3, 0}),
     {0x030201, 0x060504, CubeEntry0}},
    {"Mapped8Entries16", Mapped(1, 8, 2, 16, 0, 1, {0x00, 0x7C}, {0, 1}), {0xF80000, 0x1C1C7C}},
    {"Mapped8Entries32",
     Mapped(9, 8, 3, 32, 0, 1, {7, 8, 9, 0}, {0x82, 0}),
     {0x090807, 0x090807, 0x090807}},
    // An 8-bit entry has no colour meaning here: its bytes are skipped, the pixels still found.
    {"Mapped8EntriesOfUnknownSize", Mapped(1, 8, 1, 8, 0, 3, {1, 2, 3}, {0}), {CubeEntry0}},
    // Entries past index 255 are read and dropped.
    {"MapBeyond256", Mapped(1, 8, 1, 24, 255, 2, {1, 2, 3, 4, 5, 6}, {255}), {0x030201}},
    {"Mapped4",
     Mapped(1, 4, 3, 24, 0, 2, {0, 0, 0, 255, 255, 255}, {0x10, 0x00}),
     {0xFFFFFF, 0, 0}},
    {"Bits1",
     Spec(3, 1, 9, 1, {0xA5, 0x80}),
     {White, 0, White, 0, 0, White, 0, White, White},
     pf1bw},
    {"Bits1RightToLeft", Spec(3, 1, 3, 1, {0xC0}, 0x30), {0, White, White}, pf1bw},
    // Run-length 1-bit data repeats whole bytes of eight pixels.
    {"RunOfBits1",
     Spec(11, 1, 16, 1, {0x81, 0xF0}),
     {White, White, White, White, 0, 0, 0, 0, White, White, White, White, 0, 0, 0, 0},
     pf1bw},
    // A file that ends early keeps what it holds; the rest is white.
    {"StoredRowsCutShort",
     Spec(2, 24, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
     {0x030201, 0x060504, 0x090807, White}},
    {"RunCutShort",
     Spec(10, 24, 3, 2, {0x82, 1, 2, 3, 0x02, 4, 5, 6}),
     {0x030201, 0x030201, 0x030201, 0x060504, White, White}},
    {"RunValueMissing", Spec(10, 24, 2, 1, {0x00, 1, 2, 3, 0x81, 4}), {0x030201, White}},
    {"Grey8CutShort", Spec(3, 8, 3, 1, {0}), {0, White, White}},
};

class TgaReadTable : public ::testing::TestWithParam<TReadCase> {};

TEST_P(TgaReadTable, GivesThePixels) {
  const TReadCase& C = GetParam();
  auto R = ReadBytes(MakeTga(C.Spec));
  // This holds for the cut-short files as well: missing pixel data is no reason to abort, only to
  // leave the rest white.
  EXPECT_FALSE(R->Aborted) << R->Reason;
  EXPECT_EQ(R->Bitmap.PixelFormat(), C.Format);
  EXPECT_EQ(R->Bitmap.Width(), C.Spec.Width);
  EXPECT_EQ(R->Bitmap.Height(), C.Spec.Height);
  EXPECT_EQ(Pixels(R->Bitmap), C.Expected);
}

INSTANTIATE_TEST_SUITE_P(Tga, TgaReadTable, ::testing::ValuesIn(ReadCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct THostileCase {
  const char* Name;
  std::vector<uint8_t> Bytes;
  // Matched as a substring, so a case can give just the telling part of the message.
  const char* Reason; // part of the reason given
};

void PrintTo(const THostileCase& C, std::ostream* Os) {
  *Os << C.Name;
}

// 18 header bytes and 182 of data make 200. Stored pixels would need 65535 * 65535 * 3 bytes,
// nearly 13 thousand million. Even as run-length data, 182 bytes hold 45 whole packets of 4 bytes,
// at most 128 pixels each, or 5760 pixels.
std::vector<uint8_t> HugeIn200Bytes(uint8_t Type) {
  TTgaSpec S = Spec(Type, 24, 65535, 65535, std::vector<uint8_t>(182, 0x7F));
  return MakeTga(S);
}

// Entries take 3 bytes, so a Length of 256 claims 768 bytes of map while Present says how many are
// there.
std::vector<uint8_t> WithMap(uint16_t Length, size_t Present) {
  TTgaSpec S = Mapped(1, 8, 1, 24, 0, Length, std::vector<uint8_t>(Present, 1), {});
  return MakeTga(S);
}

const THostileCase HostileCases[] = {
    {"HugeStored", HugeIn200Bytes(2), "65535 x 65535 image cannot come from 182 bytes"},
    {"HugeRunLength", HugeIn200Bytes(10), "65535 x 65535 image cannot come from 182 bytes"},
    {"ImageType7", MakeTga(Spec(7, 24, 1, 1, {1, 2, 3})), "image type 7 is not supported"},
    {"Depth7", MakeTga(Spec(2, 7, 1, 1, {1, 2})), "7 bits per pixel"},
    {"ShortHeader", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, "ends inside its 18-byte header"},
    {"ColourMapPastEnd", WithMap(256, 10), "colour map lies past the end"},
    {"NoWidth", MakeTga(Spec(2, 24, 0, 5, {1, 2, 3})), "0 x 5"},
    {"NoHeight", MakeTga(Spec(2, 24, 5, 0, {1, 2, 3})), "5 x 0"},
};

class TgaHostileTable : public ::testing::TestWithParam<THostileCase> {};

TEST_P(TgaHostileTable, AbortsWithAReasonAndNoImage) {
  const THostileCase& C = GetParam();
  auto R = ReadBytes(C.Bytes);
  EXPECT_TRUE(R->Aborted);
  EXPECT_NE(R->Reason.find(C.Reason), std::string::npos) << R->Reason;
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // not just its presence.
  EXPECT_EQ(R->Reason.rfind("TGA: ", 0), 0u) << R->Reason;
  // A refused file must leave no raster behind, even when its header gave a size.
  EXPECT_FALSE(R->Bitmap.HasPixels());
}

INSTANTIATE_TEST_SUITE_P(Tga, TgaHostileTable, ::testing::ValuesIn(HostileCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Builds the 26 bytes that end a newer TGA file: the extension area's offset, a zero developer
// offset, the signature with its full stop, and a zero byte. The loop stops at the literal's
// terminator, so that zero is added separately.
std::vector<uint8_t> Footer(uint32_t ExtensionOffset) {
  std::vector<uint8_t> Out;
  PutLe(Out, ExtensionOffset, 4);
  PutLe(Out, 0, 4);
  for (const char* P = "TRUEVISION-XFILE."; *P; ++P) Out.push_back(uint8_t(*P));
  Out.push_back(0);
  return Out;
}

// An extension area the footer places outside the file, or over the footer
// itself, is ignored: the pixels are whole and need none of it.
TEST(TgaRead, ExtensionAreaOutsideTheFileIsIgnored) {
  // The file is 18 + 3 + 26 = 47 bytes long. The first offset lies far past its end, 21 is where
  // the footer itself starts, and 5 is inside the header, from where 495 bytes would also run past
  // the end.
  for (uint32_t Offset : {0xFFFFFFF0u, 21u, 5u}) {
    TTgaSpec S = Spec(2, 24, 1, 1, {1, 2, 3});
    S.Tail = Footer(Offset);
    auto R = ReadBytes(MakeTga(S));
    EXPECT_FALSE(R->Aborted) << Offset << ": " << R->Reason;
    EXPECT_EQ(Pixels(R->Bitmap), std::vector<uint32_t>{0x030201}) << Offset;
    EXPECT_EQ(R->Params.TgaGamma, 2.2) << Offset;
    EXPECT_TRUE(R->Params.TgaAuthor.empty()) << Offset;
  }
}

TEST(TgaRead, ExtensionAreaFieldsAndInvalidDateKeepsToday) {
  // Zero filling also ends the texts copied in below, as each is shorter than its field.
  std::vector<uint8_t> Area(495, 0);
  const std::string Author = "Ada", Job = "Plates";
  std::copy(Author.begin(), Author.end(), Area.begin() + 2);
  std::copy(Job.begin(), Job.end(), Area.begin() + 379);
  // Month, day, year, hour, minute and second are 16-bit little-endian words from offset 367, and
  // end where the job name begins at 379.
  const uint16_t Date[] = {2, 30, 2020, 10, 0, 0}; // 30 February
  for (size_t I = 0; I < 6; ++I)
    Area[367 + 2 * I] = uint8_t(Date[I]), Area[368 + 2 * I] = uint8_t(Date[I] >> 8);
  // The area stores this colour red first, unlike the file's pixels, so 10, 20, 30 must come back
  // as TBgr{30, 20, 10}.
  Area[471] = 10, Area[472] = 20, Area[473] = 30;
  Area[474] = 4, Area[476] = 3;  // aspect 4 / 3
  Area[478] = 0, Area[480] = 10; // gamma 0 / 10: not given
  TTgaSpec S = Spec(2, 24, 1, 1, {1, 2, 3});
  S.Tail = Area;
  // With no identifier and no colour map, the extension area starts right after the 18-byte header
  // and the 3-byte pixel.
  const auto Tail = Footer(18 + 3);
  S.Tail.insert(S.Tail.end(), Tail.begin(), Tail.end());
  auto R = ReadBytes(MakeTga(S));
  EXPECT_FALSE(R->Aborted) << R->Reason;
  EXPECT_EQ(R->Params.TgaAuthor, Author);
  EXPECT_EQ(R->Params.TgaJobName, Job);
  EXPECT_EQ(R->Params.TgaDate, Today());
  EXPECT_EQ(R->Params.TgaBackground, (TBgr{30, 20, 10}));
  EXPECT_DOUBLE_EQ(R->Params.TgaAspectRatio, 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(R->Params.TgaGamma, 2.2);
}

// A record that held another file's values must not keep them.
TEST(TgaRead, FileWithoutFooterResetsTheExtensionFields) {
  TMemoryStream Stream(MakeTga(Spec(2, 24, 1, 1, {1, 2, 3})));
  TRasterBitmap Bitmap;
  TIOParams Params;
  // None of these three is the value expected afterwards, so each check fails if the reader leaves
  // its field alone.
  Params.TgaDate = 1.0;
  Params.TgaGamma = 1.0;
  Params.TgaAuthor = "someone";
  bool Aborted = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  std::unique_ptr<TAlphaMask> Mask;
  ReadTga(Stream, Bitmap, 0, Params, Progress, false, Mask, false);
  EXPECT_EQ(Params.TgaDate, Today());
  EXPECT_EQ(Params.TgaGamma, 2.2);
  EXPECT_TRUE(Params.TgaAuthor.empty());
}

TEST(TgaRead, HeaderFieldsAndParamsOnlyAllocatesNothing) {
  TTgaSpec S = Mapped(1, 8, 300, 24, 0, 2, {1, 2, 3, 4, 5, 6}, {});
  // Mapped makes one row, so the height is raised here. The file holds no indexes for 300 x 200
  // pixels, which must not matter when only the parameters are read.
  S.Height = 200;
  // The explicit length keeps the zero byte and what follows it in the identifier; the descriptor
  // must end at that zero and read "scan".
  S.Id = std::string("scan\0pad", 8);
  auto R = ReadBytes(MakeTga(S), true);
  EXPECT_FALSE(R->Aborted) << R->Reason;
  EXPECT_FALSE(R->Bitmap.HasPixels());
  EXPECT_EQ(R->Params.Width, 300);
  EXPECT_EQ(R->Params.Height, 200);
  EXPECT_EQ(R->Params.BitsPerSample, 8);
  EXPECT_EQ(R->Params.SamplesPerPixel, 1);
  EXPECT_EQ(R->Params.ColorMapCount, 2);
  EXPECT_EQ(R->Params.ColorMap.at(1), (TBgr{4, 5, 6}));
  EXPECT_FALSE(R->Params.TgaGrayLevel);
  EXPECT_FALSE(R->Params.TgaCompressed);
  EXPECT_EQ(R->Params.TgaDescriptor, "scan");
}

TEST(TgaRead, AlphaOf32BitFilesGoesToTheMaskUnlessRefused) {
  // Descriptor 0x08 declares eight alpha bits and leaves the rows bottom-up. The fourth byte of
  // each pixel is its alpha: 10, 20, 30 and 40 in file order.
  const auto Bytes =
      MakeTga(Spec(2, 32, 2, 2, {1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30, 1, 1, 1, 40}, 0x08));
  auto R = ReadBytes(Bytes);
  ASSERT_TRUE(R->Mask);
  EXPECT_FALSE(R->Mask->Full());
  // Bottom-up: the file's first row is the image's last.
  EXPECT_EQ(R->Mask->GetPixel(0, 1), 10);
  EXPECT_EQ(R->Mask->GetPixel(1, 1), 20);
  EXPECT_EQ(R->Mask->GetPixel(0, 0), 30);
  EXPECT_EQ(R->Mask->GetPixel(1, 0), 40);
  EXPECT_EQ(R->Params.SamplesPerPixel, 4);
  // The last argument refuses the mask, so the same bytes must give none.
  EXPECT_FALSE(ReadBytes(Bytes, false, true)->Mask);
}

TEST(TgaRead, BudgetEndsTheFileWhereTheFooterIsLookedFor) {
  TTgaSpec S = Spec(2, 24, 1, 1, {1, 2, 3});
  std::vector<uint8_t> Area(495, 0);
  Area[2] = 'Z';
  S.Tail = Area;
  const auto Tail = Footer(18 + 3);
  S.Tail.insert(S.Tail.end(), Tail.begin(), Tail.end());
  auto Bytes = MakeTga(S);
  // Measured before the foreign bytes go in: 18 + 3 + 495 + 26 = 542, the length of the TGA file
  // alone.
  const int64_t Size = int64_t(Bytes.size());
  Bytes.insert(Bytes.end(), 100, 0xEE); // another image's bytes follow
  TMemoryStream Stream(Bytes);
  TRasterBitmap Bitmap;
  TIOParams Params;
  bool Aborted = false;
  TProgressRec Progress;
  Progress.Aborting = &Aborted;
  std::unique_ptr<TAlphaMask> Mask;
  // The footer has to be sought at the end of Size. Looked for at the end of the stream, its place
  // would hold 0xEE bytes and the author "Z" would not be found.
  ReadTga(Stream, Bitmap, Size, Params, Progress, false, Mask, false);
  EXPECT_FALSE(Aborted);
  EXPECT_EQ(Params.TgaAuthor, "Z");
}

} // namespace
} // namespace vellora
