// Start OCR through the window with a scripted engine: what the engine is
// given, what the pane shows while it runs, and every way a run can fail.

#include "app/OcrRun.h"

#include "app/MainWindow.h"
#include "platform/FakeProcess.h"
#include "platform/FakeUi.h"
#include "tests/app/AppTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vellora {
namespace {

class OcrRunTest : public testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(Program / "ocr/tessdata");
    WriteText(Program / "ocr/tesseract", "#!/bin/sh\n", true);
    WritePagesTiff(Program / "test.tif", 3);
    Form = std::make_unique<TForm1>(TUi{Messages, Dialogs, Desktop}, Runner, Program.Path());
    Work = Form->State.WorkFolder;
  }

  // The engine writes Text as its output.
  void EngineWrites(const std::string& Text) {
    Runner.Child = [this, Text](const TProcessSpec&) {
      WriteText(Work + "/output.txt", Text);
      return TProcessResult{TProcessOutcome::Ended, 0};
    };
  }

  std::string Pane() { return Form->Memo1->toPlainText().toStdString(); }
  std::vector<std::string> MessageTexts() {
    std::vector<std::string> Texts;
    for (const TShownMessage& M : Messages.Shown) Texts.push_back(M.Text);
    return Texts;
  }

  TTempDir Program, Temp;
  TEnvScope TempVariable{"TEMP", Temp.Path().c_str()};
  TFakeMessageBoxes Messages;
  TFakeFileDialogs Dialogs;
  TFakeDesktop Desktop;
  TFakeProcessRunner Runner;
  std::unique_ptr<TForm1> Form;
  std::string Work;
};

TEST_F(OcrRunTest, StartsTheEngineFromTheWorkFolderWithTheChosenLanguage) {
  TEnvScope Threads("OMP_THREAD_LIMIT", nullptr);
  Form->ComboBox1->setCurrentIndex(5);
  std::string Bmp;
  Runner.Child = [&](const TProcessSpec&) {
    Bmp = ReadText(Work + "/input.bmp");
    return TProcessResult{TProcessOutcome::Ended, 0};
  };
  Form->SpeedButton6->click();

  ASSERT_EQ(Runner.Requests.size(), 1u);
  const TProcessSpec& Spec = Runner.Requests[0];
  EXPECT_EQ(Spec.Program, Work + "/tesseract");
  EXPECT_EQ(Spec.Arguments, (std::vector<std::string>{"input.bmp", "output", "-l", "deu"}));
  EXPECT_EQ(Spec.CurrentFolder, Work);
  EXPECT_EQ(Runner.Timeouts[0], 100000);
  const auto Has = [&](const std::string& Entry) {
    return std::find(Spec.Environment.begin(), Spec.Environment.end(), Entry) !=
           Spec.Environment.end();
  };
  EXPECT_TRUE(Has("TESSDATA_PREFIX=" + Work + "/tessdata"));
  EXPECT_TRUE(Has("OMP_THREAD_LIMIT=1"));
  // The page on screen, as a 1-bit BMP: "BM", 1 bit per pixel at offset 28.
  ASSERT_GT(Bmp.size(), 62u);
  EXPECT_EQ(Bmp.substr(0, 2), "BM");
  EXPECT_EQ(Bmp[28], 1);
  EXPECT_EQ(Form->State.CurrentFolder, Work);
}

TEST_F(OcrRunTest, TheUsersThreadLimitIsKept) {
  TEnvScope Threads("OMP_THREAD_LIMIT", "2");
  Form->SpeedButton6->click();
  const auto& Environment = Runner.Requests.at(0).Environment;
  EXPECT_EQ(std::count(Environment.begin(), Environment.end(), "OMP_THREAD_LIMIT=2"), 1);
  EXPECT_EQ(std::count(Environment.begin(), Environment.end(), "OMP_THREAD_LIMIT=1"), 0);
}

TEST_F(OcrRunTest, WhileTheEngineRunsThePaneShowsOnlyTheLanguage) {
  Form->Memo1->setPlainText("earlier text");
  std::string PaneDuringRun;
  bool BusyDuringRun = false;
  Runner.Child = [&](const TProcessSpec&) {
    PaneDuringRun = Pane();
    BusyDuringRun = !Form->Label2->isHidden();
    WriteText(Work + "/output.txt", "new text\n");
    return TProcessResult{TProcessOutcome::Ended, 0};
  };
  Form->StartOcrProcess1->trigger();
  EXPECT_EQ(PaneDuringRun, "Processing, language = eng");
  EXPECT_TRUE(BusyDuringRun);
  EXPECT_TRUE(Form->Label2->isHidden());
  EXPECT_EQ(Pane(), "earlier textnew text\n");
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(OcrRunTest, TwoRunsAppendWithNothingBetween) {
  EngineWrites("first result");
  Form->SpeedButton6->click();
  EngineWrites("second result\n");
  Form->SpeedButton6->click();
  EXPECT_EQ(Pane(), "first resultsecond result\n");
}

TEST_F(OcrRunTest, ClearTextThenRunHoldsOnlyTheNewResult) {
  Form->Memo1->setPlainText("old");
  Form->SpeedButton7->click();
  EngineWrites("new");
  Form->SpeedButton6->click();
  EXPECT_EQ(Pane(), "new");
}

TEST_F(OcrRunTest, AStaleOutputIsNeverShown) {
  WriteText(Work + "/output.txt", "stale text from an earlier run");
  Form->Memo1->setPlainText("before");
  Form->SpeedButton6->click();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{NoOutputText});
  EXPECT_EQ(Messages.Shown[0].Caption, "Vellora");
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::None);
  EXPECT_EQ(Pane(), "before");
  EXPECT_TRUE(Form->Label2->isHidden());
}

TEST_F(OcrRunTest, AnEngineThatCannotStartGivesBothMessages) {
  Form->Memo1->setPlainText("before");
  Runner.Child = [](const TProcessSpec&) {
    return TProcessResult{TProcessOutcome::NotStarted, ENOENT};
  };
  Form->SpeedButton6->click();
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{OcrErrorText, NoOutputText}));
  EXPECT_EQ(Messages.Shown[0].Caption, "Error");
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Warning);
  EXPECT_EQ(Pane(), "before");
  EXPECT_EQ(Runner.Requests.size(), 1u); // ENOENT is no reason to try the program folder
}

TEST_F(OcrRunTest, AWorkFolderOthersCanWriteIsRefused) {
  chmod(Work.c_str(), 0777);
  Form->SpeedButton6->click();
  EXPECT_TRUE(Runner.Requests.empty());
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{OcrErrorText, NoOutputText}));
}

TEST_F(OcrRunTest, AnInputThatCannotBeCreatedStopsTheRun) {
  Form->Memo1->setPlainText("kept");
  std::filesystem::remove_all(Work);
  Form->SpeedButton6->click();
  EXPECT_TRUE(Runner.Requests.empty());
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Critical);
  EXPECT_NE(Messages.Shown[0].Text.find("input.bmp"), std::string::npos);
  EXPECT_EQ(Pane(), "kept");
  EXPECT_TRUE(Form->Label2->isHidden());
}

TEST_F(OcrRunTest, ALinkPlantedAtTheInputNameIsNotFollowed) {
  WriteText(Temp / "victim", "precious");
  std::filesystem::create_symlink(Temp / "victim", Work + "/input.bmp");
  EngineWrites("text");
  Form->SpeedButton6->click();
  EXPECT_EQ(ReadText(Temp / "victim"), "precious");
}

TEST_F(OcrRunTest, WordExportAfterARunWritesIntoTheWorkFolder) {
  EngineWrites("recognised");
  Form->SpeedButton6->click();
  Form->SpeedButton8->click();
  EXPECT_EQ(Desktop.Opened, std::vector<std::string>{Work + "/Document.rtf"});
  EXPECT_NE(ReadText(Work + "/Document.rtf").find("recognised"), std::string::npos);
}

} // namespace
} // namespace vellora
