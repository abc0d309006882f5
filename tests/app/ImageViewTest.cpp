// The page view on buffers whose rows cannot all be read back.

#include "app/ImageView.h"

#include "raster/AreaResample.h"
#include "tests/raster/FileFault.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QWheelEvent>
#include <cstring>
#include <gtest/gtest.h>

namespace vellora {
namespace {

// Checks the page view by filling its bitmap, calling Refresh and looking at what is painted or at
// the state of the zoom and scroll bars. The bitmap belongs to the view and is written directly,
// so Refresh has to follow each change before the view shows it. Painting is forced with grab,
// after which Rendered holds the drawn part of the page. Input is tested by sending wheel and
// mouse events to the viewport.
TEST(ImageView, AFileBackedPageWhoseRowsCannotBeReadShowsTheBackground) {
  TImageView View;
  View.resize(40, 30);
  TRasterBitmap& Page = *View.Bitmap();
  Page.SetMemoryThreshold(1);
  Page.Allocate(16, 8, pf24bgr);
  ASSERT_EQ(Page.Location(), slTempFile);
  // White rows, so that the page cannot be mistaken for the dark blue background.
  for (int Y = 0; Y < Page.Height(); ++Y)
    std::memset(Page.Scanline(Y), 0xFF, size_t(Page.RowLen()));

  TFileFault Fault(Page, "/dev/null", O_WRONLY);
  View.Refresh();
  EXPECT_TRUE(View.Shown().isNull());
  const QImage Painted = View.grab().toImage();
  // The middle of the 40 x 30 view, where the page would be if it could be read.
  EXPECT_EQ(Painted.pixel(20, 15), qRgb(0, 0, 128));

  // The same bitmap is shown once its rows can be read; only a Refresh is needed, not a new page.
  Fault.Repair();
  View.Refresh();
  ASSERT_EQ(View.Shown().size(), QSize(16, 8));
  EXPECT_EQ(View.grab().toImage().pixel(20, 15), qRgb(255, 255, 255));
}

} // namespace
} // namespace vellora

namespace vellora {
namespace {

// A bilevel page of fine black and white checks: any pixel dropped instead
// of averaged shows as black or white, not as the mean grey.
void LoadCheckerboard(TImageView& View, int Width, int Height) {
  TRasterBitmap& Page = *View.Bitmap();
  Page.Allocate(Width, Height, pf1bw);
  // 0x55 and 0xAA are opposite bit patterns, so each 2 x 2 block has two black and two white
  // pixels and a mean of 127.5.
  for (int Y = 0; Y < Height; ++Y)
    std::memset(Page.Scanline(Y), Y % 2 ? 0xAA : 0x55, size_t(Page.RowLen()));
  View.Refresh();
}

TEST(ZoomSteps, StepsGoToTheNextStepAndStopAtTheEnds) {
  // Scales beyond the ends go to the nearest end: 0.01 gives 1/16 both ways. A scale a hair above
  // 0.5 counts as 0.5, else the step below it would be 0.5 itself.
  struct {
    double Scale, Above, Below;
  } Cases[] = {
      {1.0, 1.5, 2.0 / 3}, {0.7, 1.0, 2.0 / 3}, {0.01, 1.0 / 16, 1.0 / 16},
      {8.0, 8.0, 6.0},     {20, 8.0, 8.0},      {0.5 + 1e-9, 2.0 / 3, 1.0 / 3},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Scale);
    EXPECT_DOUBLE_EQ(ZoomStepAbove(Case.Scale), Case.Above);
    EXPECT_DOUBLE_EQ(ZoomStepBelow(Case.Scale), Case.Below);
  }
}

TEST(ZoomModes, EachModeGivesItsScale) {
  // Fitting a 100 x 200 page into 50 x 50 takes the smaller of 0.5 and 0.25; fitting the width
  // takes 0.5 alone. The 3.0 is the current scale, returned for a fixed zoom and for an empty
  // page, which has no size to divide by.
  struct {
    const char* Name;
    TZoomMode Mode;
    QSizeF Page, Viewport;
    double Expected;
  } Cases[] = {
      {"fit page, a tall page: its height fits", TZoomMode::FitPage, {100, 200}, {50, 50}, 0.25},
      {"fit page, a wide page: its width fits", TZoomMode::FitPage, {200, 100}, {50, 50}, 0.25},
      {"fit width, a tall page", TZoomMode::FitWidth, {100, 200}, {50, 50}, 0.5},
      {"fixed keeps its scale", TZoomMode::Fixed, {100, 200}, {50, 50}, 3.0},
      {"no page keeps the scale", TZoomMode::FitPage, {0, 0}, {50, 50}, 3.0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_DOUBLE_EQ(ScaleFor(Case.Mode, 3.0, Case.Page, Case.Viewport), Case.Expected);
  }
}

TEST(ImageView, AFittedBilevelPageIsAveragedToGrey) {
  TImageView View;
  View.resize(100, 100);
  LoadCheckerboard(View, 400, 400);
  EXPECT_DOUBLE_EQ(View.zoom(), 0.25);
  const QImage Painted = View.grab().toImage();
  // At 0.25 each screen pixel covers 4 x 4 page pixels, half of them white, so the mean 127.5
  // rounds to 128. The outer points show that the page fills the view.
  for (QPoint At : {QPoint(1, 1), QPoint(50, 50), QPoint(98, 98)})
    EXPECT_EQ(qGray(Painted.pixel(At)), 128) << At.x() << "," << At.y();
}

// Small scales are drawn from the page reduced four times each way: what
// is drawn is still the mean of the page area under each screen pixel.
TEST(ImageView, ASmallScaleShowsTheMeanOfThePageUnderEachScreenPixel) {
  TImageView View;
  // Large enough for the whole page at the largest scale tested, 408 x 312 at 1/4, since Rendered
  // holds only what is visible.
  View.resize(420, 320);
  TRasterBitmap& Page = *View.Bitmap();
  // Each scale below shows it in whole screen pixels.
  Page.Allocate(1632, 1248, pf1bw);
  // Black blocks of 40 x 40 pixels among white ones, with every seventh row of the white blocks
  // mostly black for fine detail.
  for (int Y = 0; Y < Page.Height(); ++Y)
    for (int B = 0; B < Page.RowLen(); ++B)
      Page.Scanline(Y)[B] = uint8_t((Y / 40 + B / 5) % 3 == 0 ? 0x00 : (Y % 7 ? 0xFF : 0x81));
  View.Refresh();
  // A screen pixel on whole quarter pixels is their exact mean; one across
  // parts of them takes each part as the quarter pixel's mean, which the
  // fine rows of this page show most.
  const struct {
    // A screen pixel spans four quarter pixels at 1/16, two at 1/8 and one at 1/4, but one and a
    // half at 1/6, hence the wider limit there.
    double Scale, MeanDifference;
  } Cases[] = {{1.0 / 16, 1}, {1.0 / 8, 1}, {1.0 / 6, 8}, {1.0 / 4, 1}};
  for (const auto [Scale, MeanDifference] : Cases) {
    SCOPED_TRACE(Scale);
    View.setZoom(Scale);
    View.grab();
    const QImage& Rendered = View.Rendered();
    ASSERT_FALSE(Rendered.isNull());
    TRasterBitmap Mean;
    ASSERT_EQ(Rendered.size(), QSize(int(Page.Width() * Scale), int(Page.Height() * Scale)));
    // The reference is averaged straight from the full page, without the reduced copy.
    AreaResample(Page, {0, 0, double(Page.Width()), double(Page.Height())}, Rendered.width(),
                 Rendered.height(), Mean);
    double Difference = 0;
    for (int Y = 0; Y < Mean.Height(); ++Y)
      for (int X = 0; X < Mean.Width(); ++X)
        Difference += std::abs(qGray(Rendered.pixel(X, Y)) - Mean.Scanline(Y)[X]);
    EXPECT_LT(Difference / (Mean.Width() * Mean.Height()), MeanDifference);
  }
}

TEST(ImageView, AFaxPageIsFittedWithItsTrueProportions) {
  TImageView View;
  View.resize(100, 100);
  LoadCheckerboard(View, 200, 100);
  // 200 pixels at 200 dpi and 100 at 100 dpi are both one inch, so the page is square on screen.
  View.SetResolution(200, 100);
  View.grab();
  EXPECT_EQ(View.Rendered().size(), QSize(100, 100));
}

TEST(ImageView, ActualSizeShowsPagePixelsOneToOneAndRendersOnlyTheVisiblePart) {
  TImageView View;
  View.resize(120, 100);
  LoadCheckerboard(View, 800, 600);
  View.setZoom(1.0);
  EXPECT_EQ(View.zoomMode(), TZoomMode::Fixed);
  const QImage Painted = View.grab().toImage();
  EXPECT_LE(View.Rendered().width(), 120);
  EXPECT_LE(View.Rendered().height(), 100);
  // Neighbours differ: each screen pixel is one page pixel.
  const int Left = qGray(Painted.pixel(10, 10)), Right = qGray(Painted.pixel(11, 10));
  EXPECT_TRUE((Left == 0 && Right == 255) || (Left == 255 && Right == 0)) << Left << " " << Right;
  EXPECT_GT(View.horizontalScrollBar()->maximum(), 0);
  EXPECT_GT(View.verticalScrollBar()->maximum(), 0);
}

TEST(ImageView, ZoomingAboutAPointKeepsThatPagePointUnderIt) {
  TImageView View;
  View.resize(200, 200);
  LoadCheckerboard(View, 400, 400);
  View.setZoom(1.0, QPointF(100, 100));
  const int X = View.horizontalScrollBar()->value(), Y = View.verticalScrollBar()->value();
  // The page point under (40, 60) is (X + 40, Y + 60) at scale 1; at scale 2 it lies at twice that.
  View.setZoom(2.0, QPointF(40, 60));
  // If X is 100, page point 140 lies under the pointer; at scale 2 it is at 280, so the bar must
  // stand at 240.
  EXPECT_EQ(View.horizontalScrollBar()->value(), 2 * (X + 40) - 40);
  EXPECT_EQ(View.verticalScrollBar()->value(), 2 * (Y + 60) - 60);
}

TEST(ImageView, CtrlWheelZoomsInAndOutByOneStep) {
  TImageView View;
  View.resize(200, 200);
  View.show();
  LoadCheckerboard(View, 400, 400);
  View.setZoom(1.0);
  auto Wheel = [&](int Delta, Qt::KeyboardModifiers Modifiers) {
    QWheelEvent Event(QPointF(50, 50), View.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, Delta), Qt::NoButton, Modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(View.viewport(), &Event);
  };
  // A delta of 120 is one wheel notch. One notch up goes from 1.0 to 1.5, two down go through 1.0
  // to 2/3, and without Ctrl the zoom stays.
  Wheel(120, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(View.zoom(), 1.5);
  Wheel(-120, Qt::ControlModifier);
  Wheel(-120, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(View.zoom(), 2.0 / 3);
  Wheel(-120, Qt::NoModifier);
  EXPECT_DOUBLE_EQ(View.zoom(), 2.0 / 3);
}

TEST(ImageView, TheZoomModeStaysWhenTheNextPageIsShown) {
  TImageView View;
  View.resize(100, 300);
  LoadCheckerboard(View, 200, 200);
  View.zoomToFitWidth();
  EXPECT_DOUBLE_EQ(View.zoom(), 0.5);
  // The mode is kept, not the number: a width of 400 in a view of 100 now gives 0.25.
  LoadCheckerboard(View, 400, 100);
  EXPECT_EQ(View.zoomMode(), TZoomMode::FitWidth);
  EXPECT_DOUBLE_EQ(View.zoom(), 0.25);
  // A fixed zoom, in contrast, carries its scale over to the next page.
  View.setZoom(2.0);
  LoadCheckerboard(View, 200, 200);
  EXPECT_DOUBLE_EQ(View.zoom(), 2.0);
  View.zoomToFit();
  EXPECT_DOUBLE_EQ(View.zoom(), 0.5);
}

TEST(ImageView, DraggingPansTheZoomedPage) {
  TImageView View;
  View.resize(100, 100);
  View.show();
  LoadCheckerboard(View, 400, 400);
  // At scale 1 the page is larger than the view, which gives the scroll bars room to move.
  View.setZoom(1.0);
  const int X = View.horizontalScrollBar()->value(), Y = View.verticalScrollBar()->value();
  auto Mouse = [&](QEvent::Type Type, QPointF At, Qt::MouseButtons Buttons) {
    QMouseEvent Event(Type, At, View.viewport()->mapToGlobal(At), Qt::LeftButton, Buttons, {});
    QCoreApplication::sendEvent(View.viewport(), &Event);
  };
  Mouse(QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton);
  Mouse(QEvent::MouseMove, {30, 40}, Qt::LeftButton);
  // Buttons tells what is held after the event, so it is empty on release.
  Mouse(QEvent::MouseButtonRelease, {30, 40}, Qt::NoButton);
  // The page follows the pointer: dragging 20 left and 10 up raises the scroll values by 20 and
  // 10.
  EXPECT_EQ(View.horizontalScrollBar()->value(), X + 20);
  EXPECT_EQ(View.verticalScrollBar()->value(), Y + 10);
}

} // namespace
} // namespace vellora

namespace vellora {
namespace {

// One dark pixel at the top left of a 3 x 2 page: after a turn it is at the
// corner the turn takes the top left to, whatever the page's format.
TEST(ImageView, RotatingTurnsThePageAndSwapsItsResolutions) {
  // The turned page is 2 x 3. A left turn takes the top left pixel to the bottom left, (0, 2), and
  // a right turn to the top right, (1, 0).
  struct {
    const char* Name;
    TPixelFormat Format;
    int Angle;
    QPoint Dark;
  } Cases[] = {
      {"bilevel, left", pf1bw, 90, {0, 2}},    {"bilevel, right", pf1bw, -90, {1, 0}},
      {"grey, left", pf8gray, 90, {0, 2}},     {"grey, right", pf8gray, -90, {1, 0}},
      {"colour, right", pf24bgr, -90, {1, 0}}, {"palette, left", pf8idx, 90, {0, 2}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TImageView View;
    TRasterBitmap& Page = *View.Bitmap();
    Page.Allocate(3, 2, Case.Format);
    // A grey ramp makes index 0 black and 255 white, so one fill and one check serve the palette
    // format too.
    for (int I = 0; I < 256; ++I) Page.Palette()[I] = {uint8_t(I), uint8_t(I), uint8_t(I)};
    for (int Y = 0; Y < 2; ++Y) std::memset(Page.Scanline(Y), 0xFF, size_t(Page.RowLen()));
    // The highest bit is the leftmost pixel and a clear bit is black, so 0x7F darkens only the
    // first pixel. In colour that pixel takes three bytes.
    if (Case.Format == pf1bw)
      Page.Scanline(0)[0] = 0x7F;
    else
      std::memset(Page.Scanline(0), 0, Case.Format == pf24bgr ? 3 : 1);
    // Unequal resolutions, so that the swap can be seen.
    View.SetResolution(200, 100);
    View.Refresh();
    View.rotate(Case.Angle);
    ASSERT_EQ(View.Shown().size(), QSize(2, 3));
    EXPECT_EQ(View.DpiX(), 100);
    EXPECT_EQ(View.DpiY(), 200);
    for (int Y = 0; Y < 3; ++Y)
      for (int X = 0; X < 2; ++X)
        EXPECT_EQ(qGray(View.Shown().pixel(X, Y)), QPoint(X, Y) == Case.Dark ? 0 : 255)
            << X << "," << Y;
  }
}

} // namespace
} // namespace vellora
