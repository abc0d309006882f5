/*
 * Builds the main window and runs its commands on one shared State. Each command is a single
 * QAction that menu item, tool button and shortcut share, and connectCommands ties it to its
 * handler. Documents come in through openFile, turnToPage or openScannedDocument, which have
 * readPage load the page into a separate reader and show it only if that worked. startOcr adds
 * text to the pane and links its words to boxes on the page; cursor moves and page clicks then
 * follow those links both ways. Edits of the pane must reach FWordLinks, or the links slip.
 */
#include "app/MainWindow.h"

#include "app/Languages.h"
#include "app/RtfWriter.h"
#include "ocr/Provisioning.h"
#include "platform/Files.h"
#include "platform/QtUi.h"
#include "platform/SystemInfo.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

#ifndef VELLORA_VERSION
// Set by the build where it knows the value; the fallback keeps the file compiling without it.
#define VELLORA_VERSION ""
#endif
#ifndef VELLORA_HOME_URL
#define VELLORA_HOME_URL ""
#endif

// The pictures live in this static library: register them before the first use.
static void InitIcons() {
  // Q_INIT_RESOURCE has to be used outside any namespace, which is why this helper stands here and
  // not among those below; without the call the linker may leave the icons out of the program.
  Q_INIT_RESOURCE(icons);
}

namespace vellora {

namespace {

constexpr int ToolButtonWidth = 62;
// Ten entries let showRecentFiles give each a one-digit key, 1 to 9 and then 0.
constexpr size_t MaxRecentFiles = 10;
const QColor PaneBackground(242, 248, 253);

QFont ArialPixels(int Pixels) {
  QFont Font(QStringLiteral("Arial"));
  // Pixels, not points, so that the text keeps its size in pixels whatever dpi the screen is set
  // to.
  Font.setPixelSize(Pixels);
  return Font;
}

// Why Reader shows no page, in words the user can act on.
std::string FailureReasonOf(const TImageIO& Reader) {
  return Reader.FailureReason().empty() ? "not a readable image" : Reader.FailureReason();
}

// Names on a command line start from the folder the program was started in.
std::string AbsoluteFrom(const std::string& Folder, const std::string& File) {
  // An absolute File replaces Folder altogether. The cleanup works on the text alone and does not
  // look at the disk: "../b/x.tif" from "/home/a" gives "/home/b/x.tif".
  return (std::filesystem::path(Folder) / File).lexically_normal().string();
}

// Tab moves the focus on, as everywhere else in the window; a tab
// character is still typed with Ctrl+Tab.
class TTabInserter : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() != QEvent::KeyPress) return false;
    const auto* Key = static_cast<QKeyEvent*>(Event);
    if (Key->key() != Qt::Key_Tab || Key->modifiers() != Qt::ControlModifier) return false;
    // The cast relies on the filter being installed on a QPlainTextEdit alone. Returning true
    // afterwards swallows the key, which would otherwise be handled a second time.
    static_cast<QPlainTextEdit*>(Watched)->insertPlainText("\t");
    return true;
  }
};

// While a page loads (a PDF page the renderer draws may take seconds) the
// window keeps painting from the load's progress reports, at most every
// PaintIntervalMs, with the busy cursor once the load has lasted that long;
// clicks and keys wait until it ends, as during Start OCR.
class TPaintingLoad {
public:
  static constexpr int PaintIntervalMs = 20;

  // The callback holds this, so the object must neither be copied nor outlive Reader; readPage
  // declares Reader first, so it is destroyed last.
  explicit TPaintingLoad(TImageIO& Reader) : FReader(Reader) {
    FSincePaint.start();
    Reader.OnProgress = [this](void*, int) { PaintWhenDue(); };
  }
  ~TPaintingLoad() {
    FReader.OnProgress = nullptr;
    // Override cursors stack up, so exactly one restore has to match the one set in PaintWhenDue;
    // FBusy records whether it was set.
    if (FBusy) QGuiApplication::restoreOverrideCursor();
  }
  TPaintingLoad(const TPaintingLoad&) = delete;
  TPaintingLoad& operator=(const TPaintingLoad&) = delete;

private:
  // Called on each progress report. With reports at 5, 21, 30 and 45 ms, those at 21 and 45 paint,
  // as at 30 only 9 ms have gone by since the last paint.
  void PaintWhenDue() {
    if (FSincePaint.elapsed() < PaintIntervalMs) return;
    if (!FBusy) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    FBusy = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Restarted after the events are handled, so slow painting does not use up the next interval.
    FSincePaint.restart();
  }

  TImageIO& FReader;
  QElapsedTimer FSincePaint;
  bool FBusy = false;
};

// A save starts beside the document and offers its name, so that the text
// of scan-0042.tif is kept as scan-0042.txt next to it.
TSaveDialogSpec NamedAfterDocument(TSaveDialogSpec Spec, const std::string& Document) {
  // Only the last extension is cut: "scan.v2.tif" offers "scan.v2.txt".
  Spec.FileName = std::filesystem::path(Document).stem().string() + "." + Spec.DefaultExtension;
  Spec.InitialFolder = FolderOf(Document);
  return Spec;
}

} // namespace

MainWindow::MainWindow(TUi Ui, IProcessRunner& Runner, std::string ProgramFolder,
                       std::string FirstDocument, QWidget* Parent)
    : QMainWindow(Parent), FUi(Ui), FProgramFolder(std::move(ProgramFolder)),
      FFirstDocument(std::move(FirstDocument)) {
  InitIcons();
  setObjectName("mainWindow");
  setWindowTitle("Orvik Vellora");
  setWindowIcon(QIcon(":/icons/vellora.svg"));
  resize(795, 580);

  openDialogSpec.Filter = "Supported Files|" + OpenDialogPatterns();
  saveDialogSpec.Title = "Save OCR Text";
  saveDialogSpec.DefaultExtension = "txt";
  saveDialogSpec.FileName = "Document.txt";
  saveDialogSpec.Filter = "Text Files|txt";
  saveDialogSpec.InitialFolder = "'My Documents'";
  saveDialogSpec.OverwritePrompt = true;
  rtfDialogSpec.Title = "Save Document for the Word Processor";
  rtfDialogSpec.DefaultExtension = "rtf";
  rtfDialogSpec.FileName = "Document.rtf";
  rtfDialogSpec.Filter = "Rich Text Documents|*.rtf";
  rtfDialogSpec.OverwritePrompt = true;
  homePageAddress = VELLORA_HOME_URL;

  // The order counts: menus and tool buttons take the actions, the zoom bar's buttons need the
  // tool panel as their first parent, and connectCommands reaches into the finished widgets.
  // Nothing is connected to the language box until then, so filling it sets no language.
  createActions();
  createMenus();
  createToolBar();
  createWorkArea();
  createStatusBar();
  connectCommands();
  placeOnScreen();

  pageIO.AttachView(pageView);
  // The bridge refers to widgets and the run refers to the bridge, so each must exist before the
  // next is built.
  FOcrHost = std::make_unique<TOcrBridge>(*textPane, *busyLabel);
  FOcr = std::make_unique<TOcrRun>(pageIO, FEngine, Runner, FUi.Messages, *FOcrHost,
                                   ApplicationTitle());
  FAllPages = std::make_unique<TOcrAllPages>(*this, *FOcrHost, FUi, FEngine);
  connect(FAllPages.get(), &TOcrAllPages::runningChanged, this, &MainWindow::setDocumentJobRunning);
  connect(FAllPages.get(), &TOcrAllPages::savedTo, this,
          [this](const std::string& File) { setStatusText("Saved to " + File); });
  connect(FAllPages.get(), &TOcrAllPages::noted, this, &MainWindow::setStatusText);
  setAcceptDrops(true);
  // Runs this late because opening the first document needs the view and the labels in place.
  guarded([this] { startUp(); });
  // The page has the keys from the start, so that paging and zooming never
  // reach the language box first.
  pageView->setFocus();
}

MainWindow::~MainWindow() {
  // Cuts the tie while both ends still exist: the view is a child widget and goes only in the base
  // class's destructor, after members such as pageIO are gone.
  pageIO.AttachView(nullptr);
}

void MainWindow::closeEvent(QCloseEvent* Event) {
  // Asked before anything is stopped: ignoring the event keeps the window open with the job
  // untouched.
  if (!mayClose()) return Event->ignore();
  FAllPages->CancelAndWait();
  // The settings are read from the live widgets before the base class lets the window close;
  // without a call of rememberWith there is no store and nothing is kept.
  if (FSettings) FSettings->Save(settingsToRemember());
  QMainWindow::closeEvent(Event);
}

void MainWindow::rememberWith(ISettingsStore& Settings) {
  FSettings = &Settings;
  FRemembered = Settings.Load();
  if (!FRemembered.Geometry.empty())
    restoreGeometry(QByteArray::fromStdString(FRemembered.Geometry));
  const std::vector<int>& Widths = FRemembered.PaneWidths;
  // A list of another length or with a zero width is passed over, and the default split stays.
  if (Widths.size() == 2 && Widths[0] > 0 && Widths[1] > 0)
    viewSplitter->setSizes({Widths[0], Widths[1]});
  // Fit page is what the view starts with, so "page" and any unknown word need no branch.
  if (FRemembered.ZoomMode == "width") pageView->zoomToFitWidth();
  if (FRemembered.ZoomMode == "fixed" && FRemembered.Zoom > 0) pageView->setZoom(FRemembered.Zoom);
  // Goes through the same check as typed text: if one of the remembered languages is no longer
  // offered, the whole choice is dropped and the one from startUp stays.
  if (const std::optional<std::string> Remembered =
          ChosenLanguages(QString::fromStdString(FRemembered.Language), FLanguages)) {
    State.OcrLanguage = *Remembered;
    showLanguage();
  }
  if (!FRemembered.OpenFolder.empty()) openDialogSpec.InitialFolder = FRemembered.OpenFolder;
  if (!FRemembered.SaveFolder.empty()) saveDialogSpec.InitialFolder = FRemembered.SaveFolder;
  if (FRemembered.RecentFiles.size() > MaxRecentFiles)
    FRemembered.RecentFiles.resize(MaxRecentFiles);
  showRecentFiles();
}

TRememberedSettings MainWindow::settingsToRemember() const {
  // Starts from the remembered copy because the folders and the recent files are kept up to date
  // there as they change; only what the widgets and State hold is read anew below.
  TRememberedSettings Settings = FRemembered;
  Settings.Geometry = saveGeometry().toStdString();
  const QList<int> Widths = viewSplitter->sizes();
  Settings.PaneWidths.assign(Widths.begin(), Widths.end());
  const TZoomMode Mode = pageView->zoomMode();
  Settings.ZoomMode = Mode == TZoomMode::FitPage    ? "page"
                      : Mode == TZoomMode::FitWidth ? "width"
                                                    : "fixed";
  Settings.Zoom = pageView->zoom();
  Settings.Language = State.OcrLanguage;
  return Settings;
}

bool MainWindow::mayClose() {
  // The pages a running job has read are not in the pane yet.
  if (FAllPages->Running() && !FUi.Messages.Confirm("OCR All Pages is still reading the document.\n"
                                                    "Stop it and close the program?",
                                                    ApplicationTitle()))
    return false;
  if (!textUnsaved()) return true;
  const TSaveChoice Choice = FUi.Messages.AskToSave(
      "The OCR text has not been saved.\nDo you want to save it before closing?",
      ApplicationTitle());
  // Save goes on below; Discard closes, and any other answer keeps the window open.
  if (Choice != TSaveChoice::Save) return Choice == TSaveChoice::Discard;
  // Stays false when the user cancels the file dialog or nothing was written, so the window then
  // stays open and the text is not lost.
  bool Saved = false;
  guarded([&] { Saved = saveTextToChosenFile(); });
  return Saved;
}

bool MainWindow::textUnsaved() const {
  const std::string Text = paneText();
  // Compared with the last saved text rather than tracked by a flag, so an edit that is taken back
  // counts as saved. An empty pane has nothing to lose.
  return !Text.empty() && Text != FSavedText;
}

void MainWindow::textSavedTo(const std::string& File, const std::string& Text) {
  // Called after a write has succeeded, never before it, since textUnsaved relies on this copy; an
  // RTF export counts as a save too.
  FSavedText = Text;
  FRemembered.SaveFolder = FolderOf(File);
  setStatusText("Saved to " + File);
}

QAction* MainWindow::command(const char* Name, const QString& Text) {
  QAction* Action = new QAction(Text, this);
  Action->setObjectName(Name);
  return Action;
}

void MainWindow::createActions() {
  openAction = command("openAction", "Open Image");
  scanAction = command("scanAction", "Scan New Document");
  saveTextAction = command("saveTextAction", "Save Text");
  exportToWordAction = command("exportToWordAction", "Export to Word Processor");
  exitAction = command("exitAction", "Exit");
  startOcrAction = command("startOcrAction", "Start Ocr Process");
  ocrAllPagesAction = command("ocrAllPagesAction", "OCR All Pages");
  saveSearchablePdfAction = command("saveSearchablePdfAction", "Save as Searchable PDF...");
  clearTextAction = command("clearTextAction", "Clear Text Window");
  nextPageAction = command("nextPageAction", "Next Page");
  previousPageAction = command("previousPageAction", "Previous Page");
  firstPageAction = command("firstPageAction", "&First Page");
  lastPageAction = command("lastPageAction", "&Last Page");
  homePageAction = command("homePageAction", "Home Page");
  openLanguageFolderAction = command("openLanguageFolderAction", "Open Language Folder");
  aboutAction = command("aboutAction", "About");
  fitPageAction = command("fitPageAction", "Fit &Page");
  fitWidthAction = command("fitWidthAction", "Fit &Width");
  actualSizeAction = command("actualSizeAction", "&Actual Size (100 %)");
  zoomInAction = command("zoomInAction", "Zoom &In");
  zoomOutAction = command("zoomOutAction", "Zoom &Out");
  rotateLeftAction = command("rotateLeftAction", "Rotate &Left");
  rotateRightAction = command("rotateRightAction", "Rotate &Right");
  nextUnsureAction = command("nextUnsureAction", "&Next Unsure Word");
  previousUnsureAction = command("previousUnsureAction", "Pre&vious Unsure Word");
  assignShortcuts();
}

// Menu items show their keys; the page keys reach the window wherever the
// focus is, so paging works while the text pane is being read.
void MainWindow::assignShortcuts() {
  openAction->setShortcut(QKeySequence::Open);
  saveTextAction->setShortcut(QKeySequence::Save);
  exitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  startOcrAction->setShortcuts({QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)});
  nextPageAction->setShortcut(QKeySequence(Qt::Key_PageDown));
  previousPageAction->setShortcut(QKeySequence(Qt::Key_PageUp));
  firstPageAction->setShortcut(QKeySequence(Qt::Key_Home));
  lastPageAction->setShortcut(QKeySequence(Qt::Key_End));
  fitPageAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
  fitWidthAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_2));
  actualSizeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
  // Ctrl+= lets the key that carries both = and + on many keyboards zoom in without Shift.
  zoomInAction->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
  zoomOutAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
  rotateLeftAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));
  rotateRightAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketRight));
  nextUnsureAction->setShortcut(QKeySequence(Qt::Key_F8));
  previousUnsureAction->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F8));
}

void MainWindow::createMenus() {
  QMenu* File = menuBar()->addMenu("&File");
  File->addAction(openAction);
  recentFilesMenu = File->addMenu("Open &Recent");
  recentFilesMenu->setObjectName("recentFilesMenu");
  // Enabled by showRecentFiles once there is an entry to show.
  recentFilesMenu->setEnabled(false);
  File->addSeparator();
  File->addAction(scanAction);
  File->addSeparator();
  File->addAction(saveTextAction);
  File->addAction(saveSearchablePdfAction);
  File->addSeparator();
  File->addAction(exitAction);
  QMenu* Ocr = menuBar()->addMenu("&OCR");
  Ocr->addAction(startOcrAction);
  Ocr->addAction(ocrAllPagesAction);
  Ocr->addAction(clearTextAction);
  Ocr->addSeparator();
  Ocr->addAction(nextUnsureAction);
  Ocr->addAction(previousUnsureAction);
  Ocr->addSeparator();
  Ocr->addAction(openLanguageFolderAction);
  QMenu* View = menuBar()->addMenu("&View");
  View->addAction(fitPageAction);
  View->addAction(fitWidthAction);
  View->addAction(actualSizeAction);
  View->addAction(zoomInAction);
  View->addAction(zoomOutAction);
  View->addSeparator();
  View->addAction(rotateLeftAction);
  View->addAction(rotateRightAction);
  View->addSeparator();
  View->addAction(nextPageAction);
  View->addAction(previousPageAction);
  View->addAction(firstPageAction);
  View->addAction(lastPageAction);
  QMenu* Help = menuBar()->addMenu("&Help");
  Help->addAction(aboutAction);
}

// The button keeps its own caption and hint, which differ from the menu
// item's text, and runs the command through the action the menu item shares.
QToolButton* MainWindow::toolButton(QAction* Command, const char* Name, const QString& Caption,
                                    const QString& Hint, const char* Icon) {
  QToolButton* Button = new QToolButton(FToolPanel);
  Button->setObjectName(Name);
  Button->setText(Caption);
  Button->setToolTip(Hint);
  Button->setIcon(QIcon(QString(":/icons/") + Icon + ".svg"));
  Button->setAutoRaise(true);
  // A click on the button leaves the focus where it was, so keys keep going to the page or the
  // pane.
  Button->setFocusPolicy(Qt::NoFocus);
  // An empty caption picks the small icon-only form; with a caption the button gets a large icon,
  // text below and the common width.
  if (Caption.isEmpty()) {
    Button->setIconSize(QSize(20, 20));
    Button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  } else {
    Button->setIconSize(QSize(32, 32));
    Button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    Button->setFixedWidth(ToolButtonWidth);
  }
  // One-way link: the button does not follow the action's enabled state, so setDocumentJobRunning
  // has to switch both.
  connect(Button, &QToolButton::clicked, Command, &QAction::trigger);
  return Button;
}

void MainWindow::createLabels() {
  pageIndicator = new QLabel("Page 1 of 1", FToolPanel);
  pageIndicator->setObjectName("pageIndicator");
  pageIndicator->setAlignment(Qt::AlignCenter);
  pageIndicator->setMinimumWidth(84);
  busyLabel = new QLabel("Please Wait, Processing...", FToolPanel);
  busyLabel->setObjectName("busyLabel");
  QFont BusyFont = ArialPixels(16);
  BusyFont.setBold(true);
  busyLabel->setFont(BusyFont);
  busyLabel->setStyleSheet("color: red;");
  // The label keeps its place when hidden but gives up width to a narrow window.
  QSizePolicy KeepPlace(QSizePolicy::Ignored, QSizePolicy::Preferred);
  KeepPlace.setRetainSizeWhenHidden(true);
  busyLabel->setSizePolicy(KeepPlace);
  busyLabel->hide();
  languageBox = new QComboBox(FToolPanel);
  languageBox->setObjectName("languageBox");
  // Several languages are typed, their codes joined: "eng+deu".
  languageBox->setEditable(true);
  // Typed text must not become an item: chooseLanguage uses the item's index as an index into
  // FLanguages.
  languageBox->setInsertPolicy(QComboBox::NoInsert);
  languageBox->setToolTip("Pick a language, or type several codes joined by +, as eng+deu");
  // Sized for nine characters rather than for the longest label, so a long language name cannot
  // widen the tool bar.
  languageBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  languageBox->setMinimumContentsLength(9);
  // Built from FProgramFolder because State.EngineFolder is filled only later, in startUp. The
  // items are added in this order and must keep it.
  FLanguages =
      LanguagesToOffer(FEngine.Languages(), FEngine.LanguageFolder(EngineFolderOf(FProgramFolder)));
  for (const TOcrLanguage& Language : FLanguages) languageBox->addItem(LanguageLabel(Language));
  languageBox->setCurrentIndex(0);
}

void MainWindow::createToolBar() {
  FToolPanel = new QFrame(this);
  FToolPanel->setObjectName("toolPanel");
  FToolPanel->setFixedHeight(105);
  FToolPanel->setFrameShape(QFrame::StyledPanel);

  scanButton = toolButton(scanAction, "scanButton", "Scan", "Scan new document", "scan");
  openButton = toolButton(openAction, "openButton", "Open", "Open document", "open");
  startOcrButton =
      toolButton(startOcrAction, "startOcrButton", "Start OCR", "Start OCR process", "ocr");
  saveTextButton =
      toolButton(saveTextAction, "saveTextButton", "Save Text", "Save OCR text", "save");
  exportToWordButton = toolButton(exportToWordAction, "exportToWordButton", "Word",
                                  "Export text to your default word processor", "word");
  homePageButton = toolButton(homePageAction, "homePageButton", "Vellora",
                              "Visit Vellora home page for latest news and updates", "home");
  previousPageButton = toolButton(previousPageAction, "previousPageButton", "", "", "previous");
  nextPageButton = toolButton(nextPageAction, "nextPageButton", "", "", "next");
  clearTextButton = toolButton(clearTextAction, "clearTextButton", "", "", "clear");
  // Given its caption after creation: passed to toolButton, it would have brought the large icon
  // and the fixed width.
  clearTextButton->setText("Clear Text");
  clearTextButton->setIconSize(QSize(16, 16));
  clearTextButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The labels and the language box have to exist before the layouts below take them in.
  createLabels();

  QHBoxLayout* Pages = new QHBoxLayout;
  Pages->setSpacing(2);
  Pages->addWidget(previousPageButton);
  Pages->addWidget(pageIndicator);
  Pages->addWidget(nextPageButton);

  // The language's caption stands above its list, so that half a small
  // screen still holds the whole tool bar.
  QVBoxLayout* Right = new QVBoxLayout;
  Right->setSpacing(1);
  Right->addWidget(busyLabel, 0, Qt::AlignRight);
  Right->addWidget(new QLabel("OCR Language:", FToolPanel), 0, Qt::AlignLeft);
  Right->addWidget(languageBox);
  Right->addWidget(clearTextButton, 0, Qt::AlignRight);

  QHBoxLayout* Buttons = new QHBoxLayout;
  Buttons->setSpacing(2);
  for (QToolButton* Button :
       {scanButton, openButton, startOcrButton, saveTextButton, exportToWordButton})
    Buttons->addWidget(Button);
  Buttons->addSpacing(4);
  Buttons->addLayout(Pages);
  Buttons->addStretch(1);
  Buttons->addLayout(Right);
  Buttons->addSpacing(6);
  Buttons->addWidget(homePageButton);

  QFrame* Strip = new QFrame(FToolPanel);
  Strip->setObjectName("toolPanelStrip");
  Strip->setFixedHeight(5);
  Strip->setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #000080, "
                       "stop:0.6 #3a6fc4, stop:1 #f2f8fd);");

  QVBoxLayout* Column = new QVBoxLayout(FToolPanel);
  Column->setContentsMargins(6, 4, 6, 0);
  Column->setSpacing(3);
  Column->addLayout(Buttons, 1);
  Column->addWidget(Strip);
}

// The zoom buttons sit above the page they act on, where they take none of
// the tool bar's width from a narrow window.
QWidget* MainWindow::createZoomBar() {
  fitPageButton = toolButton(fitPageAction, "fitPageButton", "", "Fit page", "fit-page");
  fitWidthButton = toolButton(fitWidthAction, "fitWidthButton", "", "Fit width", "fit-width");
  actualSizeButton =
      toolButton(actualSizeAction, "actualSizeButton", "", "Actual size", "actual-size");
  zoomInButton = toolButton(zoomInAction, "zoomInButton", "", "Zoom in", "zoom-in");
  zoomOutButton = toolButton(zoomOutAction, "zoomOutButton", "", "Zoom out", "zoom-out");
  zoomLabel = new QLabel;
  zoomLabel->setObjectName("zoomLabel");
  // Filled by the view's first layout, which announces its scale because none was announced
  // before: 2/3 shows as 67 %.
  connect(pageView, &TImageView::zoomChanged, zoomLabel, [this](double Scale) {
    zoomLabel->setText(QString::number(std::lround(Scale * 100)) + " %");
  });
  QWidget* Bar = new QWidget;
  QHBoxLayout* Zoom = new QHBoxLayout(Bar);
  Zoom->setContentsMargins(2, 1, 2, 1);
  Zoom->setSpacing(1);
  for (QToolButton* Button :
       {fitPageButton, fitWidthButton, actualSizeButton, zoomOutButton, zoomInButton})
    Zoom->addWidget(Button);
  Zoom->addStretch(1);
  Zoom->addWidget(zoomLabel);
  return Bar;
}

void MainWindow::createWorkArea() {
  // Made before createZoomBar runs, which connects to it.
  pageView = new TImageView;
  pageView->setObjectName("pageView");
  textPane = new TTextPane;
  textPane->setObjectName("textPane");
  textPane->setFont(ArialPixels(13));
  textPane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  textPane->setTabChangesFocus(true);
  // The pane owns the filter, which therefore lives as long as the pane that needs it.
  textPane->installEventFilter(new TTabInserter(textPane));
  textPane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette Colors = textPane->palette();
  Colors.setColor(QPalette::Base, PaneBackground);
  textPane->setPalette(Colors);

  viewSplitter = new QSplitter(Qt::Horizontal);
  QSplitter* Splitter = viewSplitter;
  Splitter->setObjectName("viewSplitter");
  Splitter->setHandleWidth(5);
  Splitter->setStyleSheet("QSplitter::handle { border-left: 1px solid palette(light); "
                          "border-right: 1px solid palette(dark); }");
  QWidget* PagePane = new QWidget;
  QVBoxLayout* PageColumn = new QVBoxLayout(PagePane);
  PageColumn->setContentsMargins(0, 0, 0, 0);
  PageColumn->setSpacing(0);
  PageColumn->addWidget(createZoomBar());
  PageColumn->addWidget(pageView, 1);
  Splitter->addWidget(PagePane);
  Splitter->addWidget(textPane);
  // Both panes share the room a larger window gives; neither can vanish.
  Splitter->setStretchFactor(0, 1);
  Splitter->setStretchFactor(1, 1);
  Splitter->setChildrenCollapsible(false);
  // Adds up to the window's starting width of 795; rememberWith may replace it.
  Splitter->setSizes({317, 795 - 317});

  QWidget* Client = new QWidget(this);
  QVBoxLayout* Column = new QVBoxLayout(Client);
  Column->setContentsMargins(0, 0, 0, 0);
  Column->setSpacing(0);
  Column->addWidget(FToolPanel);
  Column->addWidget(Splitter, 1);
  setCentralWidget(Client);
}

void MainWindow::createStatusBar() {
  // A permanent panel: menu hints would wipe a temporary status message.
  FDocumentPath = new QLabel;
  FDocumentPath->setObjectName("documentPath");
  statusBar()->addWidget(FDocumentPath, 1);
}

void MainWindow::connectCommands() {
  connect(openAction, &QAction::triggered, this, &MainWindow::openDocument);
  connect(scanAction, &QAction::triggered, this, &MainWindow::scanDocument);
  connect(saveTextAction, &QAction::triggered, this, &MainWindow::saveText);
  connect(exportToWordAction, &QAction::triggered, this, &MainWindow::exportToWord);
  connect(exitAction, &QAction::triggered, this, &MainWindow::close);
  connect(startOcrAction, &QAction::triggered, this, &MainWindow::startOcr);
  connect(ocrAllPagesAction, &QAction::triggered, this, &MainWindow::ocrAllPages);
  connect(saveSearchablePdfAction, &QAction::triggered, this, &MainWindow::saveSearchablePdf);
  connect(clearTextAction, &QAction::triggered, this, &MainWindow::clearText);
  connect(nextUnsureAction, &QAction::triggered, this, &MainWindow::nextUnsureWord);
  connect(previousUnsureAction, &QAction::triggered, this, &MainWindow::previousUnsureWord);
  // Each change of the text passes here with its place and lengths, which keeps the word links
  // lined up with the pane.
  connect(textPane->document(), &QTextDocument::contentsChange, this, &MainWindow::paneChanged);
  connect(textPane, &QPlainTextEdit::cursorPositionChanged, this, &MainWindow::showWordAtCursor);
  connect(pageView, &TImageView::pageClicked, this, &MainWindow::selectWordAt);
  connect(nextPageAction, &QAction::triggered, this, &MainWindow::nextPage);
  connect(previousPageAction, &QAction::triggered, this, &MainWindow::previousPage);
  connect(firstPageAction, &QAction::triggered, this, &MainWindow::firstPage);
  connect(lastPageAction, &QAction::triggered, this, &MainWindow::lastPage);
  connect(homePageAction, &QAction::triggered, this, &MainWindow::openHomePage);
  connect(openLanguageFolderAction, &QAction::triggered, this, &MainWindow::openLanguageFolder);
  connect(aboutAction, &QAction::triggered, this, &MainWindow::showAbout);
  connect(fitPageAction, &QAction::triggered, pageView, &TImageView::zoomToFit);
  connect(fitWidthAction, &QAction::triggered, pageView, &TImageView::zoomToFitWidth);
  connect(actualSizeAction, &QAction::triggered, pageView, [this] { pageView->setZoom(1.0); });
  connect(zoomInAction, &QAction::triggered, pageView, &TImageView::zoomIn);
  connect(zoomOutAction, &QAction::triggered, pageView, &TImageView::zoomOut);
  // A positive angle turns counter-clockwise, hence 90 for left and -90 for right.
  connect(rotateLeftAction, &QAction::triggered, this, [this] { rotatePage(90); });
  connect(rotateRightAction, &QAction::triggered, this, [this] { rotatePage(-90); });
  // A pick from the list changes the index, typed text ends in editingFinished; the two paths need
  // separate handlers.
  connect(languageBox, &QComboBox::currentIndexChanged, this, &MainWindow::chooseLanguage);
  connect(languageBox->lineEdit(), &QLineEdit::editingFinished, this,
          &MainWindow::chooseTypedLanguages);
  connect(languageBox->lineEdit(), &QLineEdit::returnPressed, pageView,
          [this] { pageView->setFocus(); });
  // The box lets go of the focus once a language is chosen, so that keys
  // meant for the pages never turn its choice instead.
  connect(languageBox, &QComboBox::activated, pageView, [this] { pageView->setFocus(); });
}

void MainWindow::placeOnScreen() {
  if (const QScreen* Screen = QGuiApplication::primaryScreen()) {
    QRect Frame = frameGeometry();
    // The available area leaves out task bars and docks, so the window is centred in what is free.
    Frame.moveCenter(Screen->availableGeometry().center());
    move(Frame.topLeft());
  }
}

void MainWindow::guarded(const std::function<void()>& Handler) {
  RunHandler(FUi.Messages, Handler);
}

void MainWindow::showPageIndicator() {
  pageIndicator->setText(QString("Page %1 of %2").arg(State.CurrentPage).arg(State.PageCount));
}

void MainWindow::setStatusText(const std::string& Text) {
  FDocumentPath->setText(QString::fromStdString(Text));
}

std::string MainWindow::statusText() const {
  return FDocumentPath->text().toStdString();
}

std::string MainWindow::paneText() const {
  return textPane->toPlainText().toStdString();
}

void MainWindow::startUp() {
  State.OcrLanguage = DefaultLanguage(FEngine);
  // firstDocument resolves a relative name against this folder, so it is set before the open
  // below.
  State.CurrentFolder = CurrentFolder();
  State.EngineFolder = EngineFolderOf(FProgramFolder);
  State.WorkFolder = ProvisionWorkFolder(FEngine, State.EngineFolder, TempFolder());
  // Set before openFile takes its copy of State, so that a first document that cannot be read
  // falls back to page 1.
  State.CurrentPage = 1;
  openFile(firstDocument());
}

std::string MainWindow::firstDocument() const {
  if (FFirstDocument.empty()) return FProgramFolder + "/test.tif";
  return AbsoluteFrom(State.CurrentFolder, FFirstDocument);
}

void MainWindow::openFile(const std::string& File) {
  // Copies for the way back if the file has no readable page.
  const std::string PreviousStatus = statusText();
  const TShellState Previous = State;
  // Set before the file is read: one that cannot be opened at all raises
  // with the new name already shown, as it always did.
  setStatusText(File);
  State.DocumentFile = File;
  State.CurrentPage = 1;
  // The turns are kept by page number and belong to the document before.
  State.PageAngles.clear();
  SelectPage(pageIO.Params, 1);
  const TReadOutcome Read = readPage(File, 1);
  // readPage shows nothing on failure, so the old page is still in view; restoring the status,
  // State and the selected page makes the three agree with it again.
  if (!Read.Count) {
    setStatusText(PreviousStatus);
    State = Previous;
    SelectPage(pageIO.Params, Previous.CurrentPage);
    showUnreadable("Cannot open \"" + File + "\": " + Read.Reason);
    return;
  }
  // A count of 0 would leave the document without a page to stand on, so it becomes "Page 1 of 1".
  State.PageCount = std::max(*Read.Count, 1);
  showPageIndicator();
}

MainWindow::TReadOutcome MainWindow::readPage(const std::string& File, int Page, int Angle) {
  // A reader of its own keeps the shown page intact until the new one has loaded. The result holds
  // either a count or a reason, never both.
  TImageIO Reader;
  Reader.SetMonoConversion(pageIO.MonoConversion());
  int Count = 0;
  {
    // A metafile's or a video's description is asked of the renderer too.
    TPaintingLoad Painting(Reader);
    Count = Reader.ReadDocumentParams(File, Page);
    Reader.LoadDocumentPage(File, Page);
  }
  if (Reader.Aborting || !Reader.Bitmap()->HasPixels()) return {{}, FailureReasonOf(Reader)};
  showPage(Reader);
  // The turn acts on the view's buffer and on pageIO.Params, so it can come only after showPage
  // has filled both.
  if (Angle != 0) turnShownPage(Angle);
  return {Count, {}};
}

void MainWindow::showPage(const TImageIO& Reader) {
  // Reader is gone once readPage returns, so pixels and parameters are handed over here. Refresh
  // comes last, as the view's images are derived from the buffer.
  pageView->Bitmap()->Assign(*Reader.Bitmap());
  pageView->SetResolution(Reader.Params.DpiX(), Reader.Params.DpiY());
  pageIO.Params = Reader.Params;
  pageView->Refresh();
}

void MainWindow::showUnreadable(const std::string& Text) {
  FUi.Messages.Show(Text, ApplicationTitle(), TMessageIcon::Critical);
}

void MainWindow::showProblem(const std::string& Text) {
  FUi.Messages.Show(Text, ApplicationTitle(), TMessageIcon::Warning);
}

void MainWindow::turnToPage(int Page) {
  const int PreviousPage = State.CurrentPage;
  // Only a page that stops its reader is reported; a document that went away
  // meanwhile is swallowed, the page number already changed.
  try {
    State.CurrentPage = Page;
    SelectPage(pageIO.Params, Page);
    // A page turned earlier in this document has to be turned again, since it is read afresh from
    // the file.
    const auto Turned = State.PageAngles.find(Page);
    const TReadOutcome Read =
        readPage(State.DocumentFile, Page, Turned == State.PageAngles.end() ? 0 : Turned->second);
    if (!Read.Count) {
      // The old page was never taken off the view, so only the numbers go back.
      State.CurrentPage = PreviousPage;
      SelectPage(pageIO.Params, PreviousPage);
      showUnreadable("Cannot open page " + std::to_string(Page) + " of \"" + State.DocumentFile +
                     "\": " + Read.Reason);
      return;
    }
    State.PageCount = *Read.Count;
    showPageIndicator();
  } catch (const std::exception&) {
  }
}

void MainWindow::openDocument() {
  guarded([this] {
    // Where the user last opened a document, else beside the one shown.
    TOpenDialogSpec Spec = openDialogSpec;
    if (Spec.InitialFolder.empty() && ownDocument())
      Spec.InitialFolder = FolderOf(State.DocumentFile);
    const std::optional<std::string> Name = FUi.Dialogs.Open(Spec);
    if (Name) openNamedDocument(*Name);
  });
}

void MainWindow::openNamedDocument(const std::string& Name) {
  State.CurrentFolder = FolderOf(Name);
  // Noted before the open is tried, so the dialog starts in this folder again even if the file
  // proves unreadable.
  FRemembered.OpenFolder = openDialogSpec.InitialFolder = State.CurrentFolder;
  openChosenFile(Name);
}

// A file dropped from a file manager opens as if chosen in the open dialog.
// While OCR All Pages reads the document, no other may take its place.
void MainWindow::dragEnterEvent(QDragEnterEvent* Event) {
  if (openAction->isEnabled() && !droppedFile(Event->mimeData()).empty())
    Event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* Event) {
  const std::string File = droppedFile(Event->mimeData());
  // Checked again, because a job may have started since the drag came in.
  if (!openAction->isEnabled() || File.empty()) return;
  Event->acceptProposedAction();
  guarded([this, &File] { openNamedDocument(File); });
}

std::string MainWindow::droppedFile(const QMimeData* Data) {
  if (!Data || !Data->hasUrls() || Data->urls().isEmpty()) return {};
  // Only the first of several files counts, and a web address is refused. encodeName gives the
  // bytes the file system uses for the name.
  const QUrl First = Data->urls().first();
  return First.isLocalFile() ? QFile::encodeName(First.toLocalFile()).toStdString() : std::string();
}

void MainWindow::openChosenFile(const std::string& File) {
  openFile(File);
  // openFile puts the former State back when it fails, so another name here means the file was not
  // opened and is not listed.
  if (State.DocumentFile != File) return;
  std::vector<std::string>& Recent = FRemembered.RecentFiles;
  // Removing first avoids a double entry: opening c with the list a, b, c gives c, a, b.
  std::erase(Recent, File);
  Recent.insert(Recent.begin(), File);
  if (Recent.size() > MaxRecentFiles) Recent.resize(MaxRecentFiles);
  showRecentFiles();
}

// The old items go later: the one being triggered may be the caller.
void MainWindow::showRecentFiles() {
  for (QAction* Old : recentFilesMenu->actions()) {
    recentFilesMenu->removeAction(Old);
    Old->deleteLater();
  }
  const std::vector<std::string>& Recent = FRemembered.RecentFiles;
  for (size_t I = 0; I < Recent.size(); ++I) {
    // A copy, not a reference: openChosenFile reorders the list while the handler is still using
    // the name.
    const std::string File = Recent[I];
    QString Name = QString::fromStdString(File);
    // Doubled so that Qt shows the character instead of taking it for a key mark.
    Name.replace('&', "&&");
    // The tenth item gets key 0. The name goes in last, so a % in it is not mistaken for a place
    // to fill.
    QAction* Item = recentFilesMenu->addAction(QString("&%1 %2").arg((I + 1) % 10).arg(Name));
    connect(Item, &QAction::triggered, this,
            [this, File] { guarded([&] { openChosenFile(File); }); });
  }
  recentFilesMenu->setEnabled(!Recent.empty() && openAction->isEnabled());
}

void MainWindow::nextPage() {
  if (State.CurrentPage == State.PageCount) return;
  turnToPage(State.CurrentPage + 1);
}

void MainWindow::previousPage() {
  if (State.CurrentPage == 1) return;
  turnToPage(State.CurrentPage - 1);
}

void MainWindow::firstPage() {
  if (State.CurrentPage != 1) turnToPage(1);
}

void MainWindow::lastPage() {
  if (State.CurrentPage != State.PageCount) turnToPage(State.PageCount);
}

void MainWindow::scanDocument() {
  guarded([this] {
    if (!FScanCommand) return;
    // Only the name goes: a link planted there is removed, never followed.
    RemoveFile(FScannedFile);
    // The file is looked for right after this call, so the command must not return before the scan
    // is saved. As the old file was removed, a cancelled scan leaves nothing to open.
    FScanCommand();
    // A file someone else left under the shared name is not our scan.
    if (IsOwnRegularFile(FScannedFile)) openScannedDocument();
  });
}

// As Open does, from the name the scan dialog saves to.
void MainWindow::openScannedDocument() {
  // Unlike openFile this reads first and changes State only on success, so there is nothing to put
  // back on failure.
  const TReadOutcome Read = readPage(FScannedFile, 1);
  if (!Read.Count) {
    showUnreadable("Cannot open \"" + FScannedFile + "\": " + Read.Reason);
    return;
  }
  State.DocumentFile = FScannedFile;
  State.CurrentPage = 1;
  State.PageAngles.clear();
  SelectPage(pageIO.Params, 1);
  State.PageCount = std::max(*Read.Count, 1);
  showPageIndicator();
  setStatusText(FScannedFile);
}

void MainWindow::startOcr() {
  guarded([this] {
    // Where the new text will start, in QString units, as text cursors count them: with 120 there
    // already, the run's words are linked from 120 on.
    const int Offset = int(textPane->toPlainText().size());
    const TPageKey Page = shownPage();
    // The run's own text would otherwise reach paneChanged as if the user had typed it.
    FLinksFollowEdits = false;
    // A destructor does this so that it also happens when the run throws. It runs after AddRun, at
    // the end of the block, so the new words are marked too.
    const struct TFollowAgain {
      MainWindow& Window;
      ~TFollowAgain() {
        Window.FLinksFollowEdits = true;
        Window.markUnsureWords();
      }
    } FollowAgain{*this};
    const TOcrRunResult Result = FOcr->Run(OcrRunRequestOf(State));
    ApplyOcrRun(Result, State);
    if (Result.TextAppended)
      FWordLinks.AddRun(Page, textPane->toPlainText().mid(Offset), Offset,
                        ReadHocrWords(Result.Hocr));
  });
}

TPageKey MainWindow::shownPage() const {
  // The size tells a page from itself after a quarter turn: 2000 by 3000 becomes 3000 by 2000, and
  // boxes found before the turn no longer fit.
  return {State.DocumentFile, State.CurrentPage, pageView->Shown().size()};
}

void MainWindow::paneChanged(int Position, int Removed, int Added) {
  if (!FLinksFollowEdits) return;
  // The links are updated first, as the marks are rebuilt from them.
  FWordLinks.Edited(Position, Removed, Added);
  markUnsureWords();
}

void MainWindow::showWordAtCursor() {
  const std::optional<TLinkedWord> Word =
      FWordLinks.WordAt(shownPage(), textPane->textCursor().position());
  // With no word at the cursor the empty box takes the old outline away.
  pageView->setWordBox(Word ? Word->Box : QRect());
  if (Word) pageView->showPageArea(Word->Box);
}

void MainWindow::selectWordAt(QPoint PagePixel) {
  if (const std::optional<TLinkedWord> Word = FWordLinks.WordOnPage(shownPage(), PagePixel))
    selectPaneWord(*Word);
}

void MainWindow::selectPaneWord(const TLinkedWord& Word) {
  QTextCursor Cursor(textPane->document());
  Cursor.setPosition(Word.Start);
  Cursor.setPosition(Word.End(), QTextCursor::KeepAnchor);
  // Moves the cursor, so showWordAtCursor runs through cursorPositionChanged and updates the
  // outline on the page without a call from here.
  textPane->setTextCursor(Cursor);
  textPane->ensureCursorVisible();
}

void MainWindow::nextUnsureWord() {
  // Searching from the end of the selection steps past the word the last call selected;
  // previousUnsureWord searches from the start of it for the same reason.
  if (const auto Word = FWordLinks.NextUnsure(textPane->textCursor().selectionEnd()))
    selectPaneWord(*Word);
}

void MainWindow::previousUnsureWord() {
  if (const auto Word = FWordLinks.PreviousUnsure(textPane->textCursor().selectionStart()))
    selectPaneWord(*Word);
}

// Marked beside the text, not in it: the pane's text and its undo stay the engine's and the user's.
void MainWindow::markUnsureWords() {
  QTextCharFormat Unsure;
  Unsure.setUnderlineStyle(QTextCharFormat::WaveUnderline);
  Unsure.setUnderlineColor(QColor(220, 0, 0));
  Unsure.setBackground(QColor(255, 236, 170));
  QList<QTextEdit::ExtraSelection> Marks;
  for (const TLinkedWord& Word : FWordLinks.UnsureWords()) {
    QTextCursor Cursor(textPane->document());
    Cursor.setPosition(Word.Start);
    Cursor.setPosition(Word.End(), QTextCursor::KeepAnchor);
    Marks.push_back({Cursor, Unsure});
  }
  // Replaces the whole earlier set, so words that are no longer unsure lose their mark.
  textPane->setExtraSelections(Marks);
}

void MainWindow::ocrAllPages() {
  guarded([this] { FAllPages->OcrAllPages(State); });
}

void MainWindow::saveSearchablePdf() {
  guarded([this] {
    FAllPages->SaveSearchablePdf(State, namedAfterDocument(FAllPages->PdfDialogSpec));
  });
}

// The job reads the document through its own reader, so the pages stay
// free to turn and zoom while it runs; a new document must wait for it.
void MainWindow::setDocumentJobRunning(bool Running) {
  for (QAction* Action :
       {startOcrAction, ocrAllPagesAction, saveSearchablePdfAction, openAction, scanAction})
    Action->setEnabled(!Running);
  for (QToolButton* Button : {startOcrButton, openButton, scanButton}) Button->setEnabled(!Running);
  recentFilesMenu->setEnabled(!Running && !FRemembered.RecentFiles.empty());
  // Disabling the focused command moves the focus on down the chain, to the
  // language box; the page takes it back when the job ends.
  if (!Running && !textPane->hasFocus()) pageView->setFocus();
}

void MainWindow::clearText() {
  guarded([this] { textPane->clear(); });
}

void MainWindow::exportToWord() {
  const std::string Text = paneText();
  if (Text.empty())
    return FUi.Messages.Show("There is no text to export.", ApplicationTitle(),
                             TMessageIcon::Information);
  guarded([&] { writeRtfForWordProcessor(Text); });
}

void MainWindow::writeRtfForWordProcessor(const std::string& Text) {
  const std::string Rtf = RtfDocument(Text, "Arial", 13);
  const std::string Path = State.CurrentFolder + "/Document.rtf";
  try {
    // The program picks this name itself, hence NoFollow; a name the user chose in a dialog is
    // written with Follow.
    WriteWholeFile(Path, Rtf, TLinkRule::NoFollow);
  } catch (const std::exception& Error) {
    // nullopt because no finished copy lies here that would have to be removed later.
    return saveRtfWhereChosen(Text, Rtf, Error.what(), std::nullopt);
  }
  // Counts as saved before a program is asked to open it: the file exists whatever comes of that.
  textSavedTo(Path, Text);
  if (!FUi.Desktop.Open(Path))
    saveRtfWhereChosen(Text, Rtf,
                       "No program is set up to open RTF documents, so the text was saved to \"" +
                           Path + "\".",
                       Path);
}

// Why says what became of the export; Written names the copy the current
// folder holds, if it could be written there.
void MainWindow::saveRtfWhereChosen(const std::string& Text, const std::string& Rtf,
                                    const std::string& Why,
                                    const std::optional<std::string>& Written) {
  if (!FUi.Messages.Confirm(Why + "\n\nChoose where to keep Document.rtf?", ApplicationTitle()))
    return;
  TSaveDialogSpec Spec = rtfDialogSpec;
  Spec.InitialFolder = State.CurrentFolder;
  const std::optional<std::string> Name = FUi.Dialogs.Save(Spec);
  if (!Name) return;
  State.CurrentFolder = FolderOf(*Name);
  // Written before the first copy is removed, so a failure here still leaves that one.
  WriteWholeFile(*Name, Rtf, TLinkRule::Follow);
  // Moved, not copied: the folder the user did not choose keeps nothing.
  std::error_code Unknown;
  // If the user chose the very same file, equivalent is true and it stays. An error counts as a
  // different file rather than throwing.
  if (Written && !std::filesystem::equivalent(*Written, *Name, Unknown)) RemoveFile(*Written);
  textSavedTo(*Name, Text);
}

// The start image beside the program is nobody's document to name a file after.
bool MainWindow::ownDocument() const {
  return !State.DocumentFile.empty() && FolderOf(State.DocumentFile) != FProgramFolder;
}

TSaveDialogSpec MainWindow::namedAfterDocument(const TSaveDialogSpec& Spec) const {
  return ownDocument() ? NamedAfterDocument(Spec, State.DocumentFile) : Spec;
}

void MainWindow::saveText() {
  guarded([this] { saveTextToChosenFile(); });
}

bool MainWindow::saveTextToChosenFile() {
  // Taken once, before the dialog, so that what is written and what textSavedTo records are the
  // same text.
  const std::string Text = paneText();
  if (Text.empty()) {
    FUi.Messages.Show("There is no text to save.", ApplicationTitle(), TMessageIcon::Information);
    return false;
  }
  const std::optional<std::string> Name = FUi.Dialogs.Save(namedAfterDocument(saveDialogSpec));
  if (!Name) return false;
  State.CurrentFolder = FolderOf(*Name);
  WriteWholeFile(*Name, Text, TLinkRule::Follow);
  textSavedTo(*Name, Text);
  return true;
}

void MainWindow::openHomePage() {
  guarded([this] {
    if (homePageAddress.empty())
      return showProblem("No home page address was set when this program was built.");
    if (!FUi.Desktop.Open(homePageAddress))
      showProblem("No web browser is set up to open \"" + homePageAddress + "\".");
  });
}

// The engine's page keeps the turned page's resolutions, swapped with its sides.
// The turn stays with the page: it comes back when the page is shown again,
// and OCR All Pages and the searchable PDF take the page turned.
void MainWindow::rotatePage(int Angle) {
  guarded([this, Angle] {
    turnShownPage(Angle);
    // The subscript adds the page with 0 if it has no turn yet; its entry is erased below when the
    // turns cancel out.
    int& Turned = State.PageAngles[State.CurrentPage];
    // % keeps the sign in C++, hence the added 360: 0 - 90 gives -90 and then 270, while 270 + 90
    // gives 0.
    Turned = ((Turned + Angle) % 360 + 360) % 360;
    if (Turned == 0) State.PageAngles.erase(State.CurrentPage);
  });
}

void MainWindow::turnShownPage(int Angle) {
  // Serves a turn by the user as well as the one readPage restores, and so leaves PageAngles
  // alone.
  pageView->rotate(Angle);
  if (Angle % 180 == 0) return;
  // Kept aside because the next line overwrites it. The view has swapped its own pair already, in
  // rotate.
  const int DpiX = pageIO.Params.DpiX();
  pageIO.Params.SetDpiX(pageIO.Params.DpiY());
  pageIO.Params.SetDpiY(DpiX);
}

void MainWindow::chooseLanguage() {
  guarded([this] {
    // With nothing selected the index is -1, which becomes a huge size_t and fails the range test.
    const size_t Chosen = size_t(languageBox->currentIndex());
    if (Chosen < FLanguages.size()) State.OcrLanguage = FLanguages[Chosen].Code;
  });
}

// A text that names a language not offered leaves the languages as they were, and says so.
void MainWindow::chooseTypedLanguages() {
  guarded([this] {
    const QString Typed = languageBox->currentText();
    if (const std::optional<std::string> Chosen = ChosenLanguages(Typed, FLanguages)) {
      State.OcrLanguage = *Chosen;
      return;
    }
    // Put back before the message is shown, so that another editingFinished meanwhile finds the
    // restored text and not the refused one.
    showLanguage();
    showProblem("\"" + Typed.toStdString() + "\" names a language that is not installed; " +
                State.OcrLanguage + " is read.");
  });
}

void MainWindow::showLanguage() {
  // Without it setCurrentIndex would call chooseLanguage, though State already holds the choice.
  const QSignalBlocker Quiet(languageBox);
  for (size_t I = 0; I < FLanguages.size(); ++I)
    if (FLanguages[I].Code == State.OcrLanguage) {
      languageBox->setCurrentIndex(int(I));
      return;
    }
  // Several codes joined, such as "eng+deu", match no single item and are shown as text.
  languageBox->setEditText(QString::fromStdString(State.OcrLanguage));
}

void MainWindow::openLanguageFolder() {
  guarded([this] {
    const std::string Folder = FEngine.LanguageFolder(State.EngineFolder);
    std::error_code Unknown;
    // This form returns false for a missing folder or an error instead of throwing.
    if (!std::filesystem::is_directory(Folder, Unknown))
      return showProblem("The language folder \"" + Folder + "\" does not exist.");
    if (!FUi.Desktop.Open(Folder))
      showProblem("No file manager is set up to open the language folder \"" + Folder + "\".");
  });
}

void MainWindow::showAbout() {
  guarded([this] {
    FUi.Messages.Show(std::string("Orvik Vellora v1  ") + VELLORA_VERSION, ApplicationTitle(),
                      TMessageIcon::None);
  });
}

} // namespace vellora
