// The public PNG suite: every colour type, depth, interlace, gamma and
// transparency file read with its transparency in the mask, against what an
// imaging library shows; the files the suite ships broken refused with a reason.
//
// The imaging library applies no gamma chunk, as most viewers of scanned
// documents do not: the pixels compared are the stored samples, and the gamma
// files must read as those.

#include "PngTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace vellora {
namespace {

using namespace pngtest;

const std::filesystem::path Suite = TestData / "pngsuite" / "png";

std::vector<std::string> SuiteFiles(bool Broken) {
  std::vector<std::string> Names;
  if (!std::filesystem::is_directory(Suite)) return Names;
  for (const auto& Entry : std::filesystem::directory_iterator(Suite)) {
    const std::string Name = Entry.path().filename().string();
    if (Entry.path().extension() == ".png" && (Name[0] == 'x') == Broken) Names.push_back(Name);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

// The viewer's pixels of every readable suite file, made in one run.
const std::map<std::string, TShown>& ViewerShows() {
  static const std::map<std::string, TShown> Shown = [] {
    std::map<std::string, TShown> Made;
    if (!ViewerAvailable()) return Made;
    const auto Folder = TempFile("suite");
    std::filesystem::create_directories(Folder);
    std::vector<std::filesystem::path> Files;
    for (const auto& Name : SuiteFiles(false)) Files.push_back(Suite / Name);
    if (DumpWithViewer(Files, Folder))
      for (const auto& Name : SuiteFiles(false))
        if (TShown One; LoadDump(Folder / (Name + ".rgba"), One)) Made[Name] = One;
    std::filesystem::remove_all(Folder);
    return Made;
  }();
  return Shown;
}

// The imaging library compares a low-depth grey file's transparent sample
// with samples already scaled to 8 bits, and so shows tbbn0g04's transparent
// grey 15 (white once scaled) opaque. There, white is what must be transparent.
TShown WithTransparentWhite(TShown Shown) {
  for (size_t I = 0; I < Shown.Pixels.size(); ++I) {
    const TBgr C = Shown.Pixels[I];
    Shown.Alpha[I] = C.B == 255 && C.G == 255 && C.R == 255 ? 0 : 255;
  }
  return Shown;
}

void ReadSuiteFile(const std::string& Name, TReadResult& R) {
  TFileStream Stream((Suite / Name).string(), TFileMode::Read);
  ReadInto(R, Stream);
}

class PngSuite : public testing::TestWithParam<std::string> {};

TEST_P(PngSuite, ShowsThePixelsAndTransparencyOfTheImagingLibrary) {
  if (ViewerShows().empty()) GTEST_SKIP() << "no imaging library to compare with";
  const auto Shown = ViewerShows().find(GetParam());
  ASSERT_NE(Shown, ViewerShows().end()) << "the imaging library cannot read " << GetParam();
  TReadResult R;
  ReadSuiteFile(GetParam(), R);
  ASSERT_FALSE(R.Aborted) << R.Reason;
  ASSERT_TRUE(R.Mask);
  const TShown Expected =
      GetParam() == "tbbn0g04.png" ? WithTransparentWhite(Shown->second) : Shown->second;
  EXPECT_EQ(FirstDifference(R.Bitmap, R.Mask.get(), Expected), "");
}

INSTANTIATE_TEST_SUITE_P(Public, PngSuite, testing::ValuesIn(SuiteFiles(false)),
                         [](const auto& Info) { return Info.param.substr(0, 8); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PngSuite);

class PngSuiteBroken : public testing::TestWithParam<std::string> {};

TEST_P(PngSuiteBroken, EndsWithTheAbortFlagAndAReason) {
  TReadResult R;
  ReadSuiteFile(GetParam(), R);
  EXPECT_TRUE(R.Aborted);
  EXPECT_EQ(R.Reason.rfind("PNG: ", 0), 0u) << R.Reason;
  EXPECT_GT(R.Reason.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Public, PngSuiteBroken, testing::ValuesIn(SuiteFiles(true)),
                         [](const auto& Info) { return Info.param.substr(0, 8); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PngSuiteBroken);

} // namespace
} // namespace vellora
