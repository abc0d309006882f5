// The public BMP suite: good and questionable files against their reference
// renderings, bad files must end cleanly.

#include "BmpTestSupport.h"

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <png.h>
#include <string>

namespace vellora {
namespace {

using namespace bmptest;

const std::filesystem::path SuiteDir = std::filesystem::path(VELLORA_TESTDATA_DIR) / "bmpsuite";

struct TRgba {
  uint8_t R, G, B, A;
};

struct TPng {
  int Width = 0, Height = 0;
  std::vector<TRgba> Pixels;
};

// Reference renderings come as 8- or 16-bit PNGs; 16-bit samples are scaled
// to 8 bits by rounding, with no gamma step (the simplified libpng API would add one).
bool LoadPng(const std::filesystem::path& Path, TPng& Out) {
  std::FILE* File = std::fopen(Path.c_str(), "rb");
  if (!File) return false;
  png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop Info = png_create_info_struct(Png);
  bool Ok = false;
  if (setjmp(png_jmpbuf(Png)) == 0) {
    png_init_io(Png, File);
    png_read_info(Png, Info);
    png_set_expand(Png);
    png_set_gray_to_rgb(Png);
    png_set_add_alpha(Png, 0xFFFF, PNG_FILLER_AFTER);
    const bool Sixteen = png_get_bit_depth(Png, Info) == 16;
    png_read_update_info(Png, Info);
    Out.Width = int(png_get_image_width(Png, Info));
    Out.Height = int(png_get_image_height(Png, Info));
    std::vector<uint8_t> Row(png_get_rowbytes(Png, Info));
    Out.Pixels.clear();
    for (int Y = 0; Y < Out.Height; ++Y) {
      png_read_row(Png, Row.data(), nullptr);
      for (int X = 0; X < Out.Width; ++X) {
        uint8_t C[4];
        for (int I = 0; I < 4; ++I) {
          const size_t At = size_t(4 * X + I) * (Sixteen ? 2 : 1);
          C[I] = Sixteen ? uint8_t(((Row[At] << 8 | Row[At + 1]) * 255 + 32767) / 65535) : Row[At];
        }
        Out.Pixels.push_back({C[0], C[1], C[2], C[3]});
      }
    }
    Ok = true;
  }
  png_destroy_read_struct(&Png, &Info, nullptr);
  std::fclose(File);
  return Ok;
}

// How reference pixels that are not opaque are judged: run-length files leave
// skipped pixels white here, alpha files are compared where they show colour.
enum TTransparency { Opaque, SkippedWhite, IgnoreClear };

struct TSuiteCase {
  const char* File;
  const char* Reference;
  TTransparency Transparency = Opaque;
};

void PrintTo(const TSuiteCase& C, std::ostream* Os) {
  *Os << C.File;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& Path) {
  TFileStream Stream(Path.string(), TFileMode::Read);
  auto Bytes = Stream.Contents();
  return {Bytes.begin(), Bytes.end()};
}

// The colour the reader's pixel stands for: 1-bit rasters through the file's table.
TBgr ShownColour(const TReadResult& R, int X, int Y) {
  if (R.Bitmap.PixelFormat() != pf1bw) return PixelAt(R.Bitmap, X, Y);
  const auto& Map = R.Params.ColorMap;
  const bool Inverted = Map.size() == 2 && Map[0] == TBgr{255, 255, 255} && Map[1] == TBgr{};
  return Map.at(BitAt(R.Bitmap, X, Y) != Inverted);
}

class BmpSuite : public testing::TestWithParam<TSuiteCase> {};

TEST_P(BmpSuite, DecodesToTheReferenceRendering) {
  const auto& C = GetParam();
  const auto Path = SuiteDir / C.File;
  if (!std::filesystem::exists(Path)) GTEST_SKIP() << "no " << Path;
  TPng Ref;
  ASSERT_TRUE(LoadPng(SuiteDir / "reference-renderings" / C.Reference, Ref));

  TReadResult R;
  const auto File = ReadAll(Path);
  ReadInto(R, File, false, int64_t(File.size()));
  ASSERT_FALSE(R.Aborted);
  ASSERT_EQ(R.Bitmap.Width(), Ref.Width);
  ASSERT_EQ(R.Bitmap.Height(), Ref.Height);
  int Wrong = 0;
  for (int Y = 0; Y < Ref.Height; ++Y) {
    for (int X = 0; X < Ref.Width; ++X) {
      const TRgba& E = Ref.Pixels[size_t(Y) * size_t(Ref.Width) + size_t(X)];
      TBgr Want{E.B, E.G, E.R};
      if (E.A == 0 && C.Transparency == IgnoreClear) continue;
      if (E.A == 0 && C.Transparency == SkippedWhite) Want = {255, 255, 255};
      const TBgr Got = ShownColour(R, X, Y);
      if (Got != Want && Wrong++ < 3)
        ADD_FAILURE() << "pixel " << X << "," << Y << " is " << int(Got.R) << "," << int(Got.G)
                      << "," << int(Got.B) << " not " << int(Want.R) << "," << int(Want.G) << ","
                      << int(Want.B);
    }
  }
  EXPECT_EQ(Wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Good, BmpSuite,
    testing::Values(
        TSuiteCase{"g/pal1.bmp", "pal1.png"}, TSuiteCase{"g/pal1bg.bmp", "pal1bg.png"},
        TSuiteCase{"g/pal1wb.bmp", "pal1.png"}, TSuiteCase{"g/pal4.bmp", "pal4.png"},
        TSuiteCase{"g/pal4gs.bmp", "pal4gs.png"}, TSuiteCase{"g/pal4rle.bmp", "pal4.png"},
        TSuiteCase{"g/pal8-0.bmp", "pal8.png"}, TSuiteCase{"g/pal8.bmp", "pal8.png"},
        TSuiteCase{"g/pal8gs.bmp", "pal8gs.png"},
        TSuiteCase{"g/pal8nonsquare.bmp", "pal8nonsquare-e.png"},
        TSuiteCase{"g/pal8os2.bmp", "pal8.png"}, TSuiteCase{"g/pal8rle.bmp", "pal8.png"},
        TSuiteCase{"g/pal8topdown.bmp", "pal8.png"}, TSuiteCase{"g/pal8v4.bmp", "pal8.png"},
        TSuiteCase{"g/pal8v5.bmp", "pal8.png"}, TSuiteCase{"g/pal8w124.bmp", "pal8w124.png"},
        TSuiteCase{"g/pal8w125.bmp", "pal8w125.png"}, TSuiteCase{"g/pal8w126.bmp", "pal8w126.png"},
        TSuiteCase{"g/rgb16-565.bmp", "rgb16-565.png"},
        TSuiteCase{"g/rgb16-565pal.bmp", "rgb16-565.png"}, TSuiteCase{"g/rgb16.bmp", "rgb16.png"},
        TSuiteCase{"g/rgb16bfdef.bmp", "rgb16.png"}, TSuiteCase{"g/rgb24.bmp", "rgb24.png"},
        TSuiteCase{"g/rgb24pal.bmp", "rgb24.png"}, TSuiteCase{"g/rgb32.bmp", "rgb24.png"},
        TSuiteCase{"g/rgb32bf.bmp", "rgb24.png"}, TSuiteCase{"g/rgb32bfdef.bmp", "rgb24.png"}));

// The questionable files a mainstream viewer shows as their reference. Left
// out: OS/2 Huffman and RLE24, embedded JPEG/PNG, 2- and 64-bit pixels, a
// one-entry 1-bit table, an ICC profile that swaps channels, a high bit read
// as transparency, and 11-bit channels that have no rendering of their own.
INSTANTIATE_TEST_SUITE_P(
    Questionable, BmpSuite,
    testing::Values(
        TSuiteCase{"q/pal4rlecut.bmp", "pal4rlecut.png", SkippedWhite},
        TSuiteCase{"q/pal4rletrns.bmp", "pal4rletrns.png", SkippedWhite},
        TSuiteCase{"q/pal8rlecut.bmp", "pal8rlecut.png", SkippedWhite},
        TSuiteCase{"q/pal8rletrns.bmp", "pal8rletrns.png", SkippedWhite},
        TSuiteCase{"q/pal8offs.bmp", "pal8.png"}, TSuiteCase{"q/pal8os2-hs.bmp", "pal8.png"},
        TSuiteCase{"q/pal8os2-sz.bmp", "pal8.png"}, TSuiteCase{"q/pal8os2sp.bmp", "pal8.png"},
        TSuiteCase{"q/pal8os2v2.bmp", "pal8.png"}, TSuiteCase{"q/pal8os2v2-16.bmp", "pal8.png"},
        TSuiteCase{"q/pal8os2v2-40sz.bmp", "pal8.png"},
        TSuiteCase{"q/pal8os2v2-sz.bmp", "pal8.png"},
        TSuiteCase{"q/pal8oversizepal.bmp", "pal8.png"},
        TSuiteCase{"q/rgb16-231.bmp", "rgb16-231.png"},
        TSuiteCase{"q/rgb16-3103.bmp", "rgb16-3103.png"},
        TSuiteCase{"q/rgb24largepal.bmp", "rgb24.png"}, TSuiteCase{"q/rgb24lprof.bmp", "rgb24.png"},
        TSuiteCase{"q/rgb24prof.bmp", "rgb24.png"},
        TSuiteCase{"q/rgb32-7187.bmp", "rgb32-7187.png"},
        TSuiteCase{"q/rgb32-xbgr.bmp", "rgb24.png"},
        TSuiteCase{"q/rgb32fakealpha.bmp", "rgb24.png"}, TSuiteCase{"q/rgb32h52.bmp", "rgb24.png"},
        TSuiteCase{"q/rgba16-1924.bmp", "rgba16-1924.png", IgnoreClear},
        TSuiteCase{"q/rgba16-4444.bmp", "rgba16-4444.png", IgnoreClear},
        TSuiteCase{"q/rgba16-5551.bmp", "rgba16-5551.png", IgnoreClear},
        TSuiteCase{"q/rgba32-1.bmp", "rgba32.png", IgnoreClear},
        TSuiteCase{"q/rgba32-2.bmp", "rgba32.png", IgnoreClear},
        TSuiteCase{"q/rgba32-1010102.bmp", "rgba32-1010102.png", IgnoreClear},
        TSuiteCase{"q/rgba32-61754.bmp", "rgba32-61754.png", IgnoreClear},
        TSuiteCase{"q/rgba32-81284.bmp", "rgba32-81284.png", IgnoreClear},
        TSuiteCase{"q/rgba32abf.bmp", "rgba32.png", IgnoreClear},
        TSuiteCase{"q/rgba32h56.bmp", "rgba32.png", IgnoreClear}));

// Every bad file ends with the abort flag or a raster of the size it claims,
// in both modes, and never reads outside its bytes (the sanitizer build checks that).
TEST(BmpSuiteBad, EndsCleanly) {
  const auto Dir = SuiteDir / "b";
  if (!std::filesystem::exists(Dir)) GTEST_SKIP() << "no " << Dir;
  for (const auto& Entry : std::filesystem::directory_iterator(Dir)) {
    SCOPED_TRACE(Entry.path().filename().string());
    const auto File = ReadAll(Entry.path());
    for (bool ParamsOnly : {true, false}) {
      TReadResult R;
      ReadInto(R, File, ParamsOnly, int64_t(File.size()));
      if (!ParamsOnly && !R.Aborted && R.Bitmap.HasPixels()) {
        EXPECT_EQ(R.Bitmap.Width(), R.Params.Width);
        EXPECT_EQ(R.Bitmap.Height(), R.Params.Height);
      }
    }
  }
}

// What each bad file gives. Those without a page to decode fail; the others
// break a rule whose reading the format's own rules still fix (sizes and
// densities that are ignored, a table or mask read as stored, run-length
// codes whose pixels outside the image are dropped, rows the file lacks left
// white), so they show the page they hold.
TEST(BmpSuiteBad, EachFileHasItsOutcome) {
  const struct {
    const char* Name;
    bool Fails;
  } Cases[] = {
      {"badbitcount.bmp", true},  {"badwidth.bmp", true},       {"reallybig.bmp", true},
      {"badbitssize.bmp", false}, {"baddens1.bmp", false},      {"baddens2.bmp", false},
      {"badfilesize.bmp", false}, {"badheadersize.bmp", false}, {"badpalettesize.bmp", false},
      {"badplanes.bmp", false},   {"badrle.bmp", false},        {"badrle4.bmp", false},
      {"badrle4bis.bmp", false},  {"badrle4ter.bmp", false},    {"badrlebis.bmp", false},
      {"badrleter.bmp", false},   {"pal8badindex.bmp", false},  {"rgb16-880.bmp", false},
      {"rletopdown.bmp", false},  {"shortfile.bmp", false},
  };
  const auto Dir = SuiteDir / "b";
  if (!std::filesystem::exists(Dir)) GTEST_SKIP() << "no " << Dir;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir),
                          std::filesystem::directory_iterator()),
            std::ssize(Cases))
      << "every bad file has its row";
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto File = ReadAll(Dir / C.Name);
    TReadResult R;
    ReadInto(R, File, false, int64_t(File.size()));
    EXPECT_EQ(R.Aborted, C.Fails);
    if (C.Fails) continue;
    EXPECT_EQ(R.Bitmap.Width(), 127);
    EXPECT_EQ(R.Bitmap.Height(), 64);
  }
}

TEST(BmpSuiteBad, RefusesWhatTheFileCannotHold) {
  for (const char* Name : {"b/reallybig.bmp", "b/badwidth.bmp"}) {
    SCOPED_TRACE(Name);
    const auto Path = SuiteDir / Name;
    if (!std::filesystem::exists(Path)) GTEST_SKIP() << "no " << Path;
    TReadResult R;
    ReadInto(R, ReadAll(Path));
    EXPECT_TRUE(R.Aborted);
    EXPECT_FALSE(R.Bitmap.HasPixels());
  }
}

} // namespace
} // namespace vellora
