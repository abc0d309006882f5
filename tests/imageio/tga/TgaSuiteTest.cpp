// The public TGA suites against what a mainstream decoder shows for each file.

#include "TgaTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>

namespace vellora {
namespace {

using namespace tgatest;

const std::filesystem::path SuiteDir = std::filesystem::path(VELLORA_TESTDATA_DIR) / "tga";

std::vector<std::filesystem::path> SuiteFiles() {
  std::vector<std::filesystem::path> Out;
  if (!std::filesystem::is_directory(SuiteDir)) return Out;
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(SuiteDir))
    if (Entry.path().extension() == ".tga") Out.push_back(Entry.path());
  std::sort(Out.begin(), Out.end());
  return Out;
}

using imagetest::FileBytes;

// Five-bit channels (15- and 16-bit pixels or colour-map entries): we widen
// them by x 8, the reference by repeating the high bits; the five bits must agree.
int Tolerance(const std::vector<uint8_t>& File) {
  const bool Narrow = File.size() >= 18 && (File[7] == 15 || File[7] == 16 || File[16] == 15 ||
                                            (File[16] == 16 && (File[2] & 7) != 3));
  return Narrow ? 7 : 0;
}

// The reference decoder's view of each suite file, or, where it cannot read
// one, of the rendering the suite keeps beside it; decoded once for all.
const TRgbaImage& Reference(const std::filesystem::path& File) {
  static const std::map<std::filesystem::path, TRgbaImage> Views = [] {
    std::vector<std::filesystem::path> Files = SuiteFiles();
    for (const auto& Tga : SuiteFiles())
      Files.push_back(std::filesystem::path(Tga).replace_extension(".png"));
    auto Images = ReferenceDecodeAll(Files);
    std::map<std::filesystem::path, TRgbaImage> Out;
    for (size_t I = 0; I < Files.size(); ++I) Out[Files[I]] = std::move(Images[I]);
    return Out;
  }();
  static const TRgbaImage None;
  for (const auto& Candidate : {File, std::filesystem::path(File).replace_extension(".png")}) {
    const auto It = Views.find(Candidate);
    if (It != Views.end() && It->second.Width > 0) return It->second;
  }
  return None;
}

class TgaSuite : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(TgaSuite, MatchesTheReferenceDecoder) {
  if (!ReferenceDecoderPresent()) GTEST_SKIP() << "python3 with PIL is not installed";
  const auto Bytes = FileBytes(GetParam());
  auto R = ReadBytes(Bytes);
  const TRgbaImage& Ref = Reference(GetParam());
  if (Ref.Width == 0) GTEST_SKIP() << "no reference rendering";
  ASSERT_FALSE(R->Aborted) << R->Reason;
  ASSERT_EQ(R->Bitmap.Width(), Ref.Width);
  ASSERT_EQ(R->Bitmap.Height(), Ref.Height);
  const auto Ours = Pixels(R->Bitmap);
  const int Slack = Tolerance(Bytes);
  int Wrong = 0;
  for (size_t I = 0; I < Ours.size() && Wrong < 5; ++I) {
    const uint8_t* P = &Ref.Rgba[4 * I];
    const int Channels[3][2] = {{int(Ours[I] >> 16 & 0xFF), P[0]},
                                {int(Ours[I] >> 8 & 0xFF), P[1]},
                                {int(Ours[I] & 0xFF), P[2]}};
    for (const auto& C : Channels)
      if (std::abs(C[0] - C[1]) > Slack) {
        ADD_FAILURE() << "pixel " << I % Ref.Width << ", " << I / Ref.Width << ": " << std::hex
                      << Ours[I] << " against " << int(P[0]) << " " << int(P[1]) << " "
                      << int(P[2]);
        ++Wrong;
        break;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Tga, TgaSuite, ::testing::ValuesIn(SuiteFiles()), [](const auto& Info) {
  std::string Name =
      Info.param.parent_path().filename().string() + "_" + Info.param.stem().string();
  std::replace_if(
      Name.begin(), Name.end(), [](char C) { return !std::isalnum(C); }, '_');
  return Name;
});
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TgaSuite);

} // namespace
} // namespace vellora
