#pragma once
// OCR of every page of a document: each page goes to the engine as the same
// 1-bit input a single-page run writes, in a private sub-folder of the work
// folder, with up to Jobs engines at once; the results come back in page
// order. No Qt here: the window and vellora-cli both drive it.

#include "imageio/pdf/PdfDocument.h"
#include "ocr/OcrRun.h"
#include "ocr/PdfLibrary.h"

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellora {

// A one-page PDF of a document page's own image, and the resolution it was
// placed at.
struct TImagePagePdf {
  std::string Pdf;
  int DpiX = 0, DpiY = 0;
  bool DpiAssumed = false; // the file gave none (or the screen default)
};

// Writes page Page (1-based) of Document turned by Angle (degrees
// anticlockwise, a multiple of 90) as TImagePagePdf, a page without a
// resolution placed at AssumedDpi; nothing, and Reason, when it cannot.
using TImagePageWriter = std::function<std::optional<TImagePagePdf>(
    const std::string& Document, int Page, int Angle, int AssumedDpi, std::string& Reason)>;

// The resolution a page without one is placed at, unless the user says.
inline constexpr int DefaultAssumedDpi = 300;

// What a document's content says of it as a PDF: a PDF's searchable PDF is
// the file itself with text laid over its pages, and a page that already
// carries text needs no engine.
struct TPdfPages {
  bool IsPdf = false;
  std::vector<TPdfPageFacts> Pages; // in order
  std::string Error;                // a PDF whose pages cannot be read
};
using TPdfPagesReader = std::function<TPdfPages(const std::string& Document)>;
// The file's own account, through the PDF reader's structure walk.
TPdfPages ReadPdfPages(const std::string& Document);
// The text page Page (1-based) of a PDF document already carries, for a
// page that needs no engine; nothing, and Reason, when it cannot be read.
using TPdfPageTextReader = std::function<std::optional<std::string>(const std::string& Document,
                                                                    int Page, std::string& Reason)>;
// The page's own text, told by the PDF renderer.
std::optional<std::string> ReadPdfDocumentPageText(const std::string& Document, int Page,
                                                   std::string& Reason);

struct TDocumentOcrRequest {
  std::string Document;   // the document file
  std::string WorkFolder; // as TShellState's, checked before use
  std::string EngineFolder;
  std::string Language = "eng";
  int FirstPage = 1; // 1-based
  int LastPage = 0;  // 0: the document's last page
  int Jobs = 0;      // engines at once; 0: the usable processors
  bool Pdf = false;  // also keep each page's searchable PDF
  // Writes each page's image for its searchable PDF; needed with Pdf.
  TImagePageWriter ImagePages;
  int AssumedDpi = DefaultAssumedDpi;
  bool Hocr = false;               // also keep each page's hOCR
  int TimeoutMs = EngineTimeoutMs; // per page
  // The pages the user turned, by degrees anticlockwise (90, 180, 270): each
  // is read, and placed in the searchable PDF, turned.
  std::map<int, int> PageAngles;
  // A PDF's pages that already carry text are read too, their text kept.
  bool ForceOcr = false;
  TPdfPagesReader PdfPages = ReadPdfPages;
  TPdfPageTextReader PdfPageText = ReadPdfDocumentPageText;
};

enum class TPageOcrStatus { Done, Failed, Cancelled };

struct TPageOcrResult {
  int Page = 0; // 1-based
  TPageOcrStatus Status = TPageOcrStatus::Cancelled;
  std::string Reason; // why the page failed, for the user
  std::string Text;   // the engine's txt output
  // The page's searchable PDF, when asked for: its image with the engine's
  // text layer over it.
  std::string Pdf;
  bool DpiAssumed = false; // the searchable page was placed at the assumed resolution
  int Dpi = 0;             // the resolution the engine was given; 0: the input's own
  std::string Hocr;        // the engine's hocr output naming the document and page, when asked for
  // A PDF document's page that already carried text, left to itself: Done,
  // its Text the page's own, or Failed when that cannot be read.
  bool HadText = false;
  // A PDF document's page read, when the PDF is asked for: its words, to be
  // laid over the page itself.
  TPageTextLayer Layer;
};

struct TDocumentOcrResult {
  std::vector<TPageOcrResult> Pages; // in page order, one per page of the range
  bool Cancelled = false;
  // A reason that stopped the whole job before any page ran (unreadable
  // document, work folder refused); empty otherwise.
  std::string Error;
  // The document is a PDF: its searchable PDF is the file with the pages'
  // layers laid over them, in LayerFont (the engine's glyph-less font;
  // empty: not embedded).
  bool PdfDocument = false;
  std::string LayerFont;

  // Every page's text in order, separated by form feeds.
  std::string Text() const;
  std::vector<int> FailedPages() const;
  // Pages a cancel left unread; the others keep what they got, so that the
  // pages read before it are not lost.
  std::vector<int> CancelledPages() const;
  // "pages 4-12 were not read: cancelled" ("page 4 was ..."); empty when no
  // page was left unread.
  std::string CancelledNote() const;
  bool AnyDone() const;
  // Part (Pdf, Hocr or Text) of every page that was read, in page order:
  // what a joined file holds when some pages failed (or had text).
  std::vector<std::string> DonePages(std::string TPageOcrResult::*Part) const;
  bool AllDone() const;
  // "pages 1-3 have no resolution: placed at 300 dpi", said once for the
  // whole document; empty when every page gave its own.
  std::string ResolutionNote() const;
  // "3 pages already had text", "1 page already had text"; empty when none had.
  std::string HadTextNote() const;
  // The layers of the pages read, in page order.
  std::vector<TPageTextLayer> Layers() const;
};

// Page numbers for the user, runs joined: "page 4", "pages 4-12", "pages 1, 3-5".
std::string PagesText(const std::vector<int>& Pages);

// The pages of a document as the window and vellora-cli count them
// (TImageIO::ReadDocumentParams); count 0 and the reason when the document
// cannot be read.
struct TDocumentPages {
  int Count = 0;
  std::string Error;
};
TDocumentPages CountDocumentPages(const std::string& Document);

// Called on the thread that runs the job, once before the first page (Done
// 0) and once after each page ends, in the order pages end.
using TDocumentOcrProgress = std::function<void(int Done, int Total, const TPageOcrResult* Ended)>;

class TDocumentOcrJob {
public:
  // Runner starts the engines, several at once from the job's threads.
  TDocumentOcrJob(TDocumentOcrRequest Request, const IOcrEngine& Engine, IProcessRunner& Runner);
  ~TDocumentOcrJob();
  TDocumentOcrJob(const TDocumentOcrJob&) = delete;
  TDocumentOcrJob& operator=(const TDocumentOcrJob&) = delete;

  // Runs the whole job and returns when every engine has ended and every
  // sub-folder is gone. Blocks the calling thread.
  TDocumentOcrResult Run(const TDocumentOcrProgress& Progress = {});
  // From any thread: running engines are stopped (terminated, killed after a
  // grace period, reaped), pages not yet started are not started, and Run
  // returns with Cancelled set, the pages already read Done with their
  // outputs and the others Cancelled.
  void Cancel();

private:
  struct TState;
  TPageOcrResult OcrPage(int Page, const TPrivateFolder& Work);
  // The searchable page from the image page and the words of the page's hOCR.
  bool MakeSearchablePage(const TImagePagePdf& Image, const std::string& Hocr,
                          TPageOcrResult& Result);
  bool SkipsPage(int Page) const;
  // Text, and the hOCR when the request asks for it or for the PDF.
  std::vector<TOcrOutput> Outputs() const;
  // One worker: takes the next page not yet taken until none is left or the job is cancelled.
  void Work(std::vector<TPageOcrResult>& Pages, std::atomic<size_t>& Next,
            const TPrivateFolder& Folder);
  // Calls Progress for each page the workers end, until every worker has stopped.
  void ReportEnded(const std::vector<TPageOcrResult>& Pages, const TDocumentOcrProgress& Progress);

  TDocumentOcrRequest FRequest;
  const IOcrEngine& FEngine;
  IProcessRunner& FRunner;
  std::string FLayerFont; // the engine's glyph-less font, when it has one
  TPdfPages FPdfPages;    // read when the job runs
  std::atomic<bool> FCancelled{false};
  TState* FState = nullptr;
};

// The page PDFs and hOCR documents below are contents (as a page result
// holds them), not file names.
//
// Joins page PDFs, in order, into one PDF with Info at Target: written under
// a temporary name in Target's folder and renamed over Target only when
// complete. Raises EFileError for a file that cannot be written, and
// std::runtime_error for page PDFs that cannot be read.
void JoinPdfPages(const std::vector<std::string>& PagePdfs, const TPdfInfo& Info,
                  const std::string& Target);

// The information of the searchable PDF of Document: its file name as the
// title, this program as the producer, and the creation date now, or at
// SOURCE_DATE_EPOCH when that is set.
TPdfInfo SearchablePdfInfo(const std::string& Document);

// The searchable PDF of the document Result read at Target, saved as
// JoinPdfPages saves: a PDF document's own file with the layers of the pages
// read laid over them, every page kept; any other document's pages read,
// joined with SearchablePdfInfo. Raises EFileError for a file that cannot be
// read or written, std::runtime_error for pages or a document that cannot.
void WriteSearchablePdf(const TDocumentOcrResult& Result, const std::string& Document,
                        const std::string& Target);

// Joins page hOCR documents into one hOCR document at Target, saved the same way.
void JoinHocrPages(const std::vector<std::string>& PageHocrs, const std::string& Target);

// The engine's hOCR of a page read alone names its input ("input.bmp") and
// page index 0: this one names Document (escaped for the title attribute)
// and PageIndex (from 0) instead, keeping the page's other properties.
std::string HocrOfDocumentPage(const std::string& PageHocr, const std::string& Document,
                               int PageIndex);

} // namespace vellora
