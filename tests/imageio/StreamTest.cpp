/*
 * Pins down how file and memory streams behave at their edges: views of the contents after writes,
 * failed opens, files cut by another program, replacement on commit, and a write limit. The file
 * tests work on real files in a scratch folder and mostly check the stream through a second route,
 * such as the path on disk or a truncate call. The memory test needs no folder and so stands
 * outside the fixture.
 */
#include "imageio/Stream.h"

#include "platform/FileError.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so the folder is created before and removed after
// every one. A test may therefore count the folder's entries. The process id keeps programs
// running side by side apart.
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
  // A write drops the bytes read, so the next view shows the new ones.
  ASSERT_TRUE(Stream.WriteAll("de", 2));
  auto Second = Stream.Contents();
  ASSERT_EQ(Second.size(), 5u);
  EXPECT_EQ(Second[4], 'e');

  // From offset 1 of "abcde" four bytes remain, so a request for eight returns 4. The zeroed
  // buffer supplies the terminator that the string comparison needs.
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
  // The link's target does not exist, so an open that followed the link would create it; the check
  // after the loop shows that it did not.
  fs::create_symlink(PathOf("target.bmp"), Link);
  struct {
    std::string Path;
    TFileMode Mode;
  } Cases[] = {{Missing, TFileMode::Read},
               {NoFolder, TFileMode::Create},
               {NoFolder, TFileMode::Replace},
               {Link, TFileMode::ReplaceNoFollow},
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

TEST_F(FileStreamTest, AFileTruncatedWhileReadGivesItsShorterContent) {
  const std::string Path = PathOf("shrinking.tif");
  std::string Original(1 << 20, 'a');
  Original.back() = 'z';
  // The temporary stream closes at the end of this statement, so the whole file is written before
  // it is opened below.
  std::ofstream(Path, std::ios::binary) << Original;

  TFileStream Early(Path, TFileMode::Read);
  auto Before = Early.Contents();
  // Opened before the cut but read only after it, so the 100 bytes expected below cannot come from
  // a size remembered at opening.
  TFileStream Late(Path, TFileMode::Read);
  ASSERT_EQ(truncate(Path.c_str(), 100), 0) << "another program cuts the file";
  ASSERT_EQ(Before.size(), Original.size());
  EXPECT_EQ(Before.back(), 'z') << "what was read stays readable";
  EXPECT_EQ(Late.Contents().size(), 100u);
  std::vector<uint8_t> Buffer(Original.size());
  EXPECT_EQ(Late.Read(Buffer.data(), Buffer.size()), 100u);
}

TEST_F(FileStreamTest, OnDemandOnlyTheBytesAskedForAreReadAndTheyStay) {
  const std::string Path = PathOf("long.tif");
  std::string Original(1 << 20, 'a');
  Original[300000] = 'x';
  std::ofstream(Path, std::ios::binary) << Original;

  TFileStream Stream(Path, TFileMode::Read);
  const auto Bytes = Stream.ContentsOnDemand();
  ASSERT_EQ(Bytes.size(), Original.size());
  Stream.Need(300000, 1);
  // Ranges are clipped to the file: this one keeps only byte 1048575, and the next, from -5 for 10
  // bytes, covers at most bytes 0 to 4.
  Stream.Need(int64_t(Original.size()) - 1, 100); // runs past the end
  Stream.Need(-5, 10);
  ASSERT_EQ(truncate(Path.c_str(), 600000), 0) << "another program cuts the file";
  EXPECT_EQ(Bytes[300000], 'x') << "what was read stays readable";
  EXPECT_EQ(Bytes.back(), 'a');
  // The cut file still holds an 'a' here, so a zero proves that the byte was not fetched.
  EXPECT_EQ(Bytes[500000], 0) << "what was never asked for was never read";
  // Asks for bytes 599990 to 600009, of which the cut file has only the first ten.
  Stream.Need(599990, 20);
  EXPECT_EQ(Bytes[599999], 'a');
  EXPECT_EQ(Bytes[600000], 0) << "a file cut meanwhile gives zeros, not a fault";
  EXPECT_EQ(Stream.Contents().size(), 600000u) << "and ends where it was cut";
}

TEST_F(FileStreamTest, OnlyRegularFilesAreRead) {
  const std::string Pipe = PathOf("pipe");
  ASSERT_EQ(mkfifo(Pipe.c_str(), 0600), 0);
  // Neither an endless device nor a pipe without a writer may hold a reader.
  for (const std::string& Path : {std::string("/dev/zero"), Pipe}) {
    for (TFileMode Mode : {TFileMode::Read, TFileMode::ReadWrite}) {
      try {
        TFileStream Stream(Path, Mode);
        ADD_FAILURE() << "opened " << Path;
      } catch (const EFileError& Error) {
        EXPECT_EQ(Error.Path(), Path);
        EXPECT_EQ(Error.Reason(), "Not a regular file");
      }
    }
  }
}

TEST_F(FileStreamTest, AReplacementTakesThePlaceOfTheFileOnlyWhenCommitted) {
  const std::string Path = PathOf("page.bmp");
  // Opens the path anew on each call, so it sees whichever file bears the name at that moment.
  auto Content = [&] {
    std::ifstream In(Path);
    return std::string(std::istreambuf_iterator<char>(In), {});
  };
  std::ofstream(Path) << "old";
  {
    // The inner scope matters: the stream is destroyed without a commit before the old content is
    // checked.
    TFileStream Dropped(Path, TFileMode::Replace);
    ASSERT_TRUE(Dropped.WriteAll("new", 3));
  }
  EXPECT_EQ(Content(), "old");
  {
    TFileStream Kept(Path, TFileMode::Replace);
    ASSERT_TRUE(Kept.WriteAll("newer", 5));
    EXPECT_EQ(Kept.Contents().size(), 5u);
    EXPECT_TRUE(Kept.Commit());
  }
  EXPECT_EQ(Content(), "newer");
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), 1)
      << "no new version left beside the file";
}

TEST(MemoryStream, WriteLimitShortensWritesButAllowsOverwrites) {
  TMemoryStream Stream;
  Stream.SetWriteLimit(4);
  EXPECT_EQ(Stream.Write("abcdef", 6), 4u);
  EXPECT_EQ(Stream.Write("g", 1), 0u);
  ASSERT_TRUE(Stream.Seek(1));
  // The stream is full at four bytes, but offsets 1 and 2 already exist, so "abcd" becomes "aXYd"
  // without growing.
  EXPECT_EQ(Stream.Write("XY", 2), 2u);
  EXPECT_EQ(std::string(Stream.Data().begin(), Stream.Data().end()), "aXYd");

  // Seeking past the end succeeds; the read there then yields nothing.
  ASSERT_TRUE(Stream.Seek(10));
  char Byte = 0;
  EXPECT_EQ(Stream.Read(&Byte, 1), 0u);
}

} // namespace
} // namespace vellora
