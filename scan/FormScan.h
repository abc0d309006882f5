#pragma once
// The scan dialog: picks a scanner, scans one sheet with fixed settings and
// leaves it as a one-page Group 4 TIFF for the main window to open, in a
// folder of the user's alone under the temporary folder. Created once at
// start-up and shown modally for every scan.

#include "imageio/ImageIO.h"
#include "imageio/tiff/MultiImageIO.h"
#include "platform/PrivateFolder.h"
#include "platform/Ui.h"
#include "scan/SheetScan.h"
#include "scan/TwainManager.h"
#include "scan/TwainParams.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;

namespace vellora {

class TPageStrip;

class TFormScan : public QDialog {
  Q_OBJECT
public:
  static constexpr const char* ScannedFileName = "RuviVuvi.tif";
  static constexpr const char* TransferFileName = "twain.bmp";

  // Messages of the dialog's own come from Messages; none gives message boxes
  // owned by the dialog. LibraryFolders are where the source manager library
  // is looked for.
  explicit TFormScan(IMessageBoxes* Messages = nullptr,
                     std::vector<std::string> LibraryFolders = TDsmLibrary::SearchFolders(),
                     QWidget* Parent = nullptr);
  ~TFormScan() override;

  // The folder the scan's files live in: temp/Orvik/Scan, or this user's
  // fallback when someone else holds that one.
  const std::string& ScanFolder() const { return FScanFolder; }
  // The file a scan leaves: the scan folder + "RuviVuvi.tif".
  std::string ScannedDocument() const { return FScanFolder + "/" + ScannedFileName; }
  int SelectedSource() const { return FSelectedSource; }

  // The handlers of the buttons, by the buttons' object names.
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();

  // Each part is named by its role; its object name is the one of the form
  // design, so that it can be traced there.
  QFrame* backgroundPanel = nullptr;
  QLabel* scannerCaption = nullptr;
  QLabel* scannerName = nullptr;
  QLabel* pageCountLabel = nullptr;
  QLabel* addPagesHint = nullptr;
  QRadioButton* resolution200Button = nullptr;
  QRadioButton* resolution300Button = nullptr;
  QPushButton* selectScannerButton = nullptr;
  QPushButton* scanButton = nullptr;
  QPushButton* clearDocumentButton = nullptr;
  QPushButton* saveButton = nullptr;
  QPushButton* cancelButton = nullptr;
  QCheckBox* documentFeederBox = nullptr;
  TPageStrip* pageList = nullptr;
  // Reads the transferred page back, hidden.
  TImageIO transferImage;
  // The page list's pages as one document, saved as one TIFF.
  TMultiImageIO pageListIO;
  TTwainManager twainManager;

  // However the dialog closes, a source it left enabled is disabled, so that
  // the next Scan enables it afresh.
  void done(int Result) override;

protected:
  void showEvent(QShowEvent* Event) override;
  void changeEvent(QEvent* Event) override;

private:
  void FormCreate();
  void FormActivate();
  void Twain1TwainAcquire(TTwainBitmap& Image, bool& Cancel);

  void createControls();
  void createHiddenControls();
  void setTabOrder();
  QPushButton* button(const char* Name, const QString& Caption, QRect Place);
  void guarded(const std::function<void()>& Handler);
  void showMessage(const std::string& Text);
  void placeOnScreen();
  TSheetSettings chosenSettings() const;
  TSheetHandlers scanHandlers();
  void loadTransfer(const TTwainBitmap& Image);
  TPrivateFolder openScanFolder() const;

  std::unique_ptr<IMessageBoxes> FOwnMessages;
  IMessageBoxes& FMessages;
  TTwainParams FTwainParams;
  std::string FScanFolder;
  int FSelectedSource = 0;
  TSheetScan FSheetScan{twainManager};
};

} // namespace vellora
