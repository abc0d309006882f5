// The first frame of an AVI video, held to what ffmpeg decodes as its first.

#include "imageio/ImageIO.h"
#include "imageio/Startup.h"
#include "tests/imageio/ImageTestSupport.h"
#include "tests/imageio/pdf/PdfToolSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;
using imagetest::FileBytes;
using imagetest::RgbOf;
using imagetest::SaveBytes;
using imagetest::TempFile;
using pdftest::Quoted;
using pdftest::RunTool;

// Every path a test uses comes from Made, which notes it for TearDown, so the videos, the raw
// frames and the damaged copies all go when the test ends.
class VideoFrame : public ::testing::Test {
protected:
  static void SetUpTestSuite() { StartImageIO(); }
  void SetUp() override {
    // A skip in SetUp keeps the test body from running; TearDown still runs and finds nothing to
    // remove.
    if (!pdftest::ToolInstalled("ffmpeg")) GTEST_SKIP() << "ffmpeg makes and checks these videos";
  }
  void TearDown() override {
    for (const fs::path& File : FMade) fs::remove(File);
  }

  // The path is noted before anything is written there, so it is cleaned up even if the tool
  // fails; removing a file that was never made is no error.
  fs::path Made(const std::string& Name) {
    FMade.push_back(TempFile(Name));
    return FMade.back();
  }

  // Three frames of ffmpeg's test picture, each a little further on.
  fs::path Video(const std::string& Name, const std::string& Codec) {
    const fs::path File = Made(Name);
    // Codec stands between the input and the output because ffmpeg applies options to the next
    // file named. -y overwrites a leftover instead of asking.
    const pdftest::TToolRun Run =
        RunTool("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 3 " + Codec +
                " " + Quoted(File));
    EXPECT_EQ(Run.Status, 0) << Run.Output;
    return File;
  }

  // Raw rgb24 has neither header nor row padding, so the frame is exactly 64 * 48 * 3 = 9216
  // bytes.
  std::vector<uint8_t> FirstFrameByFfmpeg(const fs::path& File) {
    const fs::path Raw = Made(File.filename().string() + ".rgb");
    const pdftest::TToolRun Run = RunTool("ffmpeg -v error -y -i " + Quoted(File) +
                                          " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + Quoted(Raw));
    EXPECT_EQ(Run.Status, 0) << Run.Output;
    return FileBytes(Raw);
  }

private:
  std::vector<fs::path> FMade;
};

TEST_F(VideoFrame, TheFirstFrameIsWhatFfmpegDecodesFirst) {
  // The first element is spelled std::pair so that the list's type can be deduced; the others
  // convert to it. The h264 case asks for B-frames, with which a decoder may hold back its first
  // picture until it has later packets.
  for (const auto& [Name, Codec] : {std::pair{"mpeg4.avi", "-c:v mpeg4"},
                                    {"mjpeg.avi", "-c:v mjpeg"},
                                    {"raw.avi", "-c:v rawvideo -pix_fmt bgr24"},
                                    {"h264.avi", "-c:v libx264 -bf 2 -pix_fmt yuv420p"}}) {
    SCOPED_TRACE(Name);
    const fs::path File = Video(Name, Codec);
    // Video has already reported a failed run, for example an ffmpeg without libx264, so this
    // codec is passed over and the others are still tried.
    if (!fs::exists(File) || fs::file_size(File) == 0) continue;
    TImageIO IO;
    // Two unlike values are set before the load, to see both replaced by the defaults.
    IO.Params.SetDpiX(300);
    IO.Params.SetDpiY(200);
    IO.LoadFile(File);
    ASSERT_FALSE(IO.Aborting) << IO.FailureReason();
    EXPECT_EQ(IO.Params.FileType, ftAvi);
    EXPECT_EQ(IO.Params.DpiX(), DefaultDpiX());
    EXPECT_EQ(IO.Params.DpiY(), DefaultDpiY());
    EXPECT_EQ(IO.Params.FileName, File.string());
    EXPECT_EQ(IO.Params.Width, 64);
    EXPECT_EQ(IO.Params.Height, 48);
    EXPECT_EQ(IO.Bitmap()->PixelFormat(), pf24bgr);
    EXPECT_EQ(RgbOf(*IO.Bitmap()), FirstFrameByFfmpeg(File));
  }
}

TEST_F(VideoFrame, ItsSizeIsReadWithoutDecoding) {
  const fs::path File = Video("size.avi", "-c:v mpeg4");
  TImageIO IO;
  // Three frames still count as one page.
  EXPECT_EQ(IO.ReadDocumentParams(File), 1);
  EXPECT_EQ(IO.Params.Width, 64);
  EXPECT_EQ(IO.Params.Height, 48);
  EXPECT_EQ(IO.Params.FileType, ftAvi);
}

TEST_F(VideoFrame, DamagedVideosFailWithAReason) {
  // The two cut cases are prefixes of one good file.
  const std::vector<uint8_t> Whole = FileBytes(Video("whole.avi", "-c:v mpeg4"));
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
  } Cases[] = {
      {"text.avi", std::vector<uint8_t>(4000, 'x')},
      {"header.avi", {Whole.begin(), Whole.begin() + 100}},
      {"no-frames.avi", {Whole.begin(), Whole.begin() + Whole.size() / 4}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const fs::path File = Made(Case.Name);
    SaveBytes(File, Case.Bytes);
    TImageIO IO;
    IO.LoadFile(File);
    EXPECT_TRUE(IO.Aborting);
    // rfind from position 0 can match only at the start, so this tests the prefix; what follows it
    // may vary.
    EXPECT_EQ(IO.FailureReason().rfind("AVI: ", 0), 0u) << IO.FailureReason();
  }
}

// The file is read as AVI alone: no other reader of the library gets to
// choose what it opens.
TEST_F(VideoFrame, OtherContainersAndPlaylistsUnderTheNameAreRefused) {
  // A reader chosen by content would take the first line for a playlist and go on to open the file
  // it names.
  const std::string Playlist = "#EXTM3U\n#EXTINF:1,\nfile:/etc/hostname\n";
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
  } Cases[] = {
      {"mp4.avi", FileBytes(Video("x.mp4", "-c:v mpeg4"))},
      {"playlist.avi", {Playlist.begin(), Playlist.end()}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const fs::path File = Made(Case.Name);
    SaveBytes(File, Case.Bytes);
    TImageIO IO;
    IO.LoadFile(File);
    EXPECT_TRUE(IO.Aborting);
    EXPECT_EQ(IO.FailureReason(), "AVI: the file is not an AVI video");
  }
}

// Only LoadFile routes a video: the code has no entry in the format table.
TEST_F(VideoFrame, LoadFileOfTypeRefusesTheVideoCode) {
  const fs::path File = Video("bycode.avi", "-c:v mpeg4");
  TImageIO IO;
  IO.LoadFileOfType(File, ftAvi);
  EXPECT_TRUE(IO.Aborting);
  // The refused code must not stay behind in Params.
  EXPECT_EQ(IO.Params.FileType, ftNone);
}

} // namespace
} // namespace vellora
