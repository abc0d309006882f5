/*
 * Shows one raster page in a scroll area and maps zoom, scrolling and mouse input onto it. A
 * change of page, resolution, mode, scale or widget size ends in Relayout, which settles FScale,
 * the scroll bar ranges and FVisible together; ContentSize and ContentOrigin then place the page,
 * and the conversions between page and viewport build on those two. paintEvent has Render resample
 * the visible part and keeps it in FRendered for later repaints. Whoever fills FBitmap must call
 * Refresh afterwards, since FImage, FQuarter and the kept rendering stem from it.
 */
#include "app/ImageView.h"

#include "raster/AreaResample.h"
#include "raster/Conversions.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>

namespace vellora {

namespace {

// Must stay in ascending order: the step searches take the first match from either end, and
// setZoom clamps to the first and last entry.
constexpr std::array ZoomSteps{1.0 / 16, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3,
                               1.0,      1.5,     2.0,     3.0,     4.0,     6.0,     8.0};

const QColor Background(0, 0, 128);
const QColor WordOutline(230, 0, 0);
const QColor WordFill(255, 220, 0, 70);

// Room left around a word scrolled into view, in viewport pixels.
constexpr int ShowMargin = 24;

// Moves Bar the least that shows From..To of the content in a port of Port pixels, its start first.
void ScrollToShow(QScrollBar& Bar, double From, double To, int Port) {
  // The end goes first and the start second, so a stretch longer than the port shows its start.
  // With the bar at 0, a port of 500 and a stretch of 100 to 700, the bar goes to 224, then back
  // to 76.
  if (To > Bar.value() + Port) Bar.setValue(int(std::ceil(To)) - Port + ShowMargin);
  if (From < Bar.value()) Bar.setValue(int(std::floor(From)) - ShowMargin);
}

// A scale within this much of a step counts as that step.
constexpr double StepTolerance = 1e-6;

} // namespace

// The tolerance keeps a scale a rounding error below a step from landing on that same step:
// 0.3333333 counts as 1/3 and goes to 1/2. Past the last step the last one is returned.
double ZoomStepAbove(double Scale) {
  for (double Step : ZoomSteps)
    if (Step > Scale * (1 + StepTolerance)) return Step;
  return ZoomSteps.back();
}

double ZoomStepBelow(double Scale) {
  for (auto Step = ZoomSteps.rbegin(); Step != ZoomSteps.rend(); ++Step)
    if (*Step < Scale * (1 - StepTolerance)) return *Step;
  return ZoomSteps.front();
}

// A page of 2000 by 3000 in a viewport of 1000 by 900 gives 0.5 for FitWidth and min(0.5, 0.3) =
// 0.3 for FitPage. An empty page or viewport keeps Scale, which also rules out a division by zero.
double ScaleFor(TZoomMode Mode, double Scale, QSizeF PageSize, QSizeF Viewport) {
  if (Mode == TZoomMode::Fixed || PageSize.isEmpty() || Viewport.isEmpty()) return Scale;
  const double Across = Viewport.width() / PageSize.width();
  if (Mode == TZoomMode::FitWidth) return Across;
  return std::min(Across, Viewport.height() / PageSize.height());
}

TImageView::TImageView(QWidget* Parent) : QAbstractScrollArea(Parent) {
  setFrameShape(QFrame::NoFrame);
  // Qt no longer clears the viewport before a paint, so paintEvent has to cover all of it itself.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setCursor(Qt::OpenHandCursor);
}

void TImageView::Refresh() {
  FImage = ImageOfRaster(FBitmap);
  try {
    QuarterOfBilevel(FBitmap, FQuarter);
  } catch (const ERasterError&) {
    // Without a quarter Render falls back to FBitmap; one left from the page before would be drawn
    // in its place.
    FQuarter.Allocate(0, 0, pfNoFormat);
  }
  FWordBox = QRect();
  FRendered = QImage();
  Relayout();
}

// A value of zero or less leaves that axis as it was. The rendering is dropped because paintEvent
// compares only the rectangle and the scale, neither of which need change with the resolution.
void TImageView::SetResolution(int DpiX, int DpiY) {
  if (DpiX > 0) FDpiX = DpiX;
  if (DpiY > 0) FDpiY = DpiY;
  FRendered = QImage();
  Relayout();
}

void TImageView::setZoom(double Scale, QPointF Center) {
  // Both are read before Relayout changes them. With Center at x 400, the origin at -100 and the
  // scale going from 1 to 2, the content point 500 moves to 1000, so the bar is set to 600.
  const QPointF Origin = ContentOrigin();
  const double Old = FScale;
  FMode = TZoomMode::Fixed;
  FScale = std::clamp(Scale, ZoomSteps.front(), ZoomSteps.back());
  Relayout();
  // The page point under Center stays under it.
  const QPointF Kept = (Center - Origin) * (FScale / Old);
  horizontalScrollBar()->setValue(int(std::lround(Kept.x() - Center.x())));
  verticalScrollBar()->setValue(int(std::lround(Kept.y() - Center.y())));
}

void TImageView::setZoom(double Scale) {
  setZoom(Scale, QRectF(QPointF(0, 0), QSizeF(FVisible)).center());
}

void TImageView::zoomToFit() {
  SetMode(TZoomMode::FitPage);
}

void TImageView::zoomToFitWidth() {
  SetMode(TZoomMode::FitWidth);
}

void TImageView::zoomIn() {
  setZoom(ZoomStepAbove(FScale));
}

void TImageView::zoomOut() {
  setZoom(ZoomStepBelow(FScale));
}

void TImageView::rotate(int Angle) {
  if (!FBitmap.HasPixels()) return;
  RotatePage(FBitmap, Angle);
  if (Angle % 180 != 0) std::swap(FDpiX, FDpiY);
  Refresh();
}

void TImageView::setWordBox(const QRect& Box) {
  FWordBox = Box;
  viewport()->update();
}

void TImageView::showPageArea(const QRect& Box) {
  if (FImage.isNull() || Box.isEmpty()) return;
  const QRectF InContent = viewportRectOf(Box).translated(-ContentOrigin());
  ScrollToShow(*horizontalScrollBar(), InContent.left(), InContent.right(), FVisible.width());
  ScrollToShow(*verticalScrollBar(), InContent.top(), InContent.bottom(), FVisible.height());
}

QPointF TImageView::ViewScale() const {
  if (FImage.isNull()) return {};
  const QSizeF Content = ContentSize();
  return {Content.width() / FImage.width(), Content.height() / FImage.height()};
}

QRectF TImageView::viewportRectOf(const QRect& Box) const {
  const QPointF Scale = ViewScale();
  const QPointF Origin = ContentOrigin();
  return {Origin + QPointF(Box.x() * Scale.x(), Box.y() * Scale.y()),
          QSizeF(Box.width() * Scale.x(), Box.height() * Scale.y())};
}

std::optional<QPoint> TImageView::pagePointAt(QPointF Point) const {
  const QPointF Scale = ViewScale();
  if (Scale.isNull()) return std::nullopt;
  const QPointF InContent = Point - ContentOrigin();
  // floor, not truncation: a point half a pixel left of the page becomes -1 and is refused, where
  // a plain cast would give column 0.
  const QPoint Pixel(int(std::floor(InContent.x() / Scale.x())),
                     int(std::floor(InContent.y() / Scale.y())));
  if (!FImage.rect().contains(Pixel)) return std::nullopt;
  return Pixel;
}

void TImageView::SetMode(TZoomMode Mode) {
  FMode = Mode;
  Relayout();
}

double TImageView::PixelRatio() const {
  return std::max(1.0, viewport()->devicePixelRatioF());
}

QSizeF TImageView::PageSize() const {
  if (FImage.isNull()) return {};
  // A page of 1700 by 1100 pixels at 200 by 100 dpi counts as 1700 by 2200; with a resolution
  // unknown the pixels are taken as square.
  const double Rows = FDpiX > 0 && FDpiY > 0 ? double(FDpiX) / FDpiY : 1.0;
  return {double(FImage.width()), FImage.height() * Rows};
}

QSizeF TImageView::ContentSize() const {
  // FScale counts device pixels while widgets are laid out in logical ones: at a ratio of 2, 1000
  // page pixels at scale 1 take 500.
  return PageSize() * FScale / PixelRatio();
}

QPointF TImageView::ContentOrigin() const {
  const QSizeF Content = ContentSize();
  const QSize Port = FVisible;
  const double X = Content.width() < Port.width() ? (Port.width() - Content.width()) / 2
                                                  : -horizontalScrollBar()->value();
  const double Y = Content.height() < Port.height() ? (Port.height() - Content.height()) / 2
                                                    : -verticalScrollBar()->value();
  return {std::floor(X), std::floor(Y)};
}

// The scroll bars follow the scale; in a fitted mode the scale follows the
// room the viewport has, less a scroll bar where fit width needs one.
void TImageView::Relayout() {
  const double Ratio = PixelRatio();
  // The size without scroll bars, so that showing or hiding a bar, which resizes the viewport and
  // comes back here, yields the same layout again.
  const QSize Room = maximumViewportSize();
  const int Bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  QSizeF Port = QSizeF(Room) * Ratio;
  // In a room of 1000 by 800 with a bar of 16, a page of 2000 by 3000 fitted to width would be
  // 1500 high, so it is fitted to 984 instead.
  if (FMode == TZoomMode::FitWidth &&
      PageSize().height() * ScaleFor(FMode, FScale, PageSize(), Port) > Port.height())
    Port.setWidth(Port.width() - Bar * Ratio);
  FScale = ScaleFor(FMode, FScale, PageSize(), Port);
  const QSize Content = ContentSize().toSize();
  bool Across = Content.width() > Room.width(), Down = Content.height() > Room.height();
  // A bar on one axis takes room from the other, which may then need its own: content of 900 by
  // 590 in 800 by 600 leaves 584 rows above a bar of 16, so both appear.
  Down = Down || (Across && Content.height() > Room.height() - Bar);
  Across = Across || (Down && Content.width() > Room.width() - Bar);
  FVisible = QSize(Room.width() - (Down ? Bar : 0), Room.height() - (Across ? Bar : 0));
  horizontalScrollBar()->setRange(0, std::max(0, Content.width() - FVisible.width()));
  horizontalScrollBar()->setPageStep(FVisible.width());
  verticalScrollBar()->setRange(0, std::max(0, Content.height() - FVisible.height()));
  verticalScrollBar()->setPageStep(FVisible.height());
  viewport()->update();
  if (FScale == FAnnouncedScale) return;
  // Stored before the signal, so a slot that leads back to Relayout at the same scale causes no
  // second one.
  FAnnouncedScale = FScale;
  emit zoomChanged(FScale);
}

void TImageView::Render(const QRect& DeviceRect) {
  const QSizeF Page = PageSize();
  const double Across = FScale, Down = FScale * Page.height() / FImage.height();
  // A screen pixel that covers several of the quarter's is taken from it:
  // the same mean, from a sixteenth of the pixels.
  const bool FromQuarter = FQuarter.HasPixels() && std::max(Across, Down) * QuarterSide <= 1;
  const double Unit = FromQuarter ? QuarterSide : 1;
  const TPageArea Area{DeviceRect.x() / Across / Unit, DeviceRect.y() / Down / Unit,
                       DeviceRect.width() / Across / Unit, DeviceRect.height() / Down / Unit};
  TRasterBitmap Out;
  try {
    AreaResample(FromQuarter ? FQuarter : FBitmap, Area, DeviceRect.width(), DeviceRect.height(),
                 Out);
    FRendered = ImageOfRaster(Out);
  } catch (const ERasterError&) {
    FRendered = QImage();
  }
  FRendered.setDevicePixelRatio(PixelRatio());
  FRenderedRect = DeviceRect;
  FRenderedScale = FScale;
}

// Only the part of the page inside the viewport is resampled; the result is
// kept until the page, the scale or the part changes, so repaints are copies.
void TImageView::paintEvent(QPaintEvent*) {
  // Painted here rather than by the palette, which a style sheet above the view would override.
  QPainter Painter(viewport());
  Painter.fillRect(viewport()->rect(), Background);
  if (FImage.isNull()) return;
  const double Ratio = PixelRatio();
  const QPointF Origin = ContentOrigin();
  const QRectF Content(Origin, ContentSize());
  const QRectF Visible = Content.intersected(QRectF(QPointF(0, 0), QSizeF(FVisible)));
  if (Visible.isEmpty()) return;
  const QRectF InContent((Visible.topLeft() - Origin) * Ratio, Visible.size() * Ratio);
  // Rounded outwards to whole pixels, then cut to the page's rounded size so that no pixel beyond
  // its edge is asked for.
  const QRect Device =
      InContent.toAlignedRect().intersected(QRect(QPoint(0, 0), (ContentSize() * Ratio).toSize()));
  if (Device.isEmpty()) return;
  if (FRendered.isNull() || Device != FRenderedRect || FScale != FRenderedScale) Render(Device);
  if (!FRendered.isNull()) Painter.drawImage(Origin + QPointF(Device.topLeft()) / Ratio, FRendered);
  if (FWordBox.isEmpty()) return;
  const QRectF Word = viewportRectOf(FWordBox).adjusted(-2, -2, 2, 2);
  Painter.fillRect(Word, WordFill);
  Painter.setPen(QPen(WordOutline, 2));
  Painter.drawRect(Word);
}

void TImageView::resizeEvent(QResizeEvent*) {
  Relayout();
}

void TImageView::scrollContentsBy(int, int) {
  viewport()->update();
}

void TImageView::wheelEvent(QWheelEvent* Event) {
  if (!(Event->modifiers() & Qt::ControlModifier)) {
    QAbstractScrollArea::wheelEvent(Event);
    return;
  }
  const int Steps = Event->angleDelta().y();
  if (Steps == 0) return;
  setZoom(Steps > 0 ? ZoomStepAbove(FScale) : ZoomStepBelow(FScale), Event->position());
  Event->accept();
}

void TImageView::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return;
  FDragging = true;
  FDragFrom = Event->position().toPoint();
  FPressedAt = FDragFrom;
  viewport()->setCursor(Qt::ClosedHandCursor);
}

void TImageView::mouseMoveEvent(QMouseEvent* Event) {
  if (!FDragging) return;
  const QPoint At = Event->position().toPoint();
  const QPoint Moved = At - FDragFrom;
  FDragFrom = At;
  // Dragging right lowers the bar's value, which moves the page right along with the pointer.
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() - Moved.x());
  verticalScrollBar()->setValue(verticalScrollBar()->value() - Moved.y());
}

void TImageView::mouseReleaseEvent(QMouseEvent* Event) {
  if (!FDragging) return;
  FDragging = false;
  viewport()->setCursor(Qt::OpenHandCursor);
  const QPointF At = Event->position();
  if ((At.toPoint() - FPressedAt).manhattanLength() >= QApplication::startDragDistance()) return;
  if (const std::optional<QPoint> Pixel = pagePointAt(At)) emit pageClicked(*Pixel);
}

} // namespace vellora
