/*
 * Exercises saving an image list as one multi-page TIFF. TMultiImageIO keeps a parameter record
 * for each image of the attached view and follows the view's insertions and deletions, so the view
 * must be attached before records can be edited. A save writes the pages in list order, reporting
 * through callbacks, and sets Aborting when it is stopped or runs out of room. The tests take the
 * bytes apart with Chain and read pages back with ReadPage to compare them with the view's images.
 */
#include "imageio/tiff/MultiImageIO.h"

#include "imageio/tiff/TiffTags.h"
#include "platform/FileError.h"
#include "tests/imageio/tiff/TiffWriterTestUtil.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace vellora {
namespace {

using namespace tifftest;

// A scan document: every page Group 4, as the scan dialog asks for it.
struct TScanDocument {
  // Declared before IO and so destroyed after it; the opposite order has a test of its own below.
  TImageListView View;
  TMultiImageIO IO;

  // Attaching comes first, so that AppendImage creates the record SetFax then fills in. Pages
  // measure 40 by 12, 48 by 13, 56 by 14 and so on, so pages in the wrong order cannot pass for
  // one another.
  explicit TScanDocument(int Pages) {
    IO.AttachView(&View);
    for (int I = 0; I < Pages; ++I) {
      View.AppendImage(MakeBilevel(40 + 8 * I, 12 + I, uint32_t(50 + I)));
      SetFax(I);
    }
  }
  void SetFax(int Page) {
    TIOParams& P = IO.Params(Page);
    // Group 4 codes bilevel data only, hence one sample of one bit along with it.
    P.TiffCompression = 4;
    P.SamplesPerPixel = 1;
    P.BitsPerSample = 1;
  }
  std::vector<uint8_t> Save() {
    TMemoryStream Stream;
    IO.SaveMultiTiffStream(Stream);
    return Stream.Data();
  }
};

TEST(MultiImageIO, ParameterListFollowsTheView) {
  TImageListView View;
  TMultiImageIO IO;
  IO.AttachView(&View);
  View.AppendImage(MakeBilevel(8, 1));
  ASSERT_EQ(IO.ParamsCount(), 1);
  // The first image has no predecessor to copy, so its record starts from the defaults.
  EXPECT_EQ(IO.Params(0).TiffCompression, TIOParams().TiffCompression);
  IO.Params(0).TiffCompression = 4;
  IO.Params(0).TiffPageName = "first";

  View.AppendImage(MakeBilevel(8, 1)); // copies its predecessor
  ASSERT_EQ(IO.ParamsCount(), 2);
  EXPECT_EQ(IO.Params(1).TiffCompression, 4);
  IO.Params(1).TiffPageName = "second";

  View.InsertImage(1, MakeBilevel(8, 1)); // copies the record it pushes on
  ASSERT_EQ(IO.ParamsCount(), 3);
  // The new record sits at 1 and the one it was copied from has moved to 2, so both carry the same
  // name.
  EXPECT_EQ(IO.Params(1).TiffPageName, "second");
  EXPECT_EQ(IO.Params(2).TiffPageName, "second");

  View.DeleteImage(0);
  ASSERT_EQ(IO.ParamsCount(), 2);
  EXPECT_EQ(IO.Params(0).TiffPageName, "second");
  // A copied record would bring its source's index along, and a deletion shifts those behind it,
  // so the indexes must be renumbered after either.
  for (int I = 0; I < IO.ParamsCount(); ++I) {
    EXPECT_EQ(IO.Params(I).TiffImageIndex, I);
    EXPECT_EQ(IO.Params(I).GifImageIndex, I);
  }
}

TEST(MultiImageIO, AttachingMakesARecordPerExistingImage) {
  TImageListView View;
  View.AppendImage(MakeBilevel(8, 1));
  View.AppendImage(MakeBilevel(8, 1));
  TMultiImageIO IO;
  IO.AttachView(&View);
  ASSERT_EQ(IO.ParamsCount(), 2);
  EXPECT_EQ(IO.Params(1).TiffImageIndex, 1);
  // Detaching drops the records, and images added to the view afterwards no longer reach the
  // component.
  IO.AttachView(nullptr);
  EXPECT_EQ(IO.ParamsCount(), 0);
  View.AppendImage(MakeBilevel(8, 1));
  EXPECT_EQ(IO.ParamsCount(), 0);
}

TEST(MultiImageIO, ViewDestroyedFirstIsForgotten) {
  TMultiImageIO IO;
  {
    TImageListView View;
    IO.AttachView(&View);
    View.AppendImage(MakeBilevel(8, 1));
  }
  // The component must let go of the view when that is destroyed, or the save below would use a
  // dead object. Without a view, not even a TIFF header is written.
  EXPECT_EQ(IO.View(), nullptr);
  TMemoryStream Stream;
  IO.SaveMultiTiffStream(Stream);
  EXPECT_EQ(Stream.Size(), 0);
}

TEST(MultiImageIO, ThreePagesFormOneChainInScanOrder) {
  TScanDocument Doc(3);
  const std::vector<uint8_t> Bytes = Doc.Save();
  EXPECT_FALSE(Doc.IO.Aborting());
  const std::vector<TIfd> Ifds = Chain(Bytes);
  ASSERT_EQ(Ifds.size(), 3u);
  EXPECT_EQ(Ifds[2].Next, 0u);
  for (size_t K = 0; K < 3; ++K) {
    EXPECT_EQ(Ifds[K].Value(Bytes, tagCompression), 4u);
    const uint32_t Strip = Ifds[K].Value(Bytes, tagStripOffsets);
    // Each page's data lies before its own directory and after the previous one: strip 0,
    // directory 0, strip 1, directory 1 and so on.
    EXPECT_LT(Strip, Ifds[K].Offset);
    if (K > 0) {
      EXPECT_GT(Strip, Ifds[K - 1].Offset);
    }
  }
  for (int Page = 0; Page < 3; ++Page) {
    const TReadBack Back = ReadPage(Bytes, Page);
    ASSERT_FALSE(Back.Aborted);
    EXPECT_EQ(Back.Pages, 3);
    EXPECT_TRUE(SamePixels(*Back.Bitmap, Doc.View.Image(Page))) << Page;
  }
}

TEST(MultiImageIO, ColourPagesBecomeBilevelByTheComponentsConversion) {
  TImageListView View;
  TMultiImageIO IO;
  IO.AttachView(&View);
  // The middle grey is what tells the methods apart: ordered dither turns it into a pattern, a
  // plain threshold into one solid colour.
  auto Grey = MakeColour(64, 8, {TBgr{128, 128, 128}, TBgr{10, 10, 10}, TBgr{250, 250, 250}});
  View.AppendImage(std::move(Grey));
  IO.Params(0).BitsPerSample = 1;
  IO.Params(0).SamplesPerPixel = 1;
  IO.Params(0).TiffCompression = 4;
  IO.MonoConversion = mcOrderedDither;
  TMemoryStream Stream;
  IO.SaveMultiTiffStream(Stream);
  ASSERT_FALSE(IO.Aborting());

  TRasterBitmap Expected;
  // The expected page is converted separately on a copy, with the same method the component was
  // given.
  Expected.Assign(View.Image(0));
  Expected.SetMonoConversion(mcOrderedDither);
  Expected.ConvertPixelFormat(pf1bw);
  const TReadBack Back = ReadPage(Stream.Data(), 0);
  EXPECT_TRUE(SamePixels(*Back.Bitmap, Expected));
}

TEST(MultiImageIO, ProgressAndFinishAreReported) {
  TScanDocument Doc(4);
  std::vector<int> Seen;
  int Finished = 0;
  Doc.IO.OnProgress = [&](void* Sender, int Percent) {
    EXPECT_EQ(Sender, &Doc.IO);
    Seen.push_back(Percent);
  };
  Doc.IO.OnFinishWork = [&](void* Sender) {
    EXPECT_EQ(Sender, &Doc.IO);
    ++Finished;
  };
  Doc.Save();
  // One report before the first page and one after each, in steps of 100 / 4.
  EXPECT_EQ(Seen, (std::vector<int>{0, 25, 50, 75, 100}));
  EXPECT_EQ(Finished, 1);
}

TEST(MultiImageIO, AbortStopsAfterThePageAndLeavesAValidDocument) {
  TScanDocument Doc(4);
  int Finished = 0;
  Doc.IO.OnProgress = [&](void*, int Percent) {
    // The flag goes up after page one of four, yet two pages are expected: the save still
    // completes the next page before it stops. OnFinishWork is called all the same.
    if (Percent == 25) Doc.IO.SetAborting(true);
  };
  Doc.IO.OnFinishWork = [&](void*) { ++Finished; };
  const std::vector<uint8_t> Bytes = Doc.Save();
  EXPECT_TRUE(Doc.IO.Aborting());
  EXPECT_EQ(Finished, 1);
  EXPECT_EQ(Chain(Bytes).size(), 2u);
  const TReadBack Back = ReadPage(Bytes, 1);
  EXPECT_FALSE(Back.Aborted);
  EXPECT_EQ(Back.Pages, 2);
  EXPECT_TRUE(SamePixels(*Back.Bitmap, Doc.View.Image(1)));

  Doc.IO.OnProgress = nullptr;
  Doc.Save();
  EXPECT_FALSE(Doc.IO.Aborting()); // cleared when the next save starts
}

TEST(MultiImageIO, FullStreamStopsTheSaveAndKeepsTheEarlierPages) {
  TScanDocument Doc(3);
  const size_t Full = Doc.Save().size();
  const size_t TwoPages = [&] {
    TScanDocument Shorter(2);
    return Shorter.Save().size();
  }();
  TMemoryStream Stream;
  // The limit falls halfway through what the third page adds. If two pages took 1000 bytes and
  // three 1400, it would be 1200. The chain must then end at page two, with no link to the
  // unfinished page.
  Stream.SetWriteLimit(int64_t(TwoPages + (Full - TwoPages) / 2));
  Doc.IO.SaveMultiTiffStream(Stream);
  EXPECT_TRUE(Doc.IO.Aborting());
  EXPECT_EQ(Chain(Stream.Data()).size(), 2u);
  EXPECT_TRUE(SamePixels(*ReadPage(Stream.Data(), 1).Bitmap, Doc.View.Image(1)));
}

TEST(MultiImageIO, FileIsCreatedReplacingAnyOld) {
  const auto Path = std::filesystem::temp_directory_path() /
                    ("vellora-multi-" + std::to_string(::getpid()) + ".tif");
  // Far longer than the new document, so any old bytes left behind it would break the comparison
  // below.
  std::ofstream(Path) << std::string(100000, 'x');
  TScanDocument Doc(3);
  Doc.IO.SaveMultiTiffFile(Path.string());
  EXPECT_FALSE(Doc.IO.Aborting());
  std::ifstream In(Path, std::ios::binary);
  const std::vector<uint8_t> Bytes{std::istreambuf_iterator<char>(In), {}};
  std::filesystem::remove(Path);
  // Relies on two saves of the same document giving identical bytes.
  EXPECT_EQ(Bytes, Doc.Save());
  EXPECT_EQ(ReadPage(Bytes, 2).Pages, 3);
}

TEST(MultiImageIO, FileThatCannotBeCreatedRaisesTheFileError) {
  TScanDocument Doc(1);
  // A file that cannot be opened is reported by an exception, unlike a full stream, which only
  // sets Aborting.
  EXPECT_THROW(Doc.IO.SaveMultiTiffFile("/nonexistent-folder/x/y.tif"), EFileError);
}

} // namespace
} // namespace vellora
