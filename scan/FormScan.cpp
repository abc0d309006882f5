/*
 * Runs the scanning dialog: choose a scanner, scan a page, save it as a TIFF file. FSheetScan
 * delivers the page to the handlers built in scanHandlers; it passes through a BMP transfer file
 * into transferImage, joins pageList and is saved straight away, which empties the list and closes
 * the dialog. pageListIO works on the pages of pageList, so that strip must exist before it is
 * attached. Button and activation handlers run inside guarded, which turns their exceptions into
 * messages.
 */
#include "scan/FormScan.h"

#include "imageio/FormatTable.h"
#include "imageio/Stream.h"
#include "platform/FileError.h"
#include "platform/Files.h"
#include "platform/QtUi.h"
#include "platform/SystemInfo.h"
#include "scan/PageStrip.h"
#include "scan/TwainBitmap.h"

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

// What the dialog says when a scan does not start; an index that names no
// scanner, after a cancelled selection, says nothing.
std::string StartFailure(TSheetStart Start) {
  switch (Start) {
  case TSheetStart::NoLibrary:
    return " Twain drivers are not installed ";
  case TSheetStart::NoSourceManager:
  case TSheetStart::NoScanner:
    return "No scanner was found";
  case TSheetStart::CannotOpen:
    return "The scanner could not be opened";
  case TSheetStart::FeederRefused:
    return "Load paper into your scanner's auto Feeder";
  case TSheetStart::CannotStart:
    return "The scanner could not be started";
  case TSheetStart::Started:
  case TSheetStart::NoSuchScanner:
    break;
  }
  return {};
}

} // namespace

// FOwnMessages has to be initialised before FMessages, which refers to it when no Messages is
// passed, and twainManager before FTwainParams, which moves LibraryFolders away. Boxes passed in
// stay the caller's and must outlive the form.
TFormScan::TFormScan(IMessageBoxes* Messages, std::vector<std::string> LibraryFolders,
                     QWidget* Parent)
    : QDialog(Parent), twainManager(LibraryFolders),
      FOwnMessages(Messages ? nullptr : std::make_unique<TQtMessageBoxes>(this)),
      FMessages(Messages ? *Messages : *FOwnMessages), FTwainParams(std::move(LibraryFolders)) {
  setObjectName("FormScan");
  setWindowTitle("Twain Scanning");
  setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(ClientWidth, ClientHeight);
  setFont(DialogFont());
  // The tab order and the view both need the controls, hidden ones included, so these are created
  // first.
  createControls();
  createHiddenControls();
  setTabOrder();
  pageListIO.AttachView(&pageList->Pages());
  pageListIO.MonoConversion = mcThreshold;
  FormCreate();
}

TFormScan::~TFormScan() {
  // Detached while pageList still exists: as a child widget it is deleted later, by the base class
  // destructor.
  pageListIO.AttachView(nullptr);
}

QPushButton* TFormScan::button(const char* Name, const QString& Caption, QRect Place) {
  QPushButton* Item = new QPushButton(Caption, this);
  Item->setObjectName(Name);
  Item->setGeometry(Place);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
  // one.
  Item->setAutoDefault(false);
  return Item;
}

// White bold text on a panel with a white pen would vanish on a white panel:
// the caption gets a navy backing of its own, so that it reads as a title bar
// and the black texts below it stay on white.
void TFormScan::createControls() {
  backgroundPanel = new QFrame(this);
  backgroundPanel->setObjectName("Shape1");
  // Spans -16 to 505 across and -16 to 161 down, so the border falls outside the 300 by 142 client
  // area. Made first, it lies beneath the controls that follow.
  backgroundPanel->setGeometry(-16, -16, 521, 177);
  backgroundPanel->setStyleSheet("QFrame#Shape1 { background: white; border: 1px solid white; }");
  scannerCaption = Label(this, "Label1", "Selected Scanner", {8, 8});
  QFont Title(QStringLiteral("Arial"));
  Title.setPointSize(10);
  Title.setBold(true);
  scannerCaption->setFont(Title);
  scannerCaption->setStyleSheet("color: white; background: #000080; padding: 0 2px;");
  scannerCaption->adjustSize();
  scannerName = Label(this, "Label2", "None", {8, 24});
  // Names set later do not resize the label, so it gets 300 - 16 = 284 pixels from the start.
  scannerName->setMinimumWidth(ClientWidth - 16);
  resolution200Button = new QRadioButton("200 DPI", this);
  resolution200Button->setObjectName("rad1");
  resolution200Button->move(8, 48);
  // Radio buttons of one parent exclude each other, so a single test in chosenSettings tells 200
  // from 300.
  resolution200Button->setChecked(true);
  resolution300Button = new QRadioButton("300 DPI", this);
  resolution300Button->setObjectName("RadioButton2");
  resolution300Button->move(8, 68);
  selectScannerButton = button("Button1", "Select Scanner", {192, 64, 95, 25});
  scanButton = button("Button2", "Scan", {192, 100, 95, 29});
  cancelButton = button("Button5", "Cancel", {12, 100, 83, 29});
  connect(selectScannerButton, &QPushButton::clicked, this,
          [this] { guarded([this] { Button1Click(); }); });
  connect(scanButton, &QPushButton::clicked, this, [this] { guarded([this] { Button2Click(); }); });
  connect(cancelButton, &QPushButton::clicked, this,
          [this] { guarded([this] { Button5Click(); }); });
}

// Outside the client area: never seen, but the handlers keep using them.
void TFormScan::createHiddenControls() {
  pageCountLabel = Label(this, "Label3", "0 Page Document", {4, 168});
  QFont Bold = font();
  Bold.setBold(true);
  pageCountLabel->setFont(Bold);
  addPagesHint =
      Label(this, "Label4", "Hint:  Press Scan again to add pages to this document", {56, 356});
  addPagesHint->setStyleSheet("color: red;");
  addPagesHint->hide();
  pageList = new TPageStrip(this);
  pageList->setObjectName("PageList1");
  pageList->setGeometry(4, 188, 349, 154);
  clearDocumentButton = button("Button3", "Clear Document", {96, 352, 95, 25});
  saveButton = button("Button4", "Save", {276, 352, 77, 25});
  connect(clearDocumentButton, &QPushButton::clicked, this,
          [this] { guarded([this] { Button3Click(); }); });
  connect(saveButton, &QPushButton::clicked, this, [this] { guarded([this] { Button4Click(); }); });
  documentFeederBox = new QCheckBox("Use Document Feeder", this);
  documentFeederBox->setObjectName("CheckBox1");
  documentFeederBox->move(364, 268);
}

void TFormScan::setTabOrder() {
  QWidget* const Order[] = {pageList,     clearDocumentButton, saveButton,
                            cancelButton, documentFeederBox,   selectScannerButton,
                            scanButton,   resolution200Button, resolution300Button};
  for (size_t I = 1; I < std::size(Order); ++I) QWidget::setTabOrder(Order[I - 1], Order[I]);
}

// Returns normally even when Handler threw; scanHandlers counts on that to report an unkept page.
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
  // ActivationChange also comes when the window loses activation; isActiveWindow filters that out.
  // Returning from a message box can thus refresh the texts again.
  if (Event->type() == QEvent::ActivationChange && isVisible() && isActiveWindow())
    guarded([this] { FormActivate(); });
}

void TFormScan::FormCreate() {
  const std::string Temp = ScanTempFolder();
  FScanFolder = OwnFolderInTemp(Temp, "Scan");
  // Keeps FScanFolder non-empty, so that openScanFolder has a path to try and to name in its
  // error.
  if (FScanFolder.empty()) FScanFolder = Temp + "/Orvik/Scan";
}

TPrivateFolder TFormScan::openScanFolder() const {
  TPrivateFolder Folder = OpenOwnFolder(FScanFolder);
  if (!Folder.Valid()) throw EFileError(FScanFolder, Folder.Error());
  return Folder;
}

void TFormScan::done(int Result) {
  // Closing the visible dialog, by Escape, its close button or close(), ends up here through
  // QDialog::reject. After a scanned page is saved, the call comes from within the scan's own Page
  // handler, so Stop runs while that handler is still on the stack.
  FSheetScan.Stop();
  QDialog::done(Result);
}

void TFormScan::FormActivate() {
  scannerName->setText(QString::fromStdString(FTwainParams.SourceName(FSelectedSource)));
  pageCountLabel->setText("0 Page Document");
  addPagesHint->hide();
}

void TFormScan::Button1Click() {
  if (FSheetScan.OpenSourceManager() != TSheetStart::NoLibrary)
    FSelectedSource = twainManager.SelectSource();
  scannerName->setText(QString::fromStdString(FTwainParams.SourceName(FSelectedSource)));
}

TSheetSettings TFormScan::chosenSettings() const {
  TSheetSettings Settings;
  Settings.Dpi = resolution200Button->isChecked() ? 200 : 300;
  Settings.UseFeeder = documentFeederBox->isChecked();
  return Settings;
}

// The page's errors are shown as every handler's are, and leave it unkept.
TSheetHandlers TFormScan::scanHandlers() {
  TSheetHandlers Handlers;
  Handlers.Page = [this](TTwainBitmap& Image, bool& Cancel) {
    // Set after Twain1TwainAcquire returns, so an exception leaves it false and the scan receives
    // a reason instead of the empty string that means the page was kept.
    bool Kept = false;
    guarded([&] {
      Twain1TwainAcquire(Image, Cancel);
      Kept = true;
    });
    return Kept ? std::string() : std::string("the page could not be kept");
  };
  Handlers.Failed = [this](const std::string& Why) { showMessage("The scan failed: " + Why); };
  return Handlers;
}

// The page arrives later, in Twain1TwainAcquire, while the dialog's loop runs.
void TFormScan::Button2Click() {
  const std::string Failure =
      StartFailure(FSheetScan.Start(FSelectedSource, chosenSettings(), scanHandlers()));
  if (!Failure.empty()) showMessage(Failure);
}

// The page goes through "twain.bmp" and the BMP reader, as every scanned
// page always has: written for the user alone, read back and removed.
void TFormScan::loadTransfer(const TTwainBitmap& Image) {
  const TPrivateFolder Folder = openScanFolder();
  const std::vector<uint8_t> Bmp = Image.BmpFile();
  Folder.WriteFile(TransferFileName, {reinterpret_cast<const char*>(Bmp.data()), Bmp.size()}, 0600);
  std::optional<std::string> Read = Folder.ReadFile(TransferFileName, int64_t(Bmp.size()));
  // Removed before the result is checked, so that a failed read does not leave the page on disk.
  Folder.RemoveFile(TransferFileName);
  if (!Read)
    throw std::runtime_error("The scanned page could not be read back from \"" + FScanFolder + "/" +
                             TransferFileName + "\"");
  TMemoryStream Stream(reinterpret_cast<const uint8_t*>(Read->data()), Read->size());
  transferImage.LoadFromStreamFormat(Stream, ftBmp);
  // The reader can report trouble through Aborting without throwing. A bitmap without pixels is
  // refused too, so that no empty page reaches AppendPage.
  if (transferImage.Aborting || !transferImage.Bitmap()->HasPixels())
    throw std::runtime_error("The scanned page could not be read: " +
                             transferImage.FailureReason());
}

void TFormScan::Twain1TwainAcquire(TTwainBitmap& Image, bool& Cancel) {
  // Set before anything can throw and not cleared again here, so the scan is asked to end after
  // this page whether or not it was kept.
  Cancel = true;
  loadTransfer(Image);
  const int Index = pageList->AppendPage(*transferImage.Bitmap());
  // The page's record keeps the resolution the scanner delivered.
  pageListIO.Params(Index).SetDpiX(transferImage.Params.DpiX());
  pageListIO.Params(Index).SetDpiY(transferImage.Params.DpiY());
  pageCountLabel->setText(QString("%1 Page Document").arg(pageList->PageCount()));
  addPagesHint->show();
  // If saving throws, the page stays in the list and the next scan adds to it: a second page then
  // makes a two-page document.
  Button4Click();
}

void TFormScan::Button4Click() {
  if (pageList->PageCount() == 0) return;
  // Asks for one sample of one bit per pixel on each page, whatever format it was scanned in.
  for (int I = 0; I < pageListIO.ParamsCount(); ++I) {
    pageListIO.Params(I).TiffCompression = 4;
    pageListIO.Params(I).SamplesPerPixel = 1;
    pageListIO.Params(I).BitsPerSample = 1;
  }
  // Built in memory first, so that an existing document is not touched until the whole TIFF is
  // ready.
  TMemoryStream Tiff;
  pageListIO.SaveMultiTiffStream(Tiff);
  // A save that stopped leaves no file: the pages stay for another try.
  if (pageListIO.Aborting())
    throw std::runtime_error("The scanned document could not be saved as \"" + ScannedDocument() +
                             "\"");
  const std::vector<uint8_t>& Bytes = Tiff.Data();
  // Written before the pages are removed: if the folder or the write throws, they are still in the
  // list.
  openScanFolder().WriteFile(ScannedFileName,
                             {reinterpret_cast<const char*>(Bytes.data()), Bytes.size()}, 0600);
  pageCountLabel->setText("Document Saved");
  pageList->RemoveAllPages();
  close();
}

void TFormScan::Button3Click() {
  if (FMessages.Confirm("Clear this document, are you sure", "Confirm")) pageList->RemoveAllPages();
}

// Declining the question drops the pages. After a yes, a successful Button4Click has already
// emptied the list and closed the dialog, so the last two steps find nothing left to do; if the
// save throws they are skipped, and dialog and pages remain.
void TFormScan::Button5Click() {
  if (pageList->PageCount() > 0 &&
      FMessages.Confirm("Do you want to save this document before quiting", "Confirm"))
    Button4Click();
  pageList->RemoveAllPages();
  close();
}

} // namespace vellora
