/*
 * Tests TTwainManager from finding the library to listing sources, and TTwainParams, which offers
 * the names alone. The order of steps matters: the library is loaded first, then the source
 * manager is opened, and only then are there sources to list. TScriptedDsm supplies the answers
 * and records the calls, so a test can check both the result and whether a question was asked at
 * all. The library tests use temporary folders to control what a search can find.
 */
#include "scan/TwainManager.h"

#include "platform/Files.h"
#include "scan/TwainParams.h"
#include "scan/TwainSource.h"
#include "tests/scan/ScriptedDsm.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vellora {
namespace {

using test::TScriptedDsm;
using test::TTriplet;

// A private folder of the test's own, removed afterwards.
class TTempFolder {
public:
  TTempFolder() {
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable array
    // and not a literal.
    char Pattern[] = "/tmp/vellora-scan-XXXXXX";
    FPath = mkdtemp(Pattern);
  }
  ~TTempFolder() { std::system(("rm -rf '" + FPath + "'").c_str()); }
  const std::string& Path() const { return FPath; }
  // Leaves a file that a search finds by name but that cannot be loaded, so finding and loading
  // can be told apart.
  void PutJunkLibrary() const {
    std::ofstream(FPath + "/" + TDsmLibrary::FileName) << "not a shared object";
  }

private:
  std::string FPath;
};

std::vector<std::string> ManyNames(int Count) {
  std::vector<std::string> Names;
  for (int I = 0; I < Count; ++I) Names.push_back("Scanner " + std::to_string(I));
  return Names;
}

TEST(DsmLibrary, SearchesSystemFoldersThenTheProgramsFolderOnly) {
  std::vector<std::string> Folders = TDsmLibrary::SearchFolders();
  ASSERT_FALSE(Folders.empty());
  EXPECT_EQ(Folders.back(), ProgramFolder());
  // The program may itself run from a temporary folder; the others never are one.
  Folders.pop_back();
  for (const std::string& Folder : Folders) {
    EXPECT_EQ(Folder.front(), '/') << Folder;
    // rfind with position 0 matches only at the start, so this rejects the prefix without
    // searching the whole path.
    EXPECT_NE(Folder.rfind("/tmp", 0), 0u) << Folder;
  }
}

TEST(DsmLibrary, LoadsTheCopyBesideTheProgramNotTheOneInTheCurrentFolder) {
  TTempFolder Current;
  // The junk file is bait: if the search looked in the current folder first and stopped there, the
  // load below would fail.
  Current.PutJunkLibrary();
  char Before[4096];
  ASSERT_TRUE(getcwd(Before, sizeof Before));
  ASSERT_EQ(chdir(Current.Path().c_str()), 0);
  TTwainManager Manager;
  EXPECT_TRUE(Manager.LoadTwainLibrary());
  // Restored before Current is destroyed, so the process does not stay in a folder that is about
  // to be deleted.
  ASSERT_EQ(chdir(Before), 0);
  EXPECT_TRUE(Manager.LibraryLoaded());
}

TEST(DsmLibrary, NothingStaysLoadedWhenNoFolderHoldsAGoodLibrary) {
  TTempFolder Empty, Junk;
  Junk.PutJunkLibrary();
  // In order: a folder without the library, one with a file that cannot be loaded, a path that is
  // not absolute, and no folder at all.
  const std::vector<std::vector<std::string>> Cases{
      {Empty.Path()}, {Junk.Path()}, {"relative"}, {}};
  for (const auto& Folders : Cases) {
    TTwainManager Manager(Folders);
    EXPECT_FALSE(Manager.LoadTwainLibrary());
    EXPECT_FALSE(Manager.LibraryLoaded());
    EXPECT_EQ(Manager.SourceCount(), 0);
  }
}

class TwainManagerTest : public testing::Test {
protected:
  // A failed ASSERT leaves only this helper, not the test that called it.
  void Open() {
    ASSERT_TRUE(Manager.LoadTwainLibrary());
    Manager.SetSourceManagerLoaded(true);
    ASSERT_TRUE(Manager.SourceManagerLoaded());
  }
  // Must stay before Manager: members are destroyed in reverse order, so the script is still
  // registered while the manager shuts down.
  TScriptedDsm Dsm;
  TTwainManager Manager;
};

TEST_F(TwainManagerTest, OpensTheSourceManagerWithItsHiddenWindowAsParent) {
  Open();
  ASSERT_NE(Dsm.Parent, nullptr);
  EXPECT_EQ(Dsm.Parent, Manager.WindowHandle());
  EXPECT_EQ(Dsm.Parent->Magic, VelloraWindowMagic);
}

TEST_F(TwainManagerTest, SelectingWithTheSourceManagerClosedAsksNothing) {
  ASSERT_TRUE(Manager.LoadTwainLibrary());
  EXPECT_EQ(Manager.SelectSource(), -1);
  // The -1 alone could also mean a cancelled dialog; the missing call shows that none was opened.
  EXPECT_FALSE(Dsm.Saw({DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT}));
}

TEST_F(TwainManagerTest, SelectingGivesTheChosenSourcesIndexOrMinusOne) {
  Open();
  const struct { int Chosen, Index; } Cases[] = {{2, 2}, {0, 0}, {-1, -1}};
  for (const auto& Case : Cases) {
    Dsm.UserSelect = Case.Chosen;
    EXPECT_EQ(Manager.SelectSource(), Case.Index);
  }
}

TEST_F(TwainManagerTest, GetSourceGivesTheDefaultForMinusOneAndNoneOutside) {
  Dsm.DefaultSource = 1;
  Open();
  ASSERT_EQ(Manager.SourceCount(), 3);
  // Compares pointers: -1 leads to the same object as the default's index, not to a copy.
  EXPECT_EQ(Manager.GetSource(-1), Manager.GetSource(1));
  EXPECT_EQ(Manager.GetSource(-1)->ProductName(), "Scanner B");
  EXPECT_EQ(Manager.GetSource(3), nullptr);
  EXPECT_EQ(Manager.GetSource(-2), nullptr);
}

TEST_F(TwainManagerTest, ListedSourcesCarryTheManagersModeAndTheirPlace) {
  // Set before Open, because the sources are created when they are listed and are expected to
  // carry the mode from then on.
  Manager.TransferMode = ttmNative;
  Open();
  for (int Index = 0; Index < Manager.SourceCount(); ++Index) {
    EXPECT_EQ(Manager.GetSource(Index)->Index, Index);
    EXPECT_EQ(Manager.GetSource(Index)->TransferMode, ttmNative);
  }
}

TEST(TwainManager, TheListGrowsInBlocksOfTen) {
  // Capacity is the count rounded up to a multiple of 10, with one block even for an empty list:
  // 10 sources still fit in 10, and the eleventh makes it 20.
  const struct { int Sources, Capacity; } Cases[] = {{0, 10}, {10, 10}, {11, 20}, {300, 300}};
  for (const auto& Case : Cases) {
    TScriptedDsm Dsm;
    Dsm.Sources = ManyNames(Case.Sources);
    TTwainManager Manager;
    ASSERT_TRUE(Manager.LoadTwainLibrary());
    Manager.SetSourceManagerLoaded(true);
    EXPECT_EQ(Manager.SourceCount(), Case.Sources);
    EXPECT_EQ(Manager.Sources().Capacity(), Case.Capacity) << Case.Sources;
  }
}

// Sources 256 and 299 are in the list of 300, yet GetSource gives null for them: 255 is the
// highest index it serves.
TEST_F(TwainManagerTest, IndicesAbove255GiveNoSource) {
  Dsm.Sources = ManyNames(300);
  Open();
  EXPECT_EQ(Manager.GetSource(255)->ProductName(), "Scanner 255");
  EXPECT_EQ(Manager.GetSource(256), nullptr);
  EXPECT_EQ(Manager.GetSource(299), nullptr);
}

TEST_F(TwainManagerTest, AFailedOpenLeavesNoSources) {
  Dsm.OpenDsmResult = TWRC_FAILURE;
  ASSERT_TRUE(Manager.LoadTwainLibrary());
  Manager.SetSourceManagerLoaded(true);
  EXPECT_FALSE(Manager.SourceManagerLoaded());
  EXPECT_EQ(Manager.SourceCount(), 0);
  EXPECT_EQ(Manager.GetSource(0), nullptr);
}

TEST_F(TwainManagerTest, AFailedCloseKeepsTheSourceManagerOpenButFreesTheSources) {
  Open();
  ASSERT_EQ(Manager.SourceCount(), 3);
  Dsm.CloseDsmResult = TWRC_FAILURE;
  Manager.SetSourceManagerLoaded(false);
  EXPECT_TRUE(Manager.SourceManagerLoaded());
  // Asks the list itself, since the manager still counts as open and its sources must be gone all
  // the same.
  EXPECT_EQ(Manager.Sources().Count(), 0);
}

TEST_F(TwainManagerTest, UnloadingClosesOpenSourcesAndTheSourceManager) {
  Open();
  // Only an opened source has something to close; without this step no MSG_CLOSEDS could be
  // expected.
  Manager.GetSource(0)->SetLoaded(true);
  Manager.SetLibraryLoaded(false);
  EXPECT_TRUE(Dsm.Saw({DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS}));
  EXPECT_TRUE(Dsm.Saw({DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM}));
  EXPECT_FALSE(Manager.SourceManagerLoaded());
  EXPECT_FALSE(Manager.LibraryLoaded());
}

// Indices count the names that remain after filtering: "Third" is listed at 2 but has index 1
// here, so they must not be used as manager indices.
TEST(TwainParams, NamesSkipEmptyProductsAndOutsideIndicesAreEmpty) {
  TScriptedDsm Dsm;
  Dsm.Sources = {"First", "", "Third"};
  TTwainParams Params;
  EXPECT_EQ(Params.SourceNames(), (std::vector<std::string>{"First", "Third"}));
  EXPECT_EQ(Params.SourceName(1), "Third");
  EXPECT_EQ(Params.SourceName(-1), "");
  EXPECT_EQ(Params.SourceName(2), "");
  // Params is still alive at this point, so the source manager is closed after the query and not
  // on destruction.
  EXPECT_TRUE(Dsm.Saw({DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM}));
}

TEST(TwainParams, NoSourceManagerGivesNoNames) {
  TScriptedDsm Dsm;
  Dsm.OpenDsmResult = TWRC_FAILURE;
  TTwainParams Params;
  EXPECT_TRUE(Params.SourceNames().empty());
  EXPECT_EQ(Params.SourceName(0), "");
}

} // namespace
} // namespace vellora
