#include "app/MainWindow.h"

#include "app/Provisioning.h"
#include "app/RtfWriter.h"
#include "platform/Files.h"
#include "platform/QtUi.h"
#include "platform/SystemInfo.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#ifndef VELLORA_VERSION
#define VELLORA_VERSION ""
#endif
#ifndef VELLORA_HOME_URL
#define VELLORA_HOME_URL ""
#endif

// The pictures live in this static library: register them before the first use.
static void InitIcons() {
  Q_INIT_RESOURCE(icons);
}

namespace vellora {

namespace {

constexpr int ToolButtonWidth = 62;
const QColor PaneBackground(242, 248, 253);

std::string WithCrLf(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size() + Text.size() / 32);
  for (char C : Text) {
    if (C == '\n') Out += '\r';
    Out += C;
  }
  return Out;
}

QFont ArialPixels(int Pixels) {
  QFont Font(QStringLiteral("Arial"));
  Font.setPixelSize(Pixels);
  return Font;
}

} // namespace

TForm1::TForm1(TUi Ui, IProcessRunner& Runner, std::string ProgramFolder, QWidget* Parent)
    : QMainWindow(Parent), FUi(Ui), FProgramFolder(std::move(ProgramFolder)) {
  InitIcons();
  setObjectName("Form1");
  setWindowTitle("Orvik Vellora");
  setWindowIcon(QIcon(":/icons/vellora.svg"));
  resize(795, 580);

  od1.Filter = "Supported Files|*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.jpg;*.jpeg;*.jpe;*.pcx;*.bmp;"
               "*.dib;*.rle;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.targa;*.vda;*.icb;*.vst;*.pix;"
               "*.pxm;*.ppm;*.pgm;*.pbm;*.wbmp;*.jp2;*.j2k;*.jpc;*.j2c";
  Save1.Title = "Save OCR Text";
  Save1.DefaultExtension = "txt";
  Save1.FileName = "Document.txt";
  Save1.Filter = "Text Files|txt";
  Save1.InitialFolder = "'My Documents'";
  Save1.OverwritePrompt = true;

  CreateActions();
  CreateMenus();
  CreateToolBar();
  CreateWorkArea();
  CreateStatusBar();
  ConnectHandlers();
  PlaceOnScreen();

  IO1.AttachView(ImageView1);
  FOcrHost = std::make_unique<TOcrBridge>(*Memo1, *Label2);
  FOcr = std::make_unique<TOcrRun>(IO1, Runner, FUi.Messages, *FOcrHost, ApplicationTitle());
  Guarded([this] { FormCreate(); });
}

TForm1::~TForm1() {
  IO1.AttachView(nullptr);
}

void TForm1::CreateActions() {
  const auto Action = [this](const char* Name, const QString& Text) {
    QAction* Item = new QAction(Text, this);
    Item->setObjectName(Name);
    return Item;
  };
  OpenImage1 = Action("OpenImage1", "Open Image");
  ScanNewDocument1 = Action("ScanNewDocument1", "Scan New Document");
  SaveText1 = Action("SaveText1", "Save Text");
  Exit1 = Action("Exit1", "Exit");
  StartOcrProcess1 = Action("StartOcrProcess1", "Start Ocr Process");
  ClearTextWindow1 = Action("ClearTextWindow1", "Clear Text Window");
  OpenLanguageFolder1 = Action("OpenLanguageFolder1", "Open Language Folder");
  About2 = Action("About2", "About");
}

void TForm1::CreateMenus() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName("MainMenu1");
  const auto Separator = [](QMenu* Menu, const char* Name) {
    Menu->addSeparator()->setObjectName(Name);
  };
  File1 = MainMenu1->addMenu("File");
  File1->setObjectName("File1");
  File1->addAction(OpenImage1);
  Separator(File1, "N1");
  File1->addAction(ScanNewDocument1);
  Separator(File1, "N2");
  File1->addAction(SaveText1);
  Separator(File1, "N3");
  File1->addAction(Exit1);
  OCR1 = MainMenu1->addMenu("OCR");
  OCR1->setObjectName("OCR1");
  OCR1->addAction(StartOcrProcess1);
  OCR1->addAction(ClearTextWindow1);
  Separator(OCR1, "N4");
  OCR1->addAction(OpenLanguageFolder1);
  Help1 = MainMenu1->addMenu("Help");
  Help1->setObjectName("Help1");
  Help1->addAction(About2);
}

QToolButton* TForm1::ToolButton(const char* Name, const QString& Caption, const QString& Hint,
                                const char* Icon) {
  QToolButton* Button = new QToolButton(Panel1);
  Button->setObjectName(Name);
  Button->setText(Caption);
  Button->setToolTip(Hint);
  Button->setIcon(QIcon(QString(":/icons/") + Icon + ".svg"));
  Button->setAutoRaise(true);
  Button->setFocusPolicy(Qt::NoFocus);
  if (Caption.isEmpty()) {
    Button->setIconSize(QSize(20, 20));
    Button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  } else {
    Button->setIconSize(QSize(32, 32));
    Button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    Button->setFixedWidth(ToolButtonWidth);
  }
  return Button;
}

void TForm1::CreateToolBar() {
  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFixedHeight(105);
  Panel1->setFrameShape(QFrame::StyledPanel);

  SpeedButton3 = ToolButton("SpeedButton3", "Scan", "Scan new document", "scan");
  SpeedButton4 = ToolButton("SpeedButton4", "Open", "Open document", "open");
  SpeedButton6 = ToolButton("SpeedButton6", "Start OCR", "Start OCR process", "ocr");
  SpeedButton10 = ToolButton("SpeedButton10", "Save Text", "Save OCR text", "save");
  SpeedButton8 =
      ToolButton("SpeedButton8", "Word", "Export text to your default word processor", "word");
  SpeedButton11 = ToolButton("SpeedButton11", "Vellora",
                             "Visit Vellora home page for latest news and updates", "home");
  SpeedButton2 = ToolButton("SpeedButton2", "", "", "previous");
  SpeedButton1 = ToolButton("SpeedButton1", "", "", "next");
  SpeedButton7 = ToolButton("SpeedButton7", "", "", "clear");
  SpeedButton7->setText("Clear Text");
  SpeedButton7->setIconSize(QSize(16, 16));
  SpeedButton7->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

  Label1 = new QLabel("Page 1 of 1", Panel1);
  Label1->setObjectName("Label1");
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setMinimumWidth(84);
  Label2 = new QLabel("Please Wait, Processing...", Panel1);
  Label2->setObjectName("Label2");
  QFont BusyFont = ArialPixels(16);
  BusyFont.setBold(true);
  Label2->setFont(BusyFont);
  Label2->setStyleSheet("color: red;");
  QSizePolicy KeepPlace = Label2->sizePolicy();
  KeepPlace.setRetainSizeWhenHidden(true);
  Label2->setSizePolicy(KeepPlace);
  Label2->hide();
  Label3 = new QLabel("OCR Language:", Panel1);
  Label3->setObjectName("Label3");
  ComboBox1 = new QComboBox(Panel1);
  ComboBox1->setObjectName("ComboBox1");
  ComboBox1->setEditable(false);
  ComboBox1->addItems({"eng - English", "fra - French", "ita - Italian", "nld - Dutch",
                       "spa - Spanish", "deu - German"});
  ComboBox1->setCurrentIndex(0);

  QHBoxLayout* Pages = new QHBoxLayout;
  Pages->setSpacing(2);
  Pages->addWidget(SpeedButton2);
  Pages->addWidget(Label1);
  Pages->addWidget(SpeedButton1);

  QHBoxLayout* Language = new QHBoxLayout;
  Language->addWidget(Label3);
  Language->addWidget(ComboBox1);
  QVBoxLayout* Right = new QVBoxLayout;
  Right->addWidget(Label2, 0, Qt::AlignRight);
  Right->addLayout(Language);
  Right->addWidget(SpeedButton7, 0, Qt::AlignRight);

  QHBoxLayout* Buttons = new QHBoxLayout;
  Buttons->setSpacing(2);
  for (QToolButton* Button :
       {SpeedButton3, SpeedButton4, SpeedButton6, SpeedButton10, SpeedButton8})
    Buttons->addWidget(Button);
  Buttons->addSpacing(10);
  Buttons->addLayout(Pages);
  Buttons->addStretch(1);
  Buttons->addLayout(Right);
  Buttons->addSpacing(6);
  Buttons->addWidget(SpeedButton11);

  // The decorative strip along the tool bar's bottom edge.
  Image1 = new QFrame(Panel1);
  Image1->setObjectName("Image1");
  Image1->setFixedHeight(5);
  Image1->setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #000080, "
                        "stop:0.6 #3a6fc4, stop:1 #f2f8fd);");

  QVBoxLayout* Column = new QVBoxLayout(Panel1);
  Column->setContentsMargins(6, 4, 6, 0);
  Column->setSpacing(3);
  Column->addLayout(Buttons, 1);
  Column->addWidget(Image1);
}

void TForm1::CreateWorkArea() {
  ImageView1 = new TImageView;
  ImageView1->setObjectName("ImageView1");
  Memo1 = new QPlainTextEdit;
  Memo1->setObjectName("Memo1");
  Memo1->setFont(ArialPixels(13));
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette Colors = Memo1->palette();
  Colors.setColor(QPalette::Base, PaneBackground);
  Memo1->setPalette(Colors);

  Splitter1 = new QSplitter(Qt::Horizontal);
  Splitter1->setObjectName("Splitter1");
  Splitter1->setHandleWidth(5);
  Splitter1->setStyleSheet("QSplitter::handle { border-left: 1px solid palette(light); "
                           "border-right: 1px solid palette(dark); }");
  Splitter1->addWidget(ImageView1);
  Splitter1->addWidget(Memo1);
  Splitter1->setStretchFactor(1, 1);
  Splitter1->setSizes({317, 795 - 317});

  QWidget* Client = new QWidget(this);
  QVBoxLayout* Column = new QVBoxLayout(Client);
  Column->setContentsMargins(0, 0, 0, 0);
  Column->setSpacing(0);
  Column->addWidget(Panel1);
  Column->addWidget(Splitter1, 1);
  setCentralWidget(Client);
}

void TForm1::CreateStatusBar() {
  StatusBar1 = statusBar();
  StatusBar1->setObjectName("StatusBar1");
  // A permanent panel: menu hints would wipe a temporary status message.
  FStatusPanel = new QLabel;
  FStatusPanel->setObjectName("StatusPanel");
  StatusBar1->addWidget(FStatusPanel, 1);
}

void TForm1::ConnectHandlers() {
  connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);
  connect(SpeedButton2, &QToolButton::clicked, this, &TForm1::SpeedButton2Click);
  connect(SpeedButton3, &QToolButton::clicked, this, &TForm1::SpeedButton3Click);
  connect(SpeedButton4, &QToolButton::clicked, this, &TForm1::SpeedButton4Click);
  connect(SpeedButton6, &QToolButton::clicked, this, &TForm1::SpeedButton6Click);
  connect(SpeedButton7, &QToolButton::clicked, this, &TForm1::SpeedButton7Click);
  connect(SpeedButton8, &QToolButton::clicked, this, &TForm1::SpeedButton8Click);
  connect(SpeedButton10, &QToolButton::clicked, this, &TForm1::SpeedButton10Click);
  connect(SpeedButton11, &QToolButton::clicked, this, &TForm1::SpeedButton11Click);
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TForm1::ComboBox1Change);
  connect(OpenImage1, &QAction::triggered, this, &TForm1::OpenImage1Click);
  connect(ScanNewDocument1, &QAction::triggered, this, &TForm1::ScanNewDocument1Click);
  connect(SaveText1, &QAction::triggered, this, &TForm1::SaveText1Click);
  connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
  connect(StartOcrProcess1, &QAction::triggered, this, &TForm1::StartOcrProcess1Click);
  connect(ClearTextWindow1, &QAction::triggered, this, &TForm1::ClearTextWindow1Click);
  connect(OpenLanguageFolder1, &QAction::triggered, this, &TForm1::OpenLanguageFolder1Click);
  connect(About2, &QAction::triggered, this, &TForm1::About2Click);
}

void TForm1::PlaceOnScreen() {
  if (const QScreen* Screen = QGuiApplication::primaryScreen()) {
    QRect Frame = frameGeometry();
    Frame.moveCenter(Screen->availableGeometry().center());
    move(Frame.topLeft());
  }
}

void TForm1::Guarded(const std::function<void()>& Handler) {
  RunHandler(FUi.Messages, Handler);
}

void TForm1::ShowPageIndicator() {
  Label1->setText(QString("Page %1 of %2").arg(State.CurrentPage).arg(State.PageCount));
}

void TForm1::SetStatusText(const std::string& Text) {
  FStatusPanel->setText(QString::fromStdString(Text));
}

std::string TForm1::StatusText() const {
  return FStatusPanel->text().toStdString();
}

std::string TForm1::PaneText() const {
  return Memo1->toPlainText().toStdString();
}

void TForm1::FormCreate() {
  State.OcrLanguage = "eng";
  State.CurrentFolder = CurrentFolder();
  State.EngineFolder = EngineFolderOf(FProgramFolder);
  State.WorkFolder = ProvisionWorkFolder(State.EngineFolder, TempFolder());
  State.CurrentPage = 1;
  OpenDocument(FProgramFolder + "/test.tif");
}

void TForm1::OpenDocument(const std::string& File) {
  const std::string PreviousStatus = StatusText();
  const TShellState Previous = State;
  const int PreviousIndex = IO1.Params.TiffImageIndex;
  // Set before the file is read: one that cannot be opened at all raises
  // with the new name already shown, as it always did.
  SetStatusText(File);
  State.DocumentFile = File;
  State.CurrentPage = 1;
  IO1.Params.TiffImageIndex = 0;
  const std::optional<int> Count = ReadPage(File, 0, TPageRead::ThenByExtension);
  if (!Count) {
    SetStatusText(PreviousStatus);
    State = Previous;
    IO1.Params.TiffImageIndex = PreviousIndex;
    ShowUnreadable("Cannot open \"" + File + "\": not a readable image");
    return;
  }
  State.PageCount = std::max(*Count, 1);
  ShowPageIndicator();
}

std::optional<int> TForm1::ReadPage(const std::string& File, int Index, TPageRead Read) {
  TImageIO Reader;
  Reader.SetMonoConversion(IO1.MonoConversion());
  Reader.Params.TiffImageIndex = Index;
  const int Count = Reader.LoadTiffPage(File);
  // The page count comes from the TIFF reader; what is shown, from the
  // reader the extension selects.
  if (Read == TPageRead::ThenByExtension) Reader.LoadFile(File);
  if (Reader.Aborting || !Reader.Bitmap()->HasPixels()) return std::nullopt;
  ShowPage(Reader);
  return Count;
}

void TForm1::ShowPage(const TImageIO& Reader) {
  ImageView1->Bitmap()->Assign(*Reader.Bitmap());
  ImageView1->SetResolution(Reader.Params.DpiX(), Reader.Params.DpiY());
  IO1.Params = Reader.Params;
  ImageView1->Refresh();
}

void TForm1::ShowUnreadable(const std::string& Text) {
  FUi.Messages.Show(Text, ApplicationTitle(), TMessageIcon::Critical);
}

void TForm1::TurnToPage(int Page) {
  const int PreviousPage = State.CurrentPage;
  // Only a page that stops its reader is reported; a document that went away
  // meanwhile is swallowed, the page number already changed.
  try {
    State.CurrentPage = Page;
    IO1.Params.TiffImageIndex = Page - 1;
    const std::optional<int> Count = ReadPage(State.DocumentFile, Page - 1, TPageRead::TiffOnly);
    if (!Count) {
      State.CurrentPage = PreviousPage;
      IO1.Params.TiffImageIndex = PreviousPage - 1;
      ShowUnreadable("Cannot open page " + std::to_string(Page) + " of \"" + State.DocumentFile +
                     "\": not a readable image");
      return;
    }
    State.PageCount = *Count;
    ShowPageIndicator();
  } catch (const std::exception&) {
  }
}

void TForm1::SpeedButton4Click() {
  Guarded([this] {
    const std::optional<std::string> Name = FUi.Dialogs.Open(od1);
    if (!Name) return;
    State.CurrentFolder = FolderOf(*Name);
    // Only the lower-case ending is caught, as it always was.
    if (Name->size() >= 3 && Name->compare(Name->size() - 3, 3, "pdf") == 0) return;
    OpenDocument(*Name);
  });
}

void TForm1::SpeedButton1Click() {
  if (State.CurrentPage == State.PageCount) return;
  TurnToPage(State.CurrentPage + 1);
}

void TForm1::SpeedButton2Click() {
  if (State.CurrentPage == 1) return;
  TurnToPage(State.CurrentPage - 1);
}

void TForm1::SpeedButton3Click() {
  Guarded([this] {
    if (FScanCommand) FScanCommand();
  });
}

void TForm1::SpeedButton6Click() {
  Guarded([this] { FOcr->Run(State); });
}

void TForm1::SpeedButton7Click() {
  Guarded([this] { Memo1->clear(); });
}

void TForm1::SpeedButton8Click() {
  const std::string Text = PaneText();
  if (Text.empty()) return;
  try {
    const std::string Path = State.CurrentFolder + "/Document.rtf";
    WriteWholeFile(Path, RtfDocument(Text, "Arial", 13), TLinkRule::NoFollow);
    FUi.Desktop.Open(Path);
  } catch (const std::exception&) {
  }
}

void TForm1::SpeedButton10Click() {
  Guarded([this] {
    const std::string Text = PaneText();
    if (Text.empty()) return;
    const std::optional<std::string> Name = FUi.Dialogs.Save(Save1);
    if (!Name) return;
    State.CurrentFolder = FolderOf(*Name);
    WriteWholeFile(*Name, WithCrLf(Text), TLinkRule::Follow);
  });
}

void TForm1::SpeedButton11Click() {
  Guarded([this] {
    const std::string HomePage = VELLORA_HOME_URL;
    if (!HomePage.empty()) FUi.Desktop.Open(HomePage);
  });
}

void TForm1::ComboBox1Change() {
  Guarded([this] { State.OcrLanguage = ComboBox1->currentText().left(3).toStdString(); });
}

void TForm1::OpenImage1Click() {
  SpeedButton4->click();
}
void TForm1::ScanNewDocument1Click() {
  SpeedButton3->click();
}
void TForm1::SaveText1Click() {
  SpeedButton10->click();
}
void TForm1::StartOcrProcess1Click() {
  SpeedButton6->click();
}
void TForm1::ClearTextWindow1Click() {
  SpeedButton7->click();
}
void TForm1::Exit1Click() {
  close();
}

void TForm1::OpenLanguageFolder1Click() {
  Guarded([this] { FUi.Desktop.Open(State.EngineFolder + "/tessdata"); });
}

void TForm1::About2Click() {
  Guarded([this] {
    FUi.Messages.Show(std::string("Orvik Vellora v1  ") + VELLORA_VERSION, ApplicationTitle(),
                      TMessageIcon::None);
  });
}

} // namespace vellora
