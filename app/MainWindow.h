#pragma once
// The main window: tool bar, page view, text pane, menus, and the handlers
// of the shell and of the OCR run.

#include "app/ImageView.h"
#include "app/OcrAllPages.h"
#include "app/OcrBridge.h"
#include "app/ShellState.h"
#include "app/TextPane.h"
#include "app/WordLinks.h"
#include "imageio/ImageIO.h"
#include "ocr/OcrEngine.h"
#include "platform/Process.h"
#include "platform/Ui.h"

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QFrame;
class QMenu;
class QMimeData;
class QLabel;
class QSplitter;
class QToolButton;

namespace vellora {

class MainWindow : public QMainWindow {
  Q_OBJECT
public:
  // ProgramFolder holds the start image "test.tif" and the engine folder "ocr".
  // FirstDocument, a file named on the command line, is shown in place of
  // the start image; a relative name starts from the current folder.
  MainWindow(TUi Ui, IProcessRunner& Runner, std::string ProgramFolder,
             std::string FirstDocument = {}, QWidget* Parent = nullptr);
  ~MainWindow() override;

  // Makes File the current document and shows its first page.
  void openFile(const std::string& File);
  // The scanning side: ShowDialog shows the scan dialog modally, and a scan
  // leaves its document as ScannedFile. Without a dialog Scan does nothing.
  void setScanCommand(std::function<void()> ShowDialog, std::string ScannedFile) {
    FScanCommand = std::move(ShowDialog);
    FScannedFile = std::move(ScannedFile);
  }
  std::string statusText() const;
  // Takes the window's place, panes, zoom, language and dialog folders from
  // Settings, and gives them back to it when the window closes.
  void rememberWith(ISettingsStore& Settings);

  // The commands, each behind one action that its menu item and its tool button share.
  void openDocument();
  void scanDocument();
  void saveText();
  void exportToWord();
  void startOcr();
  void ocrAllPages();
  void saveSearchablePdf();
  void clearText();
  void nextPage();
  void previousPage();
  void firstPage();
  void lastPage();
  void openHomePage();
  void openLanguageFolder();
  void showAbout();
  // The language of the list's item, or the codes typed, several joined by '+'.
  void chooseLanguage();
  void chooseTypedLanguages();
  // Turns the shown page, on screen and as the engine reads it, by 90 degrees.
  void rotatePage(int Angle);
  // Selects the next or the previous word the engine was unsure of.
  void nextUnsureWord();
  void previousUnsureWord();

  TShellState State;

  QAction* openAction = nullptr;
  QAction* scanAction = nullptr;
  QAction* saveTextAction = nullptr;
  QAction* exportToWordAction = nullptr;
  QAction* exitAction = nullptr;
  QAction* startOcrAction = nullptr;
  QAction* ocrAllPagesAction = nullptr;
  QAction* saveSearchablePdfAction = nullptr;
  QAction* clearTextAction = nullptr;
  QAction* nextPageAction = nullptr;
  QAction* previousPageAction = nullptr;
  QAction* firstPageAction = nullptr;
  QAction* lastPageAction = nullptr;
  QAction* homePageAction = nullptr;
  QAction* openLanguageFolderAction = nullptr;
  QAction* aboutAction = nullptr;
  QAction* fitPageAction = nullptr;
  QAction* fitWidthAction = nullptr;
  QAction* actualSizeAction = nullptr;
  QAction* zoomInAction = nullptr;
  QAction* zoomOutAction = nullptr;
  QAction* rotateLeftAction = nullptr;
  QAction* rotateRightAction = nullptr;
  QAction* nextUnsureAction = nullptr;
  QAction* previousUnsureAction = nullptr;

  QToolButton* scanButton = nullptr;
  QToolButton* openButton = nullptr;
  QToolButton* startOcrButton = nullptr;
  QToolButton* saveTextButton = nullptr;
  QToolButton* exportToWordButton = nullptr;
  QToolButton* homePageButton = nullptr;
  QToolButton* previousPageButton = nullptr;
  QToolButton* nextPageButton = nullptr;
  QToolButton* clearTextButton = nullptr;
  QToolButton* fitPageButton = nullptr;
  QToolButton* fitWidthButton = nullptr;
  QToolButton* actualSizeButton = nullptr;
  QToolButton* zoomInButton = nullptr;
  QToolButton* zoomOutButton = nullptr;
  QLabel* zoomLabel = nullptr;
  QMenu* recentFilesMenu = nullptr;
  QLabel* pageIndicator = nullptr;
  QLabel* busyLabel = nullptr;
  QComboBox* languageBox = nullptr;
  TImageView* pageView = nullptr;
  TTextPane* textPane = nullptr;
  QSplitter* viewSplitter = nullptr;

  TImageIO pageIO;
  TOpenDialogSpec openDialogSpec;
  TSaveDialogSpec saveDialogSpec;
  // Where the word processor's document goes when no program opens it in the current folder.
  TSaveDialogSpec rtfDialogSpec;
  // The address the home-page command opens; empty when the build gave none.
  std::string homePageAddress;

protected:
  // Text never saved is saved or let go first, as the user answers; then a
  // running whole-document job is cancelled and its worker waited for.
  void closeEvent(QCloseEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;

private:
  void createActions();
  void assignShortcuts();
  QWidget* createZoomBar();
  void createMenus();
  void createToolBar();
  void createWorkArea();
  void createStatusBar();
  void connectCommands();
  void placeOnScreen();

  QAction* command(const char* Name, const QString& Text);
  QToolButton* toolButton(QAction* Command, const char* Name, const QString& Caption,
                          const QString& Hint, const char* Icon);
  void createLabels();
  void guarded(const std::function<void()>& Handler);
  void startUp();
  std::string firstDocument() const;
  // The file's page count, or why its page cannot be shown.
  struct TReadOutcome {
    std::optional<int> Count;
    std::string Reason;
  };
  // Shows page Page (from 1) of File, as the format its content names counts
  // and reads pages; when the page cannot be read, the page on screen stays
  // and the outcome says why.
  // Angle turns the page as the user turned it before.
  TReadOutcome readPage(const std::string& File, int Page, int Angle = 0);
  void showPage(const TImageIO& Reader);
  // The page on screen and as the engine reads it, its resolutions swapped with its sides.
  void turnShownPage(int Angle);
  void showUnreadable(const std::string& Text);
  void turnToPage(int Page);
  void openScannedDocument();
  void showPageIndicator();
  void setStatusText(const std::string& Text);
  std::string paneText() const;
  void showProblem(const std::string& Text);
  bool ownDocument() const;
  // Spec starting beside the user's own document and offering its name with Spec's extension.
  TSaveDialogSpec namedAfterDocument(const TSaveDialogSpec& Spec) const;
  // Save Text's steps; true when the text was written.
  bool saveTextToChosenFile();
  // The Word export: written in the current folder for the word processor,
  // or where the user chooses when nothing opens it there.
  void writeRtfForWordProcessor(const std::string& Text);
  void saveRtfWhereChosen(const std::string& Text, const std::string& Rtf, const std::string& Why,
                          const std::optional<std::string>& Written);
  void textSavedTo(const std::string& File, const std::string& Text);
  // The pane holds text that neither Save Text nor the export has written since it last changed.
  bool textUnsaved() const;
  bool mayClose();
  TRememberedSettings settingsToRemember() const;
  // Opens a document the user chose and puts it first among the recent files.
  void openChosenFile(const std::string& File);
  // Open's steps once a name is chosen, from the dialog or by a drop.
  void openNamedDocument(const std::string& Name);
  // The first local file among Data's addresses, or empty.
  static std::string droppedFile(const QMimeData* Data);
  void showRecentFiles();
  // The commands that would disturb a whole-document job wait for its end.
  void setDocumentJobRunning(bool Running);
  // The words of the pane linked to the page.
  TPageKey shownPage() const;
  void paneChanged(int Position, int Removed, int Added);
  void showWordAtCursor();
  void selectWordAt(QPoint PagePixel);
  void selectPaneWord(const TLinkedWord& Word);
  void markUnsureWords();
  // The box shows the languages the engine is given.
  void showLanguage();

  TUi FUi;
  std::string FProgramFolder;
  std::string FFirstDocument;
  // Runs every OCR request and names the languages the list offers.
  const IOcrEngine& FEngine = InstalledEngine();
  QFrame* FToolPanel = nullptr;
  QLabel* FDocumentPath = nullptr;
  std::unique_ptr<TOcrBridge> FOcrHost;
  std::unique_ptr<TOcrRun> FOcr;
  std::unique_ptr<TOcrAllPages> FAllPages;
  std::function<void()> FScanCommand;
  std::string FScannedFile;
  std::string FSavedText;
  ISettingsStore* FSettings = nullptr;
  // What was loaded, with the folders this run has chosen since.
  TRememberedSettings FRemembered;
  // The languages the box lists, in its order.
  std::vector<TOcrLanguage> FLanguages;
  TWordLinks FWordLinks;
  // Off while a run rewrites the pane: the text before its own stays as it was.
  bool FLinksFollowEdits = true;
};

} // namespace vellora
