#pragma once
// The window's whole-document OCR: "OCR All Pages" and "Save as Searchable
// PDF...". The job runs on a worker thread so the window keeps repainting and
// answering; a modeless progress dialog counts the pages and can cancel it.

#include "app/ShellState.h"
#include "ocr/DocumentOcr.h"
#include "platform/Ui.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QProgressDialog;
class QWidget;

namespace vellora {

class IOcrHost;

class TOcrAllPages : public QObject {
  Q_OBJECT
public:
  // Window parents the progress dialog; Pane receives the text; Engine reads the pages.
  TOcrAllPages(QWidget& Window, IOcrHost& Pane, TUi Ui, const IOcrEngine& Engine);
  // Cancels a running job and waits for its worker.
  ~TOcrAllPages() override;
  TOcrAllPages(const TOcrAllPages&) = delete;
  TOcrAllPages& operator=(const TOcrAllPages&) = delete;

  // Every page of State's document; the text is appended to the pane when
  // the job ends, failed pages are named in one message. A cancel keeps the
  // pages read: they are appended, and the message names those not read.
  void OcrAllPages(const TShellState& State);
  // Asks for a file name in Dialog (its folder becomes the current one), then joins every page's
  // searchable PDF into it. Pages kept by the last job on the same document and language are
  // reused, those of a cancelled job too; the message names the pages the file leaves out.
  void SaveSearchablePdf(TShellState& State, const TSaveDialogSpec& Dialog);

  bool Running() const { return FWorker.joinable(); }
  // Stops the job and waits for its worker; nothing of the job reaches the pane.
  void CancelAndWait();
  // The progress dialog of the running job, or null.
  QProgressDialog* Progress() const { return FProgress.get(); }

  // Named after the document by the window before each save.
  TSaveDialogSpec PdfDialogSpec;

signals:
  void runningChanged(bool Running);
  // A searchable PDF was written to File.
  void savedTo(const std::string& File);
  // Once for each job with something to say of its pages, for the status
  // bar: "page 2 has no resolution: placed at 300 dpi", "3 pages already had
  // text", or both.
  void noted(const std::string& Note);

private:
  using TFinished = std::function<void(const TDocumentOcrResult&)>;
  // Which document a job read: a file replaced under the same name is another document.
  struct TDocumentKey {
    std::string File;
    std::string Language;
    int64_t Size = -1;
    int64_t Modified = 0;
    // Pages turned since read the other way.
    std::map<int, int> PageAngles{};
    bool operator==(const TDocumentKey&) const = default;
  };
  struct TKeptPdfs {
    TDocumentKey Key;
    TDocumentOcrResult Result;
  };

  static TDocumentKey KeyOf(const TShellState& State);
  TDocumentOcrRequest RequestFor(const TShellState& State) const;
  void Start(const TShellState& State, TFinished Finished);
  void RunJob(TDocumentOcrJob& Job, unsigned Number);
  void OpenProgress(int Total);
  // Number tells the running job from one CancelAndWait already ended.
  void ShowProgress(unsigned Number, int Done, int Total);
  void Finish(unsigned Number, const TDocumentOcrResult& Result);
  void CloseProgress();
  void KeepPdfs(const TDocumentKey& Key, const TDocumentOcrResult& Result);
  void SavePdf(const TDocumentOcrResult& Result, const std::string& Document,
               const std::string& Target);
  // Says why Result is not a whole document, with MissingNote after the pages it lacks.
  void ReportProblems(const TDocumentOcrResult& Result, const std::string& MissingNote = {});
  void AppendText(const TDocumentOcrResult& Result);

  QWidget& FWindow;
  IOcrHost& FPane;
  TUi FUi;
  const IOcrEngine& FEngine;
  // The jobs' engines: several at once, each stopped by a cancel.
  TPosixProcessRunner FRunner;
  std::unique_ptr<TDocumentOcrJob> FJob;
  std::unique_ptr<QProgressDialog> FProgress;
  std::thread FWorker;
  unsigned FJobNumber = 0;
  TFinished FFinished;
  std::optional<TKeptPdfs> FKept;
};

} // namespace vellora
