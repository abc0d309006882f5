#include "imageio/Stream.h"

#include "platform/FileError.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;

class FileStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    Folder = fs::temp_directory_path() / ("vellora-stream-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
  }
  void TearDown() override { fs::remove_all(Folder); }
  std::string PathOf(const char* Name) const { return (Folder / Name).string(); }

  fs::path Folder;
};

TEST_F(FileStreamTest, ContentsFollowWritesAndEmptyFilesGiveNoBytes) {
  TFileStream Stream(PathOf("a.bin"), TFileMode::Create);
  EXPECT_TRUE(Stream.Contents().empty());
  ASSERT_TRUE(Stream.WriteAll("abc", 3));
  auto First = Stream.Contents();
  ASSERT_EQ(First.size(), 3u);
  EXPECT_EQ(First[2], 'c');
  // A write drops the mapping, so the next view shows the new bytes.
  ASSERT_TRUE(Stream.WriteAll("de", 2));
  auto Second = Stream.Contents();
  ASSERT_EQ(Second.size(), 5u);
  EXPECT_EQ(Second[4], 'e');

  ASSERT_TRUE(Stream.Seek(1));
  char Buffer[8] = {};
  EXPECT_EQ(Stream.Read(Buffer, sizeof(Buffer)), 4u);
  EXPECT_STREQ(Buffer, "bcde");
  EXPECT_FALSE(Stream.Seek(-1));
}

TEST_F(FileStreamTest, OpenAndCreateFailuresNameThePath) {
  std::string Missing = PathOf("missing.tif");
  std::string NoFolder = PathOf("no/such/folder/out.bmp");
  std::string Link = PathOf("planted.bmp");
  fs::create_symlink(PathOf("target.bmp"), Link);
  struct {
    std::string Path;
    TFileMode Mode;
  } Cases[] = {{Missing, TFileMode::Read},
               {NoFolder, TFileMode::Create},
               {Link, TFileMode::CreateNoFollow},
               {Folder.string(), TFileMode::Read}};
  for (const auto& Case : Cases) {
    try {
      TFileStream Stream(Case.Path, Case.Mode);
      ADD_FAILURE() << "opened " << Case.Path;
    } catch (const EFileError& Error) {
      EXPECT_EQ(Error.Path(), Case.Path);
      EXPECT_NE(std::string(Error.what()).find(Case.Path), std::string::npos);
      EXPECT_FALSE(Error.Reason().empty());
    }
  }
  EXPECT_FALSE(fs::exists(PathOf("target.bmp")));
}

TEST(MemoryStream, WriteLimitShortensWritesButAllowsOverwrites) {
  TMemoryStream Stream;
  Stream.SetWriteLimit(4);
  EXPECT_EQ(Stream.Write("abcdef", 6), 4u);
  EXPECT_EQ(Stream.Write("g", 1), 0u);
  ASSERT_TRUE(Stream.Seek(1));
  EXPECT_EQ(Stream.Write("XY", 2), 2u);
  EXPECT_EQ(std::string(Stream.Data().begin(), Stream.Data().end()), "aXYd");

  ASSERT_TRUE(Stream.Seek(10));
  char Byte = 0;
  EXPECT_EQ(Stream.Read(&Byte, 1), 0u);
}

} // namespace
} // namespace vellora
