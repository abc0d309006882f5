// The page view on buffers whose rows cannot all be read back.

#include "app/ImageView.h"

#include "tests/raster/FileFault.h"

#include <cstring>
#include <gtest/gtest.h>

namespace vellora {
namespace {

// Paints a bitmap kept in a temporary file, first while its file can only be written and then
// after the repair, so the same page shows as background and then as white.
TEST(ImageView, AFileBackedPageWhoseRowsCannotBeReadShowsTheBackground) {
  TImageView View;
  View.resize(40, 30);
  TRasterBitmap& Page = *View.Bitmap();
  // One byte as the threshold forces the small page out of memory into a file.
  Page.SetMemoryThreshold(1);
  Page.Allocate(16, 8, pf24bgr);
  ASSERT_EQ(Page.Location(), slTempFile);
  for (int Y = 0; Y < Page.Height(); ++Y)
    std::memset(Page.Scanline(Y), 0xFF, size_t(Page.RowLen()));

  TFileFault Fault(Page, "/dev/null", O_WRONLY);
  View.Refresh();
  EXPECT_TRUE(View.Shown().isNull());
  const QImage Painted = View.grab().toImage();
  // The middle of the 40 x 30 view.
  EXPECT_EQ(Painted.pixel(20, 15), qRgb(0, 0, 128));

  Fault.Repair();
  View.Refresh();
  ASSERT_EQ(View.Shown().size(), QSize(16, 8));
  EXPECT_EQ(View.grab().toImage().pixel(20, 15), qRgb(255, 255, 255));
}

} // namespace
} // namespace vellora
