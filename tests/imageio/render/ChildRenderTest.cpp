// The caller's side of the child renderer, against a child whose back ends
// crash, hang, exhaust their memory and lie about what they send.

#include "imageio/render/ChildRender.h"

#include "imageio/Stream.h"
#include "platform/Files.h"
#include "raster/RasterBitmap.h"
#include "tests/imageio/ImageTestSupport.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

namespace vellora {
namespace {

using imagetest::SaveBytes;
using imagetest::TempFile;

// The first byte, 42, is added into every pixel of the child's patterns, and the length, 8, comes
// back as the fact "size", so the tests can tell that the child got the document.
const std::vector<uint8_t> Document = {42, 1, 2, 3, 4, 5, 6, 7};

std::string FaultyRenderer() {
  return ProgramFolder() + "/vellora-render-faults";
}

// The request only points to the stream, which lives until the call returns. The default limit of
// 20 s is there so that a slow machine does not turn another fault into a timeout.
TRenderedImage Render(const std::string& Kind, TRasterBitmap& Bitmap, int TimeLimitMs = 20000) {
  TMemoryStream Stream(Document);
  TRenderRequest Request;
  Request.Kind = Kind;
  Request.Document = &Stream;
  Request.TimeLimitMs = TimeLimitMs;
  return RenderInChildProgram(FaultyRenderer(), Request, Bitmap);
}

// Every child started has been reaped: none is left running or a zombie.
bool NoChildLeft() {
  // With WNOHANG, waitpid gives 0 while a child runs and its pid when it is a zombie. Only -1 with
  // ECHILD means that the process has no children at all, whichever thread started them.
  return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

struct TFault {
  const char* Kind;
  int TimeLimitMs;
  const char* Reason;
};

// Reasons are compared whole. The caller's own name the kind in capitals, while the text thrown by
// "failing" arrives unchanged. The 300 ms limit is told as 0.3 s, and 100000 x 100000 is 10^10
// pixels against a limit of 2^28. "unknown" has no row in the child's table.
const TFault Faults[] = {
    {"crash", 20000, "the CRASH renderer was ended by signal SIGSEGV"},
    {"hang", 300, "the HANG renderer took longer than 0.3 s"},
    {"huge", 20000, "the HUGE renderer promised 100000 x 100000 pixels, more than 268435456"},
    {"short", 20000, "the SHORT renderer ended its answer early"},
    {"long", 20000, "the LONG renderer sent more than its answer"},
    {"garbled", 20000, "the GARBLED renderer answered what is not understood"},
    {"endless", 20000, "the ENDLESS renderer answered a line too long"},
    {"negative", 20000, "the NEGATIVE renderer promised an image that cannot be"},
    {"empty", 20000, "the EMPTY renderer answered without an image"},
    {"failing", 20000, "the document says no"},
    {"unknown", 20000, "there is no renderer for unknown"},
};

TEST(ChildRender, EveryFaultOfTheChildEndsAsItsReasonWithTheBitmapEmpty) {
  for (const TFault& Fault : Faults) {
    SCOPED_TRACE(Fault.Kind);
    TRasterBitmap Bitmap;
    // Pixels from before the call, so that the checks below show a failure clearing the bitmap and
    // not one that was empty from the start.
    Bitmap.Allocate(3, 3, pf8gray);
    const TRenderedImage Image = Render(Fault.Kind, Bitmap, Fault.TimeLimitMs);
    EXPECT_FALSE(Image.Ok);
    EXPECT_EQ(Image.Reason, Fault.Reason);
    EXPECT_FALSE(Bitmap.HasPixels());
    EXPECT_EQ(Bitmap.Width(), 0);
    EXPECT_TRUE(NoChildLeft());
  }
}

// A window waiting for its page keeps painting through the caller's Idle.
TEST(ChildRender, TheCallersIdleRunsWhileTheChildIsSilent) {
  TMemoryStream Stream(Document);
  TRenderRequest Request;
  Request.Kind = "hang";
  Request.Document = &Stream;
  Request.TimeLimitMs = 300;
  int Calls = 0;
  Request.Idle = [&] { ++Calls; };
  TRasterBitmap Bitmap;
  const TRenderedImage Image = RenderInChildProgram(FaultyRenderer(), Request, Bitmap);
  EXPECT_EQ(Image.Reason, "the HANG renderer took longer than 0.3 s");
  // Five calls within 300 ms mean that the wait wakes up about every 60 ms or more often, instead
  // of sleeping through to the limit.
  EXPECT_GE(Calls, 5);
  EXPECT_TRUE(NoChildLeft());
}

TEST(ChildRender, AChildThatExhaustsItsAddressSpaceSaysSo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's builds give the child no address-space limit";
#endif
  TRasterBitmap Bitmap;
  // The child reserves blocks of 1 GiB without touching them, so it is the limit on address space
  // that stops it, well before real memory is used up.
  const TRenderedImage Image = Render("greedy", Bitmap);
  EXPECT_FALSE(Image.Ok);
  EXPECT_EQ(Image.Reason, "the renderer ran out of memory");
}

TEST(ChildRender, AMissingRendererIsAReason) {
  TMemoryStream Stream(Document);
  TRasterBitmap Bitmap;
  const TRenderedImage Image =
      RenderInChildProgram("/nonexistent/vellora-render", {"pdf", &Stream, {}}, Bitmap);
  EXPECT_FALSE(Image.Ok);
  // The system's wording is fetched with strerror, so the test does not depend on how the C
  // library phrases it.
  EXPECT_EQ(Image.Reason,
            "the PDF renderer could not be started: " + std::string(strerror(ENOENT)));
}

TEST(ChildRender, AFactTooLongForALineIsCutToOneItsReaderTakes) {
  TRasterBitmap Bitmap;
  const TRenderedImage Image = Render("wordy", Bitmap);
  ASSERT_TRUE(Image.Ok) << Image.Reason;
  ASSERT_EQ(Image.Facts.size(), 2u);
  // The spaces in the name become dashes, since a space ends the name on the line. The name is 10
  // + 600 = 610 characters, 611 with the space after it.
  EXPECT_EQ(Image.Facts[0].first, "long-name-" + std::string(600, 'n'));
  // "fact " takes 5 characters and the name 611, which leaves 407 of 1023 for the value. The
  // child's value had "\nfact x y" after 600 characters; that tail is cut off and adds no third
  // fact.
  EXPECT_EQ(Image.Facts[0].second, std::string(1023 - 5 - 611, 'v'));
  EXPECT_EQ(Image.Fact("pages"), "2");
}

// The option text=only asks for the page's text in place of its picture.
TRenderedImage TellText(const std::string& Kind, TRasterBitmap& Bitmap) {
  TMemoryStream Stream(Document);
  return RenderInChildProgram(FaultyRenderer(), {Kind, &Stream, {{"text", "only"}}}, Bitmap);
}

TEST(ChildRender, APagesTextComesBackByteForByteWithItsFacts) {
  TRasterBitmap Bitmap;
  const TRenderedImage Told = TellText("text", Bitmap);
  ASSERT_TRUE(Told.Ok) << Told.Reason;
  // The length is given because the text holds a zero byte, at which a plain literal would end.
  EXPECT_EQ(Told.Text, std::string("line one\n\0 done\nline \xc3\xa9\f", 24));
  EXPECT_EQ(Told.Fact("pages"), "1");
  EXPECT_EQ(Told.Width, 0);
  EXPECT_FALSE(Bitmap.HasPixels());
}

// A length beyond the limit is refused before any room is made for it,
// and a child that sends more or less than it promised is caught.
TEST(ChildRender, ATextThatIsNotWhatItsLengthSaysEndsAsAReason) {
  const struct {
    const char* Kind;
    const char* Reason;
  } Cases[] = {
      {"short-text", "the SHORT-TEXT renderer ended its answer early"},
      {"boundless-text",
       "the BOUNDLESS-TEXT renderer promised 16777217 bytes of text, more than 16777216"},
      {"long-text", "the LONG-TEXT renderer sent more than the text it promised"},
      {"no-length", "the NO-LENGTH renderer promised a text that cannot be"},
      {"too-much-text", "the page's text is larger than 16 MiB"},
      {"empty", "the EMPTY renderer answered without the page's text"},
      {"grey", "the GREY renderer answered without the page's text"},
  };
  // "boundless-text" writes its length, one byte over 16 MiB, straight to the pipe, while
  // "too-much-text" passes the same excess through Answer.Text, so both ways are tried. "grey" is
  // an honest image, yet still a failure when text was asked for.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Kind);
    TRasterBitmap Bitmap;
    const TRenderedImage Told = TellText(Case.Kind, Bitmap);
    EXPECT_FALSE(Told.Ok);
    EXPECT_EQ(Told.Reason, Case.Reason);
    EXPECT_TRUE(Told.Text.empty());
    EXPECT_FALSE(Bitmap.HasPixels());
    EXPECT_TRUE(NoChildLeft());
  }
}

TEST(ChildRender, TextNobodyAskedForIsNotUnderstood) {
  TRasterBitmap Bitmap;
  // The same back end as in the text test, but without the option text=only: a text answer is
  // accepted only when it was requested.
  const TRenderedImage Image = Render("text", Bitmap);
  EXPECT_FALSE(Image.Ok);
  EXPECT_EQ(Image.Reason, "the TEXT renderer answered what is not understood");
}

// Each answer ends with its own child: no child started meanwhile from
// another thread, here one that hangs for longer than their time limit,
// holds their pipes open.
TEST(ChildRender, ChildrenStartedAtOnceFromManyThreadsEachEndTheirOwnAnswer) {
  // Shared between the threads: Rendered tells that the renders are under way, HangEnded stops
  // their loops.
  std::atomic<int> Rendered{0};
  std::atomic<bool> HangEnded{false};
  std::vector<std::thread> Renders;
  for (int T = 0; T < 4; ++T)
    Renders.emplace_back([&] {
      while (!HangEnded) {
        TRasterBitmap Bitmap;
        const TRenderedImage Image = Render("grey", Bitmap, 1000);
        EXPECT_TRUE(Image.Ok) << Image.Reason;
        ++Rendered;
      }
    });
  while (Rendered == 0) std::this_thread::yield();
  // At least one render has finished by now, so the hanging child starts among the others. It
  // lives for 2 s and they have 1 s each: if it had inherited the writing end of one of their
  // pipes, that render would wait for an end of file that comes too late and fail.
  TRasterBitmap Bitmap;
  EXPECT_FALSE(Render("hang", Bitmap, 2000).Ok);
  HangEnded = true;
  // The threads are joined before the check for children, because waitpid(-1) would also see, and
  // could reap, a child that another thread is still waiting for.
  for (std::thread& Thread : Renders) Thread.join();
  EXPECT_TRUE(NoChildLeft());
}

// The whole store, alignment and alpha channel included.
std::vector<uint8_t> StoreBytes(TRasterBitmap& Bitmap) {
  std::vector<uint8_t> Bytes;
  // A bitmap without an alpha channel gives a null plane here, which the loop condition skips.
  for (TRasterBitmap* Plane :
       {&Bitmap, Bitmap.HasAlphaChannel() ? &Bitmap.AlphaChannel() : nullptr})
    for (int Y = 0; Plane && Y < Plane->Height(); ++Y)
      Bytes.insert(Bytes.end(), Plane->Scanline(Y), Plane->Scanline(Y) + Plane->RowLen());
  return Bytes;
}

std::vector<uint8_t> RenderedOnto(int FreshByte, const std::string& Kind) {
  // Set before Render makes room for the pixels, and put back to -1 right after so that later
  // bitmaps are not affected.
  FreshStoreByte() = FreshByte;
  TRasterBitmap Bitmap;
  const TRenderedImage Image = Render(Kind, Bitmap);
  FreshStoreByte() = -1;
  EXPECT_TRUE(Image.Ok) << Image.Reason;
  return StoreBytes(Bitmap);
}

TEST(ChildRender, EveryByteOfTheStoreIsWritten) {
  for (const char* Kind : {"grey", "alpha"}) {
    SCOPED_TRACE(Kind);
    // A byte that nobody writes would be 0x00 in one store and 0xAB in the other, so equal stores
    // mean that the padding was written too.
    EXPECT_EQ(RenderedOnto(0x00, Kind), RenderedOnto(0xAB, Kind));
  }
}

// Must stay the same formula as Value in the child. The largest result, at X 4, Y 2 and channel 3,
// is 28 + 26 + 150 + 42 = 246, so no value wraps.
uint8_t Expected(int X, int Y, int Channel) {
  return uint8_t(X * 7 + Y * 13 + Channel * 50 + Document[0]);
}

TEST(ChildRender, GreyRowsLandInTheStoreWithTheChildsFactsAndResolution) {
  TRasterBitmap Bitmap;
  const TRenderedImage Image = Render("grey", Bitmap);
  ASSERT_TRUE(Image.Ok) << Image.Reason;
  EXPECT_EQ(Image.BitsPerPixel, 8);
  // The two resolutions differ, so swapped axes would show.
  EXPECT_EQ(Image.DpiX, 96);
  EXPECT_EQ(Image.DpiY, 120);
  EXPECT_EQ(Image.Fact("size"), std::to_string(Document.size()));
  ASSERT_EQ(Bitmap.PixelFormat(), pf8gray);
  ASSERT_EQ(Bitmap.Width(), 5);
  ASSERT_EQ(Bitmap.Height(), 3);
  for (int Y = 0; Y < 3; ++Y)
    for (int X = 0; X < 5; ++X) EXPECT_EQ(Bitmap.Scanline(Y)[X], Expected(X, Y, 0));
}

TEST(ChildRender, AFourChannelImageBecomesColourAndAnAlphaChannel) {
  TRasterBitmap Bitmap;
  const TRenderedImage Image = Render("alpha", Bitmap);
  ASSERT_TRUE(Image.Ok) << Image.Reason;
  // BitsPerPixel tells what the child sent, 32, although the bitmap holds 24-bit colour with alpha
  // kept apart.
  EXPECT_EQ(Image.BitsPerPixel, 32);
  ASSERT_EQ(Bitmap.PixelFormat(), pf24bgr);
  ASSERT_TRUE(Bitmap.HasAlphaChannel());
  for (int Y = 0; Y < 3; ++Y)
    for (int X = 0; X < 5; ++X) {
      // The first three channels keep the child's order in the row, and the fourth goes to the
      // alpha plane.
      for (int C = 0; C < 3; ++C) EXPECT_EQ(Bitmap.Scanline(Y)[3 * X + C], Expected(X, Y, C));
      EXPECT_EQ(Bitmap.AlphaChannel().Scanline(Y)[X], Expected(X, Y, 3));
    }
}

TEST(ChildRender, ADocumentIsHandedOverWholeWhereverItsStreamStandsAndStaysThere) {
  const auto Path = TempFile("render-document");
  SaveBytes(Path, Document);
  TFileStream File(Path.string(), TFileMode::Read);
  TMemoryStream Memory(Document);
  for (TStream* Stream : std::initializer_list<TStream*>{&File, &Memory}) {
    // Away from the start: a document sent from the current position would be 5 bytes long and
    // begin with 3 instead of 42.
    ASSERT_TRUE(Stream->Seek(3));
    TRenderRequest Request{"grey", Stream, {{"one", "1"}, {"two", "2"}}};
    TRasterBitmap Bitmap;
    const TRenderedImage Image = RenderInChildProgram(FaultyRenderer(), Request, Bitmap);
    ASSERT_TRUE(Image.Ok) << Image.Reason;
    EXPECT_EQ(Image.Fact("size"), std::to_string(Document.size()));
    // At 0, 0 in channel 0 the pattern is the document's first byte alone.
    EXPECT_EQ(Bitmap.Scanline(0)[0], Document[0]);
    EXPECT_EQ(Stream->Position(), 3);
    // The caller's limits come first, then the request's own.
    EXPECT_EQ(Image.Fact("options"), "4");
  }
  std::filesystem::remove(Path);
}

} // namespace
} // namespace vellora
