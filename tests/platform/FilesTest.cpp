// Whole-file saves: a save replaces its file only when every byte is on disk.

#include "platform/Files.h"

#include "platform/FileError.h"
#include "tests/platform/FileSizeLimit.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Runs whole-file saves in a fresh temporary folder for each test and looks at what is left there:
// the text, the names, the file modes. The failing cases catch EFileError and check its Step,
// which tells opening, writing and replacing apart. After each failure the folder listing must be
// as before, so a forgotten half-written file shows up as an extra name. The umask belongs to the
// whole process, so the tests that set it put it back themselves.
class FilesTest : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X in place, so it needs a writable string, which then holds the
    // name of the new folder.
    std::string Pattern = (fs::temp_directory_path() / "vellora-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(Pattern.data()), nullptr);
    Dir = Pattern;
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string PathOf(const std::string& Name) const { return Dir + "/" + Name; }
  std::string Read(const std::string& Name) const {
    std::ifstream In(PathOf(Name));
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  void Write(const std::string& Name, const std::string& Text) const {
    std::ofstream(PathOf(Name)) << Text;
  }
  mode_t ModeOf(const std::string& Name) const {
    // lstat looks at the name itself: with stat a link would report its target's mode, and the
    // S_ISLNK check could not hold.
    struct stat Info {};
    EXPECT_EQ(lstat(PathOf(Name).c_str(), &Info), 0) << Name;
    return Info.st_mode;
  }

  std::string Dir;
};

TEST_F(FilesTest, AWriteErrorKeepsTheOldFileAndSaysWriting) {
  Write("notes.txt", "old text");
  try {
    // The new text has 22 bytes, so the write breaks off after at most 4. The limit ends with the
    // try block, before the handler runs, so the checks below work without it.
    test::TFileSizeLimit Limit(4);
    WriteWholeFile(PathOf("notes.txt"), "a much longer new text", TLinkRule::Follow);
    ADD_FAILURE() << "no error";
  } catch (const EFileError& Error) {
    EXPECT_EQ(Error.Step(), TFileStep::Write);
    // rfind with position 0 only tests the start of the message; the text after it may vary.
    EXPECT_EQ(
        std::string(Error.what()).rfind("Cannot write file \"" + PathOf("notes.txt") + "\". ", 0),
        0u)
        << Error.what();
  }
  EXPECT_EQ(Read("notes.txt"), "old text");
  EXPECT_EQ(FolderEntries(Dir), std::vector<std::string>{"notes.txt"}) << "no new version left";
}

TEST_F(FilesTest, AFailedRenameKeepsNoNewVersionAndSaysReplacing) {
  {
    // The inner block ends the life of File before the folder is listed, so whatever its
    // destructor removes is gone by then.
    TReplacingFile File(PathOf("page.txt"), TLinkRule::NoFollow);
    ASSERT_EQ(write(File.Fd(), "new", 3), 3);
    // A folder appears at the name after the save began: the rename cannot replace it.
    fs::create_directory(PathOf("page.txt"));
    fs::create_directory(PathOf("page.txt/inside"));
    try {
      File.Commit();
      ADD_FAILURE() << "no error";
    } catch (const EFileError& Error) {
      EXPECT_EQ(Error.Step(), TFileStep::Replace);
      EXPECT_EQ(std::string(Error.what()).rfind("Cannot replace file", 0), 0u) << Error.what();
    }
  }
  EXPECT_EQ(FolderEntries(Dir), std::vector<std::string>{"page.txt"});
}

TEST_F(FilesTest, SavesThatCannotStartSayOpeningAndTouchNothing) {
  Write("plain", "x");
  fs::create_directory(PathOf("folder"));
  ASSERT_EQ(mkfifo(PathOf("pipe").c_str(), 0600), 0);
  fs::create_symlink(PathOf("plain"), PathOf("link"));
  // In sorted order, because the listing is sorted before the comparison; the order FolderEntries
  // gives does not matter.
  const std::vector<std::string> Before = {"folder", "link", "pipe", "plain"};
  struct {
    const char* Name;
    TLinkRule Links;
  } Cases[] = {
      {"missing/out.txt", TLinkRule::Follow}, // no such folder
      {"plain/out.txt", TLinkRule::Follow},   // the folder is a file
      {"folder", TLinkRule::Follow},
      {"pipe", TLinkRule::Follow}, // a rename would remove it
      {"link", TLinkRule::NoFollow},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    try {
      WriteWholeFile(PathOf(Case.Name), "new", Case.Links);
      ADD_FAILURE() << "no error";
    } catch (const EFileError& Error) {
      EXPECT_EQ(Error.Step(), TFileStep::Open);
      EXPECT_EQ(Error.Path(), PathOf(Case.Name));
      EXPECT_EQ(std::string(Error.what()).rfind("Cannot open file", 0), 0u) << Error.what();
    }
    auto Entries = FolderEntries(Dir);
    std::sort(Entries.begin(), Entries.end());
    EXPECT_EQ(Entries, Before);
  }
  EXPECT_EQ(Read("plain"), "x");
  EXPECT_TRUE(S_ISFIFO(ModeOf("pipe")));
}

TEST_F(FilesTest, ASaveKeepsTheOldPermissionAndAFollowedLink) {
  // A fixed mask makes the expected mode certain: 0666 without 022 is 0644, whatever mask the
  // tests were started with.
  const mode_t OldMask = umask(022);
  WriteWholeFile(PathOf("new.txt"), "1", TLinkRule::NoFollow);
  Write("private.txt", "old");
  chmod(PathOf("private.txt").c_str(), 0600);
  WriteWholeFile(PathOf("private.txt"), "2", TLinkRule::Follow);
  fs::create_symlink(PathOf("private.txt"), PathOf("shortcut"));
  WriteWholeFile(PathOf("shortcut"), "3", TLinkRule::Follow);
  umask(OldMask);

  EXPECT_EQ(ModeOf("new.txt") & 07777, 0644u) << "a new file's usual permission";
  EXPECT_EQ(Read("new.txt"), "1");
  EXPECT_EQ(ModeOf("private.txt") & 07777, 0600u);
  EXPECT_TRUE(S_ISLNK(ModeOf("shortcut"))) << "the link stays a link";
  EXPECT_EQ(Read("private.txt"), "3");
  // The two targets and the link: saving through the link added no name.
  EXPECT_EQ(FolderEntries(Dir).size(), 3u);
}

// A save reads the umask for a new file's permission; reading it must not
// change it for files that other threads create meanwhile.
TEST_F(FilesTest, ASaveLeavesTheUmaskOfOtherThreadsAlone) {
  const mode_t OldMask = umask(022);
  std::atomic<bool> Saving{true};
  std::vector<std::thread> Savers;
  for (int T = 0; T < 3; ++T)
    Savers.emplace_back([&, T] {
      // Never committed, so each round only begins a save and drops it, which repeats the moment
      // the umask is read as often as possible.
      const std::string Name = PathOf("save" + std::to_string(T));
      while (Saving) TReplacingFile Started(Name, TLinkRule::NoFollow);
    });
  int Tighter = 0;
  const std::string Name = PathOf("other");
  for (int I = 0; I < 5000; ++I) {
    // O_EXCL makes sure the file is new, so its mode comes from the umask of this very moment. A
    // save that set the mask to 0 for an instant would show here as 0666 instead of 0644.
    const int Fd = open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(Fd, 0);
    struct stat Info {};
    fstat(Fd, &Info);
    close(Fd);
    unlink(Name.c_str());
    if ((Info.st_mode & 07777) != 0644) ++Tighter;
  }
  Saving = false;
  // The savers use Saving by reference, so they must end before it goes out of scope.
  for (std::thread& Saver : Savers) Saver.join();
  umask(OldMask);
  EXPECT_EQ(Tighter, 0);
}

} // namespace
} // namespace vellora
