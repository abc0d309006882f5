#include "scan/FormScan.h"

#include "imageio/FormatTable.h"
#include "imageio/Stream.h"
#include "platform/FileError.h"
#include "platform/Files.h"
#include "platform/QtUi.h"
#include "platform/SystemInfo.h"
#include "scan/PageStrip.h"
#include "scan/ScanSettings.h"
#include "scan/TwainBitmap.h"
#include "scan/TwainSource.h"

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <stdexcept>

namespace vellora {

namespace {

constexpr int ClientWidth = 300;
constexpr int ClientHeight = 142;

QFont DialogFont() {
  // Not installed here: Qt falls back to its nearest sans-serif face.
  QFont Font(QStringLiteral("MS Sans Serif"));
  Font.setPointSize(8);
  Font.setStyleHint(QFont::SansSerif);
  return Font;
}

QLabel* Label(QWidget* Parent, const char* Name, const QString& Text, QPoint At) {
  QLabel* Item = new QLabel(Text, Parent);
  Item->setObjectName(Name);
  Item->move(At);
  Item->adjustSize();
  return Item;
}

} // namespace

TFormScan::TFormScan(IMessageBoxes* Messages, std::vector<std::string> LibraryFolders,
                     QWidget* Parent)
    : QDialog(Parent), Twain1(LibraryFolders),
      FOwnMessages(Messages ? nullptr : std::make_unique<TQtMessageBoxes>(this)),
      FMessages(Messages ? *Messages : *FOwnMessages), FTwainParams(std::move(LibraryFolders)) {
  setObjectName("FormScan");
  setWindowTitle("Twain Scanning");
  setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(ClientWidth, ClientHeight);
  setFont(DialogFont());
  createControls();
  createHiddenControls();
  setTabOrder();
  IO1.AttachView(&PageList1->Pages());
  IO1.MonoConversion = mcThreshold;
  UseApplicationIdentity(Twain1);
  Twain1.OnTwainAcquire = [this](TTwainManager&, int, TTwainBitmap& Image, bool& Cancel) {
    // The handler's errors are shown, never thrown, so the flag always drops.
    FAcquiring = true;
    guarded([&] { Twain1TwainAcquire(Image, Cancel); });
    FAcquiring = false;
  };
  Twain1.OnAcquireError = [this](TTwainManager&, int, int Code, int Condition) {
    showMessage("The scan failed: " + TransferFailure(Code, Condition));
  };
  FormCreate();
}

TFormScan::~TFormScan() {
  IO1.AttachView(nullptr);
}

QPushButton* TFormScan::button(const char* Name, const QString& Caption, QRect Place) {
  QPushButton* Item = new QPushButton(Caption, this);
  Item->setObjectName(Name);
  Item->setGeometry(Place);
  Item->setAutoDefault(false);
  return Item;
}

// White bold text on a panel with a white pen would vanish on a white panel:
// the caption gets a navy backing of its own, so that it reads as a title bar
// and the black texts below it stay on white.
void TFormScan::createControls() {
  Shape1 = new QFrame(this);
  Shape1->setObjectName("Shape1");
  Shape1->setGeometry(-16, -16, 521, 177);
  Shape1->setStyleSheet("QFrame#Shape1 { background: white; border: 1px solid white; }");
  Label1 = Label(this, "Label1", "Selected Scanner", {8, 8});
  QFont Title(QStringLiteral("Arial"));
  Title.setPointSize(10);
  Title.setBold(true);
  Label1->setFont(Title);
  Label1->setStyleSheet("color: white; background: #000080; padding: 0 2px;");
  Label1->adjustSize();
  Label2 = Label(this, "Label2", "None", {8, 24});
  Label2->setMinimumWidth(ClientWidth - 16);
  rad1 = new QRadioButton("200 DPI", this);
  rad1->setObjectName("rad1");
  rad1->move(8, 48);
  rad1->setChecked(true);
  RadioButton2 = new QRadioButton("300 DPI", this);
  RadioButton2->setObjectName("RadioButton2");
  RadioButton2->move(8, 68);
  Button1 = button("Button1", "Select Scanner", {192, 64, 95, 25});
  Button2 = button("Button2", "Scan", {192, 100, 95, 29});
  Button5 = button("Button5", "Cancel", {12, 100, 83, 29});
  connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { guarded([this] { Button2Click(); }); });
  connect(Button5, &QPushButton::clicked, this, [this] { guarded([this] { Button5Click(); }); });
}

// Outside the client area: never seen, but the handlers keep using them.
void TFormScan::createHiddenControls() {
  Label3 = Label(this, "Label3", "0 Page Document", {4, 168});
  QFont Bold = font();
  Bold.setBold(true);
  Label3->setFont(Bold);
  Label4 =
      Label(this, "Label4", "Hint:  Press Scan again to add pages to this document", {56, 356});
  Label4->setStyleSheet("color: red;");
  Label4->hide();
  PageList1 = new TPageStrip(this);
  PageList1->setObjectName("PageList1");
  PageList1->setGeometry(4, 188, 349, 154);
  Button3 = button("Button3", "Clear Document", {96, 352, 95, 25});
  Button4 = button("Button4", "Save", {276, 352, 77, 25});
  connect(Button3, &QPushButton::clicked, this, [this] { guarded([this] { Button3Click(); }); });
  connect(Button4, &QPushButton::clicked, this, [this] { guarded([this] { Button4Click(); }); });
  CheckBox1 = new QCheckBox("Use Document Feeder", this);
  CheckBox1->setObjectName("CheckBox1");
  CheckBox1->move(364, 268);
}

void TFormScan::setTabOrder() {
  QWidget* const Order[] = {PageList1, Button3, Button4, Button5,     CheckBox1,
                            Button1,   Button2, rad1,    RadioButton2};
  for (size_t I = 1; I < std::size(Order); ++I) QWidget::setTabOrder(Order[I - 1], Order[I]);
}

void TFormScan::guarded(const std::function<void()>& Handler) {
  RunHandler(FMessages, Handler);
}

void TFormScan::showMessage(const std::string& Text) {
  FMessages.Show(Text, ApplicationTitle(), TMessageIcon::None);
}

void TFormScan::placeOnScreen() {
  if (const QScreen* Screen = QGuiApplication::primaryScreen()) {
    QRect Frame = frameGeometry();
    Frame.moveCenter(Screen->availableGeometry().center());
    move(Frame.topLeft());
  }
}

void TFormScan::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  placeOnScreen();
  guarded([this] { FormActivate(); });
}

void TFormScan::changeEvent(QEvent* Event) {
  QDialog::changeEvent(Event);
  if (Event->type() == QEvent::ActivationChange && isVisible() && isActiveWindow())
    guarded([this] { FormActivate(); });
}

void TFormScan::FormCreate() {
  const std::string Temp = ScanTempFolder();
  FScanFolder = OwnFolderInTemp(Temp, "Scan");
  if (FScanFolder.empty()) FScanFolder = Temp + "/Orvik/Scan";
}

TPrivateFolder TFormScan::openScanFolder() const {
  TPrivateFolder Folder = OpenOwnFolder(FScanFolder);
  if (!Folder.Valid()) throw EFileError(FScanFolder, Folder.Error());
  return Folder;
}

void TFormScan::done(int Result) {
  if (!FAcquiring) disableSources();
  QDialog::done(Result);
}

void TFormScan::disableSources() {
  const TPointerList& Sources = Twain1.Sources();
  for (int Index = 0; Index < Sources.Count(); ++Index)
    if (TTwainSource* Source = Sources.Item(Index); Source && Source->Enabled())
      Source->SetEnabled(false);
}

void TFormScan::FormActivate() {
  Label2->setText(QString::fromStdString(FTwainParams.SourceName(FSelectedSource)));
  Label3->setText("0 Page Document");
  Label4->hide();
}

void TFormScan::Button1Click() {
  if (Twain1.LoadTwainLibrary()) {
    Twain1.SetSourceManagerLoaded(true);
    FSelectedSource = Twain1.SelectSource();
  }
  Label2->setText(QString::fromStdString(FTwainParams.SourceName(FSelectedSource)));
}

int TFormScan::chosenResolution() const {
  return rad1->isChecked() ? 200 : 300;
}

void TFormScan::Button2Click() {
  if (!Twain1.LoadTwainLibrary()) {
    showMessage(" Twain drivers are not installed ");
    return;
  }
  Twain1.SetSourceManagerLoaded(true);
  TTwainSource* Source = FSelectedSource < 0 ? nullptr : Twain1.GetSource(FSelectedSource);
  if (!Source) {
    if (Twain1.SourceCount() == 0) showMessage("No scanner was found");
    return;
  }
  Source->SetLoaded(true);
  if (!Source->Loaded()) {
    showMessage("The scanner could not be opened");
    return;
  }
  const bool UseFeeder = CheckBox1->isChecked();
  if (ApplyScanSettings(*Source, chosenResolution(), UseFeeder) == TFeederResult::Refused) {
    showMessage("Load paper into your scanner's auto Feeder");
    Source->SetLoaded(false);
    Twain1.SetSourceManagerLoaded(false);
    return;
  }
  Source->SetEnabled(true);
  if (!Source->Enabled()) showMessage("The scanner could not be started");
}

// The page goes through "twain.bmp" and the BMP reader, as every scanned
// page always has: written for the user alone, read back and removed.
void TFormScan::loadTransfer(const TTwainBitmap& Image) {
  const TPrivateFolder Folder = openScanFolder();
  const std::vector<uint8_t> Bmp = Image.BmpFile();
  Folder.WriteFile(TransferFileName, {reinterpret_cast<const char*>(Bmp.data()), Bmp.size()}, 0600);
  std::optional<std::string> Read = Folder.ReadFile(TransferFileName, int64_t(Bmp.size()));
  Folder.RemoveFile(TransferFileName);
  if (!Read)
    throw std::runtime_error("The scanned page could not be read back from \"" + FScanFolder + "/" +
                             TransferFileName + "\"");
  TMemoryStream Stream(reinterpret_cast<const uint8_t*>(Read->data()), Read->size());
  HiddenImage1.LoadFromStreamFormat(Stream, ftBmp);
  if (HiddenImage1.Aborting || !HiddenImage1.Bitmap()->HasPixels())
    throw std::runtime_error("The scanned page could not be read: " + HiddenImage1.FailureReason());
}

void TFormScan::Twain1TwainAcquire(TTwainBitmap& Image, bool& Cancel) {
  Cancel = true;
  loadTransfer(Image);
  const int Index = PageList1->AppendPage(*HiddenImage1.Bitmap());
  // The page's record keeps the resolution the scanner delivered.
  IO1.Params(Index).SetDpiX(HiddenImage1.Params.DpiX());
  IO1.Params(Index).SetDpiY(HiddenImage1.Params.DpiY());
  Label3->setText(QString("%1 Page Document").arg(PageList1->PageCount()));
  Label4->show();
  Button4Click();
}

void TFormScan::Button4Click() {
  if (PageList1->PageCount() == 0) return;
  for (int I = 0; I < IO1.ParamsCount(); ++I) {
    IO1.Params(I).TiffCompression = 4;
    IO1.Params(I).SamplesPerPixel = 1;
    IO1.Params(I).BitsPerSample = 1;
  }
  TMemoryStream Tiff;
  IO1.SaveMultiTiffStream(Tiff);
  // A save that stopped leaves no file: the pages stay for another try.
  if (IO1.Aborting())
    throw std::runtime_error("The scanned document could not be saved as \"" + ScannedDocument() +
                             "\"");
  const std::vector<uint8_t>& Bytes = Tiff.Data();
  openScanFolder().WriteFile(ScannedFileName,
                             {reinterpret_cast<const char*>(Bytes.data()), Bytes.size()}, 0600);
  Label3->setText("Document Saved");
  PageList1->RemoveAllPages();
  close();
}

void TFormScan::Button3Click() {
  if (FMessages.Confirm("Clear this document, are you sure", "Confirm"))
    PageList1->RemoveAllPages();
}

void TFormScan::Button5Click() {
  if (PageList1->PageCount() > 0 &&
      FMessages.Confirm("Do you want to save this document before quiting", "Confirm"))
    Button4Click();
  PageList1->RemoveAllPages();
  close();
}

} // namespace vellora
