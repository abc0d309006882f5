// TIFF documents inside larger streams: after other data, after the facade's
// stream header, one page or many, written and read back through the facade.

#include "imageio/ImageIO.h"
#include "imageio/Startup.h"
#include "imageio/tiff/MultiImageIO.h"
#include "tests/imageio/tiff/TiffWriterTestUtil.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace tifftest;

constexpr size_t Leading = 37; // odd, so that word alignment must follow the TIFF's start

// The position is left just past the filler, so a save starts at offset 37 instead of 0.
TMemoryStream StreamAfterLeadingBytes() {
  TMemoryStream Stream(std::vector<uint8_t>(Leading, 0x5A));
  Stream.Seek(int64_t(Leading));
  return Stream;
}

// The parameter is the StreamHeaders setting, given alike to writer and reader.
class TiffInAStream : public testing::TestWithParam<bool> {
protected:
  void SetUp() override { StartImageIO(); }
};

TEST_P(TiffInAStream, OnePageRoundTrips) {
  TImageIO Writer;
  Writer.StreamHeaders = GetParam();
  Writer.Bitmap()->Assign(*MakeTrueColour(23, 9));
  TMemoryStream Stream = StreamAfterLeadingBytes();
  Writer.SaveToStreamTiff(Stream);
  ASSERT_FALSE(Writer.Aborting);

  TImageIO Reader;
  Reader.StreamHeaders = GetParam();
  // Saving moved the position, so go back to where the saved data begins, which is the header when
  // there is one.
  Stream.Seek(int64_t(Leading));
  EXPECT_EQ(Reader.LoadFromStreamTiff(Stream), 1);
  EXPECT_FALSE(Reader.Aborting);
  EXPECT_TRUE(SamePixels(*Reader.Bitmap(), *Writer.Bitmap()));
}

INSTANTIATE_TEST_SUITE_P(Headers, TiffInAStream, testing::Bool(),
                         [](const auto& Info) { return Info.param ? "WithHeader" : "Plain"; });

TEST(TiffDocumentInAStream, EveryPageRoundTrips) {
  StartImageIO();
  TImageListView View;
  TMultiImageIO Document;
  Document.AttachView(&View);
  View.AppendImage(MakeBilevel(40, 12, 1));
  View.AppendImage(MakeTrueColour(17, 5));
  View.AppendImage(MakeBilevel(64, 3, 2));
  // Only the bilevel pages get Group 4 with one 1-bit sample; the true colour page between them
  // keeps its own parameters, so the document mixes page kinds.
  for (int Page : {0, 2}) {
    Document.Params(Page).TiffCompression = 4;
    Document.Params(Page).BitsPerSample = 1;
    Document.Params(Page).SamplesPerPixel = 1;
  }
  TMemoryStream Stream = StreamAfterLeadingBytes();
  Document.SaveMultiTiffStream(Stream);
  ASSERT_FALSE(Document.Aborting());

  for (int Page = 0; Page < 3; ++Page) {
    // A new reader for each page keeps state from the previous load out of the result.
    TImageIO Reader;
    Reader.Params.TiffImageIndex = Page;
    Stream.Seek(int64_t(Leading));
    // The return value counts the pages of the document, so it is 3 whichever page TiffImageIndex
    // selects. Finding pages 1 and 2 also shows that the directory chain holds when the TIFF
    // starts at 37.
    EXPECT_EQ(Reader.LoadFromStreamTiff(Stream), 3);
    EXPECT_FALSE(Reader.Aborting) << Page;
    EXPECT_TRUE(SamePixels(*Reader.Bitmap(), View.Image(Page))) << Page;
  }
}

} // namespace
} // namespace vellora
