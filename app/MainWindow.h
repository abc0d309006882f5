#pragma once
// The main window: tool bar, page view, text pane, menus, and the handlers
// of the shell and of the OCR run.

#include "app/ImageView.h"
#include "app/OcrBridge.h"
#include "app/ShellState.h"
#include "imageio/ImageIO.h"
#include "platform/Process.h"
#include "platform/Ui.h"

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QSplitter;
class QStatusBar;
class QToolButton;

namespace vellora {

class TForm1 : public QMainWindow {
  Q_OBJECT
public:
  // ProgramFolder holds the start image "test.tif" and the engine folder "ocr".
  TForm1(TUi Ui, IProcessRunner& Runner, std::string ProgramFolder, QWidget* Parent = nullptr);
  ~TForm1() override;

  // Makes File the current document and shows its first page.
  void OpenDocument(const std::string& File);
  // The scan command, supplied by the scanning side; without one Scan does nothing.
  void SetScanCommand(std::function<void()> Command) { FScanCommand = std::move(Command); }
  std::string StatusText() const;

  void FormCreate();
  void SpeedButton1Click();
  void SpeedButton2Click();
  void SpeedButton3Click();
  void SpeedButton4Click();
  void SpeedButton6Click();
  void SpeedButton7Click();
  void SpeedButton8Click();
  void SpeedButton10Click();
  void SpeedButton11Click();
  void ComboBox1Change();
  void OpenImage1Click();
  void ScanNewDocument1Click();
  void SaveText1Click();
  void Exit1Click();
  void StartOcrProcess1Click();
  void ClearTextWindow1Click();
  void OpenLanguageFolder1Click();
  void About2Click();

  TShellState State;

  QMenuBar* MainMenu1 = nullptr;
  QMenu* File1 = nullptr;
  QMenu* OCR1 = nullptr;
  QMenu* Help1 = nullptr;
  QAction* OpenImage1 = nullptr;
  QAction* ScanNewDocument1 = nullptr;
  QAction* SaveText1 = nullptr;
  QAction* Exit1 = nullptr;
  QAction* StartOcrProcess1 = nullptr;
  QAction* ClearTextWindow1 = nullptr;
  QAction* OpenLanguageFolder1 = nullptr;
  QAction* About2 = nullptr;

  QFrame* Panel1 = nullptr;
  QToolButton* SpeedButton3 = nullptr;
  QToolButton* SpeedButton4 = nullptr;
  QToolButton* SpeedButton6 = nullptr;
  QToolButton* SpeedButton10 = nullptr;
  QToolButton* SpeedButton8 = nullptr;
  QToolButton* SpeedButton11 = nullptr;
  QToolButton* SpeedButton2 = nullptr;
  QToolButton* SpeedButton1 = nullptr;
  QToolButton* SpeedButton7 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QFrame* Image1 = nullptr;
  QSplitter* Splitter1 = nullptr;
  TImageView* ImageView1 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QStatusBar* StatusBar1 = nullptr;

  TImageIO IO1;
  TOpenDialogSpec od1;
  TSaveDialogSpec Save1;

private:
  void CreateActions();
  void CreateMenus();
  void CreateToolBar();
  void CreateWorkArea();
  void CreateStatusBar();
  void ConnectHandlers();
  void PlaceOnScreen();

  QToolButton* ToolButton(const char* Name, const QString& Caption, const QString& Hint,
                          const char* Icon);
  void Guarded(const std::function<void()>& Handler);
  // Whether a page read goes on to the reader that the name's extension selects.
  enum class TPageRead { TiffOnly, ThenByExtension };
  // Shows page Index of File and returns the file's page count; nothing (and
  // the page on screen unchanged) when the page cannot be read.
  std::optional<int> ReadPage(const std::string& File, int Index, TPageRead Read);
  void ShowPage(const TImageIO& Reader);
  void ShowUnreadable(const std::string& Text);
  void TurnToPage(int Page);
  void ShowPageIndicator();
  void SetStatusText(const std::string& Text);
  std::string PaneText() const;

  TUi FUi;
  std::string FProgramFolder;
  QLabel* FStatusPanel = nullptr;
  std::unique_ptr<TOcrBridge> FOcrHost;
  std::unique_ptr<TOcrRun> FOcr;
  std::function<void()> FScanCommand;
};

} // namespace vellora
