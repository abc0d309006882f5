#include "app/OcrAllPages.h"

#include "ocr/ImagePage.h"
#include "ocr/OcrRun.h"
#include "platform/Files.h"
#include "platform/QtUi.h"

#include <QProgressDialog>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <filesystem>

namespace vellora {

namespace {

// More lines than this would push the message box past the screen.
constexpr size_t MaxListedPages = 10;

// Returns an empty string when no page failed, which ReportProblems takes as nothing to show. With
// 13 failed pages, ten are listed, the eleventh ends the loop, and the last line reads "and 3 more
// pages".
std::string FailedPagesText(const TDocumentOcrResult& Result) {
  const std::vector<int> Failed = Result.FailedPages();
  if (Failed.empty()) return {};
  std::string Text = "OCR failed on " + std::to_string(Failed.size()) + " of " +
                     std::to_string(Result.Pages.size()) + " pages:";
  size_t Listed = 0;
  for (const TPageOcrResult& Page : Result.Pages) {
    if (Page.Status != TPageOcrStatus::Failed) continue;
    if (Listed++ == MaxListedPages) break;
    Text += "\nPage " + std::to_string(Page.Page) + ": " + Page.Reason;
  }
  if (Failed.size() > MaxListedPages)
    Text += "\nand " + std::to_string(Failed.size() - MaxListedPages) + " more pages";
  return Text;
}

// "Pages 4-12 were not read: cancelled."
std::string CancelledText(const TDocumentOcrResult& Result) {
  std::string Note = Result.CancelledNote();
  if (Note.empty()) return {};
  Note[0] = char(std::toupper(static_cast<unsigned char>(Note[0])));
  return Note + ".";
}

// The pages Earlier read that Later did not, for the same document: a
// cancelled second run loses nothing the first one read.
TDocumentOcrResult WithPagesOf(const TDocumentOcrResult& Earlier, TDocumentOcrResult Later) {
  if (Earlier.Pages.size() != Later.Pages.size()) return Later;
  for (size_t I = 0; I < Later.Pages.size(); ++I)
    if (Later.Pages[I].Status != TPageOcrStatus::Done &&
        Earlier.Pages[I].Status == TPageOcrStatus::Done)
      Later.Pages[I] = Earlier.Pages[I];
  return Later;
}

QString PageOfText(int Done, int Total) {
  return QString("Page %1 of %2").arg(Done).arg(Total);
}

} // namespace

TOcrAllPages::TOcrAllPages(QWidget& Window, IOcrHost& Pane, TUi Ui, const IOcrEngine& Engine)
    : FWindow(Window), FPane(Pane), FUi(Ui), FEngine(Engine) {
  PdfDialogSpec.Title = "Save as Searchable PDF";
  PdfDialogSpec.Filter = "PDF files|*.pdf";
  PdfDialogSpec.DefaultExtension = "pdf";
  PdfDialogSpec.FileName = "Document.pdf";
  PdfDialogSpec.OverwritePrompt = true;
}

TOcrAllPages::~TOcrAllPages() {
  // The window that listens is going away too.
  blockSignals(true);
  // Destroying a std::thread that is still joinable terminates the program, so the worker must be
  // joined first.
  CancelAndWait();
}

void TOcrAllPages::OcrAllPages(const TShellState& State) {
  if (Running()) return;
  const TDocumentKey Key = KeyOf(State);
  Start(State, [this, Key](const TDocumentOcrResult& Result) {
    KeepPdfs(Key, Result);
    // The pages read before a cancel are the user's work: they go to the
    // pane, and the message names the pages missing.
    if (Result.Error.empty() && (!Result.Cancelled || Result.AnyDone())) AppendText(Result);
    if (!Result.Cancelled || Result.AnyDone()) ReportProblems(Result);
  });
}

void TOcrAllPages::SaveSearchablePdf(TShellState& State, const TSaveDialogSpec& Dialog) {
  if (Running()) return;
  const std::optional<std::string> Target = FUi.Dialogs.Save(Dialog);
  if (!Target) return;
  State.CurrentFolder = FolderOf(*Target);
  const TDocumentKey Key = KeyOf(State);
  if (FKept && FKept->Key == Key) return SavePdf(FKept->Result, Key.File, *Target);
  Start(State, [this, Key, Target = *Target](const TDocumentOcrResult& Result) {
    KeepPdfs(Key, Result);
    SavePdf(Result, Key.File, Target);
  });
}

void TOcrAllPages::CancelAndWait() {
  if (!Running()) return;
  FJob->Cancel();
  // The worker uses the job by reference, so the job may be freed only after the join. A result
  // already queued then finds no running job, and its handler is dropped uncalled.
  FWorker.join();
  FJob.reset();
  FFinished = nullptr;
  CloseProgress();
  emit runningChanged(false);
}

TOcrAllPages::TDocumentKey TOcrAllPages::KeyOf(const TShellState& State) {
  TDocumentKey Key{State.DocumentFile, State.OcrLanguage};
  Key.PageAngles = State.PageAngles;
  std::error_code Error;
  const std::filesystem::path File(State.DocumentFile);
  const uintmax_t Size = std::filesystem::file_size(File, Error);
  if (Error) return Key;
  const auto Modified = std::filesystem::last_write_time(File, Error);
  if (Error) return Key;
  Key.Size = int64_t(Size);
  Key.Modified = int64_t(Modified.time_since_epoch().count());
  return Key;
}

TDocumentOcrRequest TOcrAllPages::RequestFor(const TShellState& State) const {
  TDocumentOcrRequest Request;
  Request.Document = State.DocumentFile;
  Request.WorkFolder = State.WorkFolder;
  Request.EngineFolder = State.EngineFolder;
  Request.Language = State.OcrLanguage.empty() ? DefaultLanguage(FEngine) : State.OcrLanguage;
  Request.FirstPage = 1;
  // The engine writes the PDF from the recognition it has just made, so a
  // later save as searchable PDF costs no second run.
  Request.Pdf = true;
  Request.ImagePages = DocumentImagePage;
  Request.PageAngles = State.PageAngles;
  return Request;
}

void TOcrAllPages::Start(const TShellState& State, TFinished Finished) {
  FJob = std::make_unique<TDocumentOcrJob>(RequestFor(State), FEngine, FRunner);
  const unsigned Number = ++FJobNumber;
  try {
    FWorker = std::thread([this, Number, Job = FJob.get()] { RunJob(*Job, Number); });
  } catch (...) {
    FJob.reset();
    throw;
  }
  FFinished = std::move(Finished);
  OpenProgress(State.PageCount);
  emit runningChanged(true);
}

// On the worker thread: everything for the window goes through its event queue.
void TOcrAllPages::RunJob(TDocumentOcrJob& Job, unsigned Number) {
  auto Result = std::make_shared<TDocumentOcrResult>();
  try {
    *Result = Job.Run([this, Number](int Done, int Total, const TPageOcrResult*) {
      QMetaObject::invokeMethod(
          this, [this, Number, Done, Total] { ShowProgress(Number, Done, Total); },
          Qt::QueuedConnection);
    });
  } catch (const std::exception& Error) {
    // An exception leaving the thread function would end the program, so it travels to the window
    // as the result's error text.
    Result->Error = Error.what();
  }
  // The shared pointer keeps the result alive after the worker has returned, until the queued call
  // has run.
  QMetaObject::invokeMethod(
      this, [this, Number, Result] { Finish(Number, *Result); }, Qt::QueuedConnection);
}

void TOcrAllPages::OpenProgress(int Total) {
  FProgress = std::make_unique<QProgressDialog>(&FWindow);
  FProgress->setObjectName("ocrProgress");
  FProgress->setWindowTitle(QString::fromStdString(ApplicationTitle()));
  FProgress->setWindowModality(Qt::NonModal);
  // Reaching the last page must not close or reset the dialog; CloseProgress does that once the
  // job has ended.
  FProgress->setAutoClose(false);
  FProgress->setAutoReset(false);
  FProgress->setMinimumDuration(0);
  FProgress->setCancelButtonText("Cancel");
  // A range of 0 to 0 would show Qt's busy indicator instead of a count, hence at least 1.
  FProgress->setRange(0, std::max(Total, 1));
  FProgress->setLabelText(PageOfText(0, Total));
  connect(FProgress.get(), &QProgressDialog::canceled, this, [this] {
    // This only asks the job to stop; the worker still delivers its result through Finish.
    if (FJob) FJob->Cancel();
  });
  FProgress->show();
}

void TOcrAllPages::ShowProgress(unsigned Number, int Done, int Total) {
  // A cancelled dialog stays hidden until the engines are gone.
  if (Number != FJobNumber || !FProgress || FProgress->wasCanceled()) return;
  FProgress->setMaximum(std::max(Total, 1));
  FProgress->setValue(Done);
  FProgress->setLabelText(PageOfText(Done, Total));
}

void TOcrAllPages::Finish(unsigned Number, const TDocumentOcrResult& Result) {
  // A job already ended by CancelAndWait reports nothing.
  if (Number != FJobNumber || !Running()) return;
  FWorker.join();
  FJob.reset();
  const TFinished Finished = std::move(FFinished);
  FFinished = nullptr;
  CloseProgress();
  emit runningChanged(false);
  RunHandler(FUi.Messages, [&] { Finished(Result); });
  std::string Notes;
  for (const std::string& Note : {Result.ResolutionNote(), Result.HadTextNote()})
    if (!Note.empty()) Notes += (Notes.empty() ? "" : "; ") + Note;
  if (!Notes.empty()) emit noted(Notes);
}

void TOcrAllPages::CloseProgress() {
  if (FProgress) FProgress->hide();
  FProgress.reset();
}

// As vellora-cli does: the pages that were read are joined (a PDF
// document's own pages keep their place), and the message naming the failed
// or cancelled ones says that the file leaves them or their text out; a
// 30-page fax with one bad page is still worth searching.
void TOcrAllPages::SavePdf(const TDocumentOcrResult& Result, const std::string& Document,
                           const std::string& Target) {
  if (!Result.Error.empty()) return ReportProblems(Result);
  if (Result.AnyDone()) {
    WriteSearchablePdf(Result, Document, Target);
    emit savedTo(Target);
  }
  ReportProblems(Result, !Result.AnyDone()    ? "No searchable PDF was written."
                         : Result.PdfDocument ? "The searchable PDF has no text on them."
                                              : "The searchable PDF leaves them out.");
}

// Every run that read a page is kept, a partial one too, so that a later save
// costs no second run; what an earlier run of the same document read stays.
void TOcrAllPages::KeepPdfs(const TDocumentKey& Key, const TDocumentOcrResult& Result) {
  if (!Result.Error.empty() || !Result.AnyDone()) return;
  FKept = TKeptPdfs{Key, FKept && FKept->Key == Key ? WithPagesOf(FKept->Result, Result) : Result};
}

void TOcrAllPages::ReportProblems(const TDocumentOcrResult& Result,
                                  const std::string& MissingNote) {
  if (!Result.Error.empty()) {
    FUi.Messages.Show(Result.Error, ApplicationTitle(), TMessageIcon::Critical);
    return;
  }
  std::string Missing = FailedPagesText(Result);
  if (const std::string Cancelled = CancelledText(Result); !Cancelled.empty())
    Missing += (Missing.empty() ? "" : "\n") + Cancelled;
  if (Missing.empty()) return;
  if (!MissingNote.empty()) Missing += "\n" + MissingNote;
  FUi.Messages.Show(Missing, ApplicationTitle(), TMessageIcon::Warning);
}

void TOcrAllPages::AppendText(const TDocumentOcrResult& Result) {
  // The pane is read when the job ends, so text changed during the run is kept.
  FPane.SetPaneText(FPane.PaneText() + Result.Text());
}

} // namespace vellora
