// The window's handlers driven through scripted dialogs, message boxes and
// desktop, on documents and engine folders made for each test.

#include "app/MainWindow.h"

#include "app/OcrRun.h"
#include "platform/FakeProcess.h"
#include "platform/FakeUi.h"
#include "tests/app/AppTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vellora {
namespace {

class MainWindowTest : public testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(Program / "ocr/tessdata/configs");
    WriteText(Program / "ocr/tesseract", "#!/bin/sh\n", true);
    WriteText(Program / "ocr/tessdata/eng.traineddata", "eng");
    WriteText(Program / "ocr/tessdata/deu.traineddata", "deu");
    WriteText(Program / "ocr/tessdata/.hidden", "dot");
    std::filesystem::create_directories(Temp.Path());
    WritePagesTiff(Program / "test.tif", 3);
    WritePagesTiff(Documents / "three.tif", 3);
  }

  std::unique_ptr<TForm1> Create() {
    return std::make_unique<TForm1>(TUi{Messages, Dialogs, Desktop}, Runner, Program.Path());
  }

  std::string Indicator(const TForm1& Form) { return Form.Label1->text().toStdString(); }
  int ShownWidth(const TForm1& Form) { return Form.ImageView1->Shown().width(); }

  TTempDir Program, Temp, Documents;
  TEnvScope TempVariable{"TEMP", Temp.Path().c_str()};
  TFakeMessageBoxes Messages;
  TFakeFileDialogs Dialogs;
  TFakeDesktop Desktop;
  TFakeProcessRunner Runner;
};

TEST_F(MainWindowTest, StartsOnTheFirstPageOfTheStartImage) {
  auto Form = Create();
  EXPECT_EQ(Indicator(*Form), "Page 1 of 3");
  EXPECT_EQ(Form->StatusText(), Program / "test.tif");
  EXPECT_EQ(Form->State.DocumentFile, Program / "test.tif");
  EXPECT_EQ(Form->State.OcrLanguage, "eng");
  EXPECT_EQ(Form->State.WorkFolder, Temp / "Orvik/OCR");
  EXPECT_EQ(ShownWidth(*Form), 160);
  EXPECT_TRUE(Messages.Shown.empty());
  EXPECT_EQ(Form->windowTitle(), "Orvik Vellora");
  EXPECT_EQ(Form->size(), QSize(795, 580));
  EXPECT_TRUE(Form->Label2->isHidden());
  EXPECT_EQ(Form->ComboBox1->count(), 6);
}

TEST_F(MainWindowTest, ProvisionsThePrivateWorkFolderWithoutDotEntries) {
  auto Form = Create();
  const std::string Work = Temp / "Orvik/OCR";
  for (const std::string& Folder : {Temp / "Orvik", Work, Work + "/tessdata"}) {
    struct stat Info;
    ASSERT_EQ(stat(Folder.c_str(), &Info), 0) << Folder;
    EXPECT_EQ(Info.st_mode & 0777, 0700u) << Folder;
  }
  EXPECT_EQ(ReadText(Work + "/tesseract"), "#!/bin/sh\n");
  EXPECT_EQ(access((Work + "/tesseract").c_str(), X_OK), 0);
  EXPECT_EQ(ReadText(Work + "/tessdata/eng.traineddata"), "eng");
  EXPECT_EQ(ReadText(Work + "/tessdata/deu.traineddata"), "deu");
  EXPECT_FALSE(Exists(Work + "/tessdata/.hidden"));
  EXPECT_FALSE(Exists(Work + "/tessdata/configs"));

  // A second start copies over the old copies and says nothing.
  WriteText(Program / "ocr/tessdata/eng.traineddata", "eng, newer");
  Form = Create();
  EXPECT_EQ(ReadText(Work + "/tessdata/eng.traineddata"), "eng, newer");
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(MainWindowTest, RefusesToCopyIntoAWorkFolderOthersCanChange) {
  std::filesystem::create_directories(Temp / "Orvik/OCR");
  chmod((Temp / "Orvik").c_str(), 0777);
  auto Form = Create();
  EXPECT_FALSE(Exists(Temp / "Orvik/OCR/tesseract"));
}

TEST_F(MainWindowTest, TempIsTrimmedAndFallsBackToTmpdir) {
  struct TCase {
    const char* Temp;
    std::string Expected;
  };
  TTempDir Fallback;
  const std::string Trailing = Temp.Path() + " ";
  const TCase Cases[] = {{nullptr, Fallback / "Orvik/OCR"},
                         {"   ", Fallback / "Orvik/OCR"},
                         {Trailing.c_str(), Temp / "Orvik/OCR"}};
  TEnvScope TmpDir("TMPDIR", Fallback.Path().c_str());
  for (const TCase& Case : Cases) {
    TEnvScope Variable("TEMP", Case.Temp);
    auto Form = Create();
    EXPECT_EQ(Form->State.WorkFolder, Case.Expected) << (Case.Temp ? Case.Temp : "(unset)");
    EXPECT_TRUE(Exists(Case.Expected + "/tesseract"));
  }
}

TEST_F(MainWindowTest, MissingStartImageShowsOneErrorThenAnEmptyWindow) {
  std::filesystem::remove(Program / "test.tif");
  auto Form = Create();
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Caption, "Vellora");
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Critical);
  EXPECT_NE(Messages.Shown[0].Text.find(Program / "test.tif"), std::string::npos);
  EXPECT_EQ(Indicator(*Form), "Page 1 of 1");
  EXPECT_EQ(Form->State.PageCount, 0);
  EXPECT_TRUE(Form->ImageView1->Shown().isNull());
  EXPECT_EQ(Form->State.WorkFolder, Temp / "Orvik/OCR");
}

TEST_F(MainWindowTest, PagesThroughAThreePageDocument) {
  std::filesystem::remove(Program / "test.tif");
  auto Form = Create();
  Dialogs.Answers.push_back(Documents / "three.tif");
  Form->SpeedButton4->click();
  EXPECT_EQ(Form->StatusText(), Documents / "three.tif");

  struct TStep {
    QToolButton* Button;
    const char* Indicator;
    int Width;
  };
  const TStep Steps[] = {{nullptr, "Page 1 of 3", 160},
                         {Form->SpeedButton1, "Page 2 of 3", 168},
                         {Form->SpeedButton1, "Page 3 of 3", 176},
                         {Form->SpeedButton1, "Page 3 of 3", 176},
                         {Form->SpeedButton2, "Page 2 of 3", 168},
                         {Form->SpeedButton2, "Page 1 of 3", 160},
                         {Form->SpeedButton2, "Page 1 of 3", 160}};
  for (const TStep& Step : Steps) {
    if (Step.Button) Step.Button->click();
    EXPECT_EQ(Indicator(*Form), Step.Indicator);
    EXPECT_EQ(ShownWidth(*Form), Step.Width) << Step.Indicator;
  }
}

TEST_F(MainWindowTest, CancelledOpenAndLowerCasePdfChangeNothing) {
  auto Form = Create();
  std::filesystem::copy_file(Documents / "three.tif", Documents / "book.pdf");
  Dialogs.Answers = {std::nullopt, Documents / "book.pdf"};
  Form->SpeedButton4->click();
  Form->OpenImage1->trigger();
  EXPECT_EQ(Dialogs.OpenSpecs.size(), 2u);
  EXPECT_EQ(Form->StatusText(), Program / "test.tif");
  EXPECT_EQ(Form->State.DocumentFile, Program / "test.tif");
  EXPECT_TRUE(Messages.Shown.empty());
}

// Files that open but hold no page a reader can decode.
void WriteUnreadable(const std::string& File) {
  const std::string Name = File.substr(File.rfind('/') + 1);
  if (Name == "first-ifd-at-zero.tif") WriteText(File, std::string("II*\0\0\0\0\0", 8));
  if (Name == "first-ifd-past-end.tif") WriteText(File, std::string("II*\0\xa0\x86\x01\0", 8));
  if (Name == "book.PDF") WriteText(File, "%PDF-1.4 not an image");
  if (Name == "width-zero.bmp") {
    // File header, then a 40-byte info header of width 0, height 1, 24 bits.
    std::string Bmp("BM\x46\0\0\0\0\0\0\0\x36\0\0\0"
                    "\x28\0\0\0\0\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0"
                    "\x10\0\0\0\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0",
                    54);
    WriteText(File, Bmp + std::string(16, '\0'));
  }
}

const char* const UnreadableNames[] = {"first-ifd-at-zero.tif", "first-ifd-past-end.tif",
                                       "width-zero.bmp", "book.PDF"};

TEST_F(MainWindowTest, AFileWithoutAReadablePageIsReportedAndThePreviousDocumentStays) {
  auto Form = Create();
  Dialogs.Answers.push_back(Documents / "three.tif");
  Form->SpeedButton4->click();
  Form->SpeedButton1->click();
  for (const char* Name : UnreadableNames) {
    const std::string File = Documents / Name;
    WriteUnreadable(File);
    Messages.Shown.clear();
    Dialogs.Answers.push_back(File);
    Form->SpeedButton4->click();

    ASSERT_EQ(Messages.Shown.size(), 1u) << Name;
    EXPECT_EQ(Messages.Shown[0].Text, "Cannot open \"" + File + "\": not a readable image");
    EXPECT_EQ(Messages.Shown[0].Caption, "Vellora");
    EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Critical);
    EXPECT_EQ(Form->StatusText(), Documents / "three.tif") << Name;
    EXPECT_EQ(Form->State.DocumentFile, Documents / "three.tif") << Name;
    EXPECT_EQ(Form->State.CurrentPage, 2) << Name;
    EXPECT_EQ(Form->State.PageCount, 3) << Name;
    EXPECT_EQ(Indicator(*Form), "Page 2 of 3") << Name;
    EXPECT_EQ(ShownWidth(*Form), 168) << Name;
  }
  // The document in place still pages on.
  Form->SpeedButton1->click();
  EXPECT_EQ(Indicator(*Form), "Page 3 of 3");
  EXPECT_EQ(ShownWidth(*Form), 176);
}

TEST_F(MainWindowTest, APageThatCannotBeReadIsReportedAndThePageOnScreenStays) {
  auto Form = Create();
  Dialogs.Answers.push_back(Documents / "three.tif");
  Form->SpeedButton4->click();
  Form->SpeedButton1->click();
  // Damaged on disk between two page turns.
  WriteUnreadable(Documents / "first-ifd-at-zero.tif");
  std::filesystem::copy_file(Documents / "first-ifd-at-zero.tif", Documents / "three.tif",
                             std::filesystem::copy_options::overwrite_existing);
  Form->SpeedButton1->click();

  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Text,
            "Cannot open page 3 of \"" + (Documents / "three.tif") + "\": not a readable image");
  EXPECT_EQ(Form->State.CurrentPage, 2);
  EXPECT_EQ(Indicator(*Form), "Page 2 of 3");
  EXPECT_EQ(ShownWidth(*Form), 168);
}

TEST_F(MainWindowTest, ShowsTheFirstPageOfAnLzwTiff) {
  auto Form = Create();
  WritePagesTiff(Documents / "lzw.tif", 2, 5);
  Dialogs.Answers.push_back(Documents / "lzw.tif");
  Form->SpeedButton4->click();
  EXPECT_TRUE(Messages.Shown.empty());
  EXPECT_EQ(Indicator(*Form), "Page 1 of 2");
  const QImage& Shown = Form->ImageView1->Shown();
  ASSERT_EQ(Shown.size(), QSize(160, 120));
  EXPECT_EQ(Shown.pixel(15, 15), qRgb(0, 0, 0));
  EXPECT_EQ(Shown.pixel(100, 100), qRgb(255, 255, 255));
}

TEST_F(MainWindowTest, ADocumentDeletedBetweenPageTurnsIsSwallowed) {
  auto Form = Create();
  Dialogs.Answers.push_back(Documents / "three.tif");
  Form->SpeedButton4->click();
  Form->SpeedButton1->click();
  std::filesystem::remove(Documents / "three.tif");
  Form->SpeedButton1->click();
  EXPECT_TRUE(Messages.Shown.empty());
  EXPECT_EQ(Indicator(*Form), "Page 2 of 3");
  EXPECT_EQ(Form->State.CurrentPage, 3);
  EXPECT_EQ(ShownWidth(*Form), 168);
}

TEST_F(MainWindowTest, OpeningAnUnreadableFileShowsTheErrorAndKeepsTheCount) {
  auto Form = Create();
  Dialogs.Answers.push_back(Documents / "gone.tif");
  Form->SpeedButton4->click();
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Critical);
  EXPECT_EQ(Form->StatusText(), Documents / "gone.tif");
  EXPECT_EQ(Form->State.CurrentPage, 1);
  EXPECT_EQ(Indicator(*Form), "Page 1 of 3");
}

TEST_F(MainWindowTest, SaveTextWritesCrLfLinesAndSkipsAnEmptyPane) {
  auto Form = Create();
  Form->SpeedButton10->click();
  EXPECT_TRUE(Dialogs.SaveSpecs.empty());

  Form->Memo1->setPlainText("first line\nsecond line");
  Dialogs.Answers.push_back(Documents / "Document.txt");
  Form->SaveText1->trigger();
  ASSERT_EQ(Dialogs.SaveSpecs.size(), 1u);
  EXPECT_EQ(Dialogs.SaveSpecs[0].Title, "Save OCR Text");
  EXPECT_EQ(Dialogs.SaveSpecs[0].FileName, "Document.txt");
  EXPECT_EQ(Dialogs.SaveSpecs[0].Filter, "Text Files|txt");
  EXPECT_EQ(ReadText(Documents / "Document.txt"), "first line\r\nsecond line");
  EXPECT_EQ(Form->State.CurrentFolder, Documents.Path());
}

TEST_F(MainWindowTest, SaveTextToAFolderThatCannotBeWrittenShowsTheError) {
  auto Form = Create();
  Form->Memo1->setPlainText("text");
  Dialogs.Answers.push_back(Documents / "missing/Document.txt");
  Form->SpeedButton10->click();
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::Critical);
  EXPECT_EQ(Form->Memo1->toPlainText(), "text");
}

TEST_F(MainWindowTest, WordExportWritesRtfInTheCurrentFolderAndOpensIt) {
  auto Form = Create();
  Form->SpeedButton8->click();
  EXPECT_TRUE(Desktop.Opened.empty());

  Form->State.CurrentFolder = Documents.Path();
  Form->Memo1->setPlainText(QString::fromUtf8("Grüße {x}\nzweite Zeile"));
  Form->SpeedButton8->click();
  ASSERT_EQ(Desktop.Opened.size(), 1u);
  EXPECT_EQ(Desktop.Opened[0], Documents / "Document.rtf");
  const std::string Rtf = ReadText(Documents / "Document.rtf");
  EXPECT_EQ(Rtf.rfind("{\\rtf1", 0), 0u);
  EXPECT_NE(Rtf.find("Arial;"), std::string::npos);
  EXPECT_NE(Rtf.find("Gr\\u252?\\u223?e \\{x\\}\\par\nzweite Zeile"), std::string::npos);
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(MainWindowTest, WordExportFailureIsSwallowed) {
  auto Form = Create();
  Form->State.CurrentFolder = Documents / "missing";
  Form->Memo1->setPlainText("text");
  Form->SpeedButton8->click();
  EXPECT_TRUE(Desktop.Opened.empty());
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(MainWindowTest, LanguageListSetsTheCode) {
  auto Form = Create();
  const char* Codes[] = {"eng", "fra", "ita", "nld", "spa", "deu"};
  for (int Index : {5, 1, 2, 3, 4, 0}) {
    Form->ComboBox1->setCurrentIndex(Index);
    EXPECT_EQ(Form->State.OcrLanguage, Codes[Index]);
  }
}

TEST_F(MainWindowTest, CommandsOfTheHelpAndOcrMenus) {
  auto Form = Create();
  Form->About2->trigger();
  ASSERT_EQ(Messages.Shown.size(), 1u);
  EXPECT_EQ(Messages.Shown[0].Text, std::string("Orvik Vellora v1  ") + VELLORA_VERSION);
  EXPECT_EQ(Messages.Shown[0].Caption, "Vellora");
  EXPECT_EQ(Messages.Shown[0].Icon, TMessageIcon::None);

  Form->SpeedButton11->click(); // no home page configured: nothing opens
  Form->OpenLanguageFolder1->trigger();
  EXPECT_EQ(Desktop.Opened, std::vector<std::string>{Program / "ocr/tessdata"});

  Form->Memo1->setPlainText("something");
  Form->ClearTextWindow1->trigger();
  EXPECT_TRUE(Form->Memo1->toPlainText().isEmpty());
}

} // namespace
} // namespace vellora
