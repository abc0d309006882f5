// The scan dialog and the window's Scan command through the real source
// manager library, with SANE's test backend as the scanner.

#include "app/MainWindow.h"
#include "imageio/ImageIO.h"
#include "scan/FormScan.h"
#include "tests/app/WindowTestFixture.h"
#include "tests/ocr/OcrTestSupport.h"
#include "tests/scan/dsm/SaneTestBackend.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace vellora {
namespace {

// A scanner that never answers must not hang the suite.
constexpr int ScanTimeoutMs = 60 * 1000;

class FormScanSaneTest : public TWindowTest {
protected:
  static void SetUpTestSuite() {
    // SANE comes in only with the source manager library, later; loaded now,
    // its test backend can be kept mapped, so that the backend's own leaks
    // are named and suppressed.
    dlopen("libsane.so.1", RTLD_NOW | RTLD_GLOBAL);
    dsm::InstallSaneTestBackend();
  }
  void SetUp() override { WriteProgramFolder(); }

  // The dialog shown modally by the window, with Scan pressed once it runs.
  void ScanThroughTheWindow(MainWindow& Window, TFormScan& Form) {
    Window.setScanCommand(
        [&] {
          QTimer::singleShot(0, &Form, [&] { Form.scanButton->click(); });
          QTimer::singleShot(ScanTimeoutMs, &Form, [&] { Form.close(); });
          Form.exec();
        },
        Form.ScannedDocument());
    Window.scanAction->trigger();
  }
};

TEST_F(FormScanSaneTest, ScansAReadableGroup4PageAtEitherResolutionIntoTheWindow) {
  MainWindow Window(TUi{Messages, Dialogs, Desktop}, Runner, Program.Path());
  TFormScan Form(&Messages, {VELLORA_DSM_DIR});
  EXPECT_FALSE(Form.scannerName->text().isEmpty());
  for (const int Dpi : {200, 300}) {
    (Dpi == 200 ? Form.resolution200Button : Form.resolution300Button)->setChecked(true);
    ScanThroughTheWindow(Window, Form);
    ASSERT_TRUE(Messages.Shown.empty()) << Messages.Shown[0].Text;
    EXPECT_EQ(Window.pageIndicator->text().toStdString(), "Page 1 of 1") << Dpi;
    EXPECT_EQ(Window.State.DocumentFile, Form.ScannedDocument()) << Dpi;
    EXPECT_EQ(Window.statusText(), Form.ScannedDocument()) << Dpi;
    TImageIO Reader;
    EXPECT_EQ(Reader.LoadTiffPage(Form.ScannedDocument()), 1) << Dpi;
    EXPECT_FALSE(Reader.Aborting) << Reader.FailureReason();
    EXPECT_EQ(Reader.Params.DpiX(), Dpi);
    EXPECT_EQ(Reader.Params.DpiY(), Dpi);
    EXPECT_EQ(Reader.Params.BitsPerSample, 1);
    EXPECT_EQ(Reader.Params.TiffCompression, 4);
    // 80 mm across at the chosen resolution.
    EXPECT_NEAR(Reader.Bitmap()->Width(), 80 / 25.4 * Dpi, 2) << Dpi;
    EXPECT_EQ(Window.pageView->Shown().width(), Reader.Bitmap()->Width()) << Dpi;
  }
}

} // namespace
} // namespace vellora
