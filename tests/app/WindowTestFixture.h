#pragma once
// What the window's tests stand on: a program folder and a TEMP of their own,
// and scripted stand-ins for the desktop and for the processes it starts.

#include "tests/ocr/OcrTestSupport.h"
#include "tests/support/FakeProcess.h"
#include "tests/support/FakeUi.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace vellora {

class TWindowTest : public testing::Test {
protected:
  // An engine folder whose engine prints nothing, with English language
  // data, and a start image of StartPages pages.
  void WriteProgramFolder(int StartPages = 3) {
    std::filesystem::create_directories(Program / "ocr/tessdata");
    WriteText(Program / "ocr/tesseract", "#!/bin/sh\n", true);
    WriteText(Program / "ocr/tessdata/eng.traineddata", "eng");
    WritePagesTiff(Program / "test.tif", StartPages);
  }

  TTempDir Program, Temp;
  TEnvScope TempVariable{"TEMP", Temp.Path().c_str()};
  TFakeMessageBoxes Messages;
  TFakeFileDialogs Dialogs;
  TFakeDesktop Desktop;
  TFakeProcessRunner Runner;
};

} // namespace vellora
