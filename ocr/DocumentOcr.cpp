/*
 * Reads a document page by page with an OCR engine and gathers text, hOCR and searchable PDF parts
 * into one result. Run checks the request first, then starts worker threads that draw page indices
 * from a shared atomic counter and hand each page to OcrPage, while the calling thread reports
 * ended pages through ReportEnded. The two sides meet in TState: a worker stores its page result,
 * then queues the index under the lock. A page starts out Cancelled and becomes Done or Failed
 * only when its work has ended that way, so a page that no worker took needs no further marking.
 * The helpers on TDocumentOcrResult turn the page list into joined parts and notes for the user.
 */
#include "ocr/DocumentOcr.h"

#include "imageio/CodecRegistry.h"
#include "imageio/pdf/PdfPageText.h"
#include "ocr/EngineRun.h"
#include "ocr/HocrWords.h"
#include "ocr/Provisioning.h"
#include "platform/FileError.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"
#include "raster/Conversions.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace vellora {

namespace {

// Far more than any page yields; a larger output is not the engine's.
constexpr int64_t MaxTextBytes = int64_t(64) << 20;
// The engine's own font for its text layers, beside its language data:
// every glyph empty and of one width. A few kilobytes.
constexpr const char* GlyphlessFontName = "pdf.ttf";
constexpr int64_t MaxFontBytes = int64_t(1) << 20;

// Returns Result itself so that a caller can fail and return in one statement; fields set earlier,
// such as the page number and resolution, are kept.
TPageOcrResult& Fail(TPageOcrResult& Result, std::string Reason) {
  Result.Status = TPageOcrStatus::Failed;
  Result.Reason = std::move(Reason);
  return Result;
}

// An empty answer means the page has pixels. An aborted load counts as no page even if a bitmap is
// there.
std::string WhyNoPage(const TImageIO& IO) {
  if (!IO.Aborting && IO.Bitmap() && IO.Bitmap()->HasPixels()) return {};
  if (!IO.FailureReason().empty()) return IO.FailureReason();
  return "it holds no image";
}

std::string KindText(TOcrOutput Output) {
  switch (Output) {
  case TOcrOutput::Hocr:
    return "hocr";
  case TOcrOutput::Text:
    break;
  }
  return "text";
}

// One output of the engine, or the reason it is missing.
std::optional<std::string> ReadOutput(const TPrivateFolder& Folder, const IOcrEngine& Engine,
                                      TOcrOutput Output, int64_t Limit, TPageOcrResult& Result) {
  // On a missing output Result is already marked Failed here, so the caller has only to return it.
  std::optional<std::string> Bytes = Folder.ReadFile(Engine.OutputName(Output), Limit);
  if (!Bytes)
    Fail(Result, Output == TOcrOutput::Text
                     ? "the OCR engine wrote no text (the language might not be installed)"
                     : "the OCR engine wrote no " + KindText(Output) + " output");
  return Bytes;
}

// Why Engine cannot serve a job wanting Outputs; empty when it can.
std::string UnmadeOutputs(const IOcrEngine& Engine, const std::vector<TOcrOutput>& Outputs) {
  for (TOcrOutput Output : Outputs)
    if (!Engine.CanMake(Output)) return "the OCR engine cannot write " + KindText(Output);
  return {};
}

} // namespace

TDocumentPages CountDocumentPages(const std::string& Document) {
  // Exceptions end here as an Error text, so PageRange needs no handler of its own.
  try {
    TImageIO IO;
    const int Pages = IO.ReadDocumentParams(Document);
    if (IO.Aborting)
      return {0, IO.FailureReason().empty() ? "it holds no image" : IO.FailureReason()};
    if (Pages < 1) return {0, "it holds no image"};
    return {Pages, {}};
  } catch (const EFileError& Error) {
    return {0, Error.Reason()};
  } catch (const std::exception& Error) {
    return {0, Error.what()};
  }
}

TPdfPages ReadPdfPages(const std::string& Document) {
  TPdfPages Pdf;
  TFileStream Stream(Document, TFileMode::Read);
  // The content decides, not the file name. For any other kind of file Pages stays empty, which
  // SkipsPage takes as no page having text.
  Pdf.IsPdf = DetectByContent(Stream) == ftPdf;
  if (Pdf.IsPdf) Pdf.Pages = ReadPdfFacts(Stream, Pdf.Error);
  return Pdf;
}

std::optional<std::string> ReadPdfDocumentPageText(const std::string& Document, int Page,
                                                   std::string& Reason) {
  TFileStream Stream(Document, TFileMode::Read);
  return ReadPdfPageText(Stream, Page, Reason);
}

// The separator goes in before every page but the first, whatever the page's status, so the nth
// piece belongs to the nth page of the range: "a", a failed page and "c" give a, two form feeds,
// c.
std::string TDocumentOcrResult::Text() const {
  std::string All;
  for (const TPageOcrResult& Page : Pages) {
    if (&Page != &Pages.front()) All += '\f';
    All += Page.Text;
  }
  return All;
}

std::vector<int> TDocumentOcrResult::FailedPages() const {
  std::vector<int> Failed;
  for (const TPageOcrResult& Page : Pages)
    if (Page.Status == TPageOcrStatus::Failed) Failed.push_back(Page.Page);
  return Failed;
}

std::vector<int> TDocumentOcrResult::CancelledPages() const {
  std::vector<int> Cancelled;
  for (const TPageOcrResult& Page : Pages)
    if (Page.Status == TPageOcrStatus::Cancelled) Cancelled.push_back(Page.Page);
  return Cancelled;
}

std::string TDocumentOcrResult::CancelledNote() const {
  const std::vector<int> Cancelled = CancelledPages();
  if (Cancelled.empty()) return {};
  return PagesText(Cancelled) + (Cancelled.size() > 1 ? " were" : " was") + " not read: cancelled";
}

bool TDocumentOcrResult::AnyDone() const {
  return std::any_of(Pages.begin(), Pages.end(), [](const TPageOcrResult& Page) {
    return Page.Status == TPageOcrStatus::Done;
  });
}

// Expects ascending numbers without repeats, since a run grows only while the next number is
// exactly one higher. For 1, 3, 4, 5 the first pass stops at once and writes "1"; the second
// starts at index 1, moves Last to index 3 and adds ", 3-5". An empty list would give a bare "page
// ", so the notes test for that first.
std::string PagesText(const std::vector<int>& Pages) {
  std::string Text;
  for (size_t First = 0, Last; First < Pages.size(); First = Last + 1) {
    for (Last = First; Last + 1 < Pages.size() && Pages[Last + 1] == Pages[Last] + 1;) ++Last;
    Text += (Text.empty() ? "" : ", ") + std::to_string(Pages[First]);
    if (Last > First) Text += "-" + std::to_string(Pages[Last]);
  }
  return (Pages.size() > 1 ? "pages " : "page ") + Text;
}

// Part is a pointer to member, so one loop serves Pdf, Hocr and Text. Pages that already had text
// are left out even though they are Done: OwnTextOf fills neither Pdf nor Hocr.
std::vector<std::string> TDocumentOcrResult::DonePages(std::string TPageOcrResult::*Part) const {
  std::vector<std::string> Parts;
  for (const TPageOcrResult& Page : Pages)
    if (Page.Status == TPageOcrStatus::Done && !Page.HadText) Parts.push_back(Page.*Part);
  return Parts;
}

// Only one resolution is named, that of the last such page; a job passes the same AssumedDpi for
// each of its pages.
std::string TDocumentOcrResult::ResolutionNote() const {
  std::vector<int> Assumed;
  int Dpi = 0;
  for (const TPageOcrResult& Page : Pages)
    if (Page.DpiAssumed) {
      Assumed.push_back(Page.Page);
      Dpi = Page.Dpi;
    }
  if (Assumed.empty()) return {};
  return PagesText(Assumed) + (Assumed.size() > 1 ? " have" : " has") +
         " no resolution: placed at " + std::to_string(Dpi) + " dpi";
}

// Counts pages whose own text could not be read as well, because OwnTextOf sets HadText before it
// tries.
std::string TDocumentOcrResult::HadTextNote() const {
  const size_t Count = std::count_if(Pages.begin(), Pages.end(),
                                     [](const TPageOcrResult& Page) { return Page.HadText; });
  if (Count == 0) return {};
  return std::to_string(Count) + (Count > 1 ? " pages" : " page") + " already had text";
}

std::vector<TPageTextLayer> TDocumentOcrResult::Layers() const {
  std::vector<TPageTextLayer> Layers;
  for (const TPageOcrResult& Page : Pages)
    if (Page.Status == TPageOcrStatus::Done && !Page.HadText) Layers.push_back(Page.Layer);
  return Layers;
}

// Error has to be tested because a job refused at the start has no pages, and all_of is true for
// an empty list. Cancelled is tested too: a cancel that arrives after the last page was read still
// makes this false.
bool TDocumentOcrResult::AllDone() const {
  return Error.empty() && !Cancelled &&
         std::all_of(Pages.begin(), Pages.end(), [](const TPageOcrResult& Page) {
           return Page.Status == TPageOcrStatus::Done;
         });
}

// Pages ended by the workers and not yet reported, guarded by Lock.
struct TDocumentOcrJob::TState {
  std::mutex Lock;
  std::condition_variable Changed;
  // Indices into the result's Pages, not page numbers, in the order the pages ended.
  std::deque<size_t> Ended;
  // Workers that have not yet stopped; ReportEnded returns once this is 0 and Ended is empty.
  int Working = 0;
};

// The font is read once here, and only for a PDF request, so the workers share it without locking.
// An unreadable font leaves an empty string rather than failing the job.
TDocumentOcrJob::TDocumentOcrJob(TDocumentOcrRequest Request, const IOcrEngine& Engine,
                                 IProcessRunner& Runner)
    : FRequest(std::move(Request)), FEngine(Engine), FRunner(Runner), FState(new TState) {
  if (FRequest.Pdf)
    FLayerFont =
        ReadWholeFile(FEngine.LanguageFolder(FRequest.EngineFolder) + "/" + GlyphlessFontName,
                      MaxFontBytes)
            .value_or(std::string());
}

TDocumentOcrJob::~TDocumentOcrJob() {
  delete FState;
}

// The flag is never cleared, so a job cancelled before Run starts no page, and its pages come back
// Cancelled.
void TDocumentOcrJob::Cancel() {
  // Only an atomic store: a signal handler may call it.
  FCancelled = true;
}

namespace {

// The pages of the request, or the reason none can run.
std::string PageRange(const TDocumentOcrRequest& Request, int& First, int& Last) {
  // First and Last may be used only when the answer is empty. With 5 pages, FirstPage 1 and
  // LastPage 0 give 1 to 5; FirstPage 6 and LastPage 0 give "no pages to read"; FirstPage 6 and
  // LastPage 7 give "there is no page 7 (it has 5)".
  const TDocumentPages Pages = CountDocumentPages(Request.Document);
  if (!Pages.Error.empty()) return Pages.Error;
  First = Request.FirstPage;
  Last = Request.LastPage == 0 ? Pages.Count : Request.LastPage;
  if (First < 1 || First > Last) return "no pages to read";
  if (Last > Pages.Count)
    return "there is no page " + std::to_string(Last) + " (it has " + std::to_string(Pages.Count) +
           ")";
  return {};
}

int AngleOf(const TDocumentOcrRequest& Request, int Page) {
  const auto Turned = Request.PageAngles.find(Page);
  return Turned == Request.PageAngles.end() ? 0 : Turned->second;
}

// The page as the user turned it, its resolutions turned with it.
void TurnAsAsked(TImageIO& IO, int Angle) {
  // A quarter turn swaps the page's axes, so 200 by 100 dpi must become 100 by 200; a half turn
  // leaves them as they are.
  RotatePage(*IO.Bitmap(), Angle);
  if (Angle % 180 == 0) return;
  const int DpiX = IO.Params.DpiX();
  IO.Params.SetDpiX(IO.Params.DpiY());
  IO.Params.SetDpiY(DpiX);
}

// A word's box on the page the engine read turned by Angle, put back on the
// page as its file holds it, Width by Height pixels.
TLayerWord Upright(TLayerWord Word, int Angle, double Width, double Height) {
  // The copy is needed because Word is overwritten side by side. Width and Height are those of the
  // unturned page. At 90 degrees on a page 100 wide, a box with left 10, top 20, right 30, bottom
  // 40 becomes left 60, top 10, right 80, bottom 30.
  const TLayerWord Read = Word;
  // Brings any multiple of 90 into 0 to 270, negative ones too: -90 becomes 270 and 450 becomes
  // 90. Other angles leave the box unchanged.
  switch ((Angle % 360 + 360) % 360) {
  case 90:
    Word.Left = Width - Read.Bottom, Word.Right = Width - Read.Top;
    Word.Top = Read.Left, Word.Bottom = Read.Right;
    break;
  case 180:
    Word.Left = Width - Read.Right, Word.Right = Width - Read.Left;
    Word.Top = Height - Read.Bottom, Word.Bottom = Height - Read.Top;
    break;
  case 270:
    Word.Left = Read.Top, Word.Right = Read.Bottom;
    Word.Top = Height - Read.Right, Word.Bottom = Height - Read.Left;
    break;
  }
  return Word;
}

// A page that already carries text keeps it: its text is the page's own,
// with neither engine nor layer.
TPageOcrResult OwnTextOf(const TDocumentOcrRequest& Request, int Page) {
  TPageOcrResult Result;
  Result.Page = Page;
  Result.HadText = true;
  std::string Reason;
  std::optional<std::string> Text = Request.PdfPageText(Request.Document, Page, Reason);
  if (!Text) return Fail(Result, "its own text cannot be read: " + Reason);
  Result.Status = TPageOcrStatus::Done;
  Result.Text = std::move(*Text);
  return Result;
}

// At least one worker and never more than there are pages: 4 jobs for 2 pages give 2. PageRange
// has made sure that Pages is not 0.
int WorkersFor(int Jobs, size_t Pages) {
  const int Wanted = Jobs > 0 ? Jobs : UsableProcessors();
  return int(std::min<size_t>(std::max(Wanted, 1), Pages));
}

// The words of a PDF page's layer, in the pixels of the page the engine read.
std::vector<TLayerWord> LayerWords(const std::string& Hocr) {
  // The boxes stay in pixels because the layer carries the image's size with it;
  // MakeSearchablePage scales its boxes to points instead.
  std::vector<TLayerWord> Words;
  for (const THocrWord& Word : ReadHocrWords(Hocr))
    Words.push_back({Word.Text, double(Word.Box.Left), double(Word.Box.Top), double(Word.Box.Right),
                     double(Word.Box.Bottom)});
  return Words;
}

} // namespace

// The size test guards the index and makes a page without facts, as in a document that is not a
// PDF, go to the engine.
bool TDocumentOcrJob::SkipsPage(int Page) const {
  const std::vector<TPdfPageFacts>& Facts = FPdfPages.Pages;
  return !FRequest.ForceOcr && size_t(Page) <= Facts.size() && Facts[size_t(Page - 1)].HasText;
}

TPageOcrResult TDocumentOcrJob::OcrPage(int Page, const TPrivateFolder& Work) {
  TPageOcrResult Result;
  Result.Page = Page;
  if (SkipsPage(Page)) return OwnTextOf(FRequest, Page);
  const int Angle = AngleOf(FRequest, Page);
  // Both outlive the block below: the run folder must last until the engine's outputs are read,
  // and the page image until the text is laid over it. The loaded bitmap is released before the
  // engine starts.
  std::optional<TRunFolder> Run;
  std::optional<TImagePagePdf> Image;
  {
    TImageIO IO;
    IO.LoadDocumentPage(FRequest.Document, Page);
    if (std::string Why = WhyNoPage(IO); !Why.empty()) return Fail(Result, Why);
    // Taken before the turn, because Upright needs the size of the page as the file holds it.
    if (FPdfPages.IsPdf) Result.Layer = {Page, IO.Bitmap()->Width(), IO.Bitmap()->Height(), {}};
    TurnAsAsked(IO, Angle);
    // First, so that a page the PDF cannot hold costs no engine run, and the
    // engine reads the page at the resolution its image is placed at.
    if (FRequest.Pdf && !FPdfPages.IsPdf) {
      std::string Why;
      if (!(Image = FRequest.ImagePages(FRequest.Document, Page, Angle, FRequest.AssumedDpi, Why)))
        return Fail(Result, "the page cannot be placed in a PDF: " + Why);
      Result.Dpi = Image->DpiX;
      Result.DpiAssumed = Image->DpiAssumed;
    }
    Run.emplace(Work);
    if (!Run->Folder().Valid())
      return Fail(Result, std::string("no folder for the OCR engine: ") +
                              std::strerror(Run->Folder().Error()));
    if (!WriteEngineInput(IO, Run->Folder(), Image ? Image->DpiX : 0, Image ? Image->DpiY : 0))
      return Fail(Result, "the page could not be written for the OCR engine");
  }
  const TEngineRequest Engine{FRequest.WorkFolder,
                              FRequest.EngineFolder,
                              Run->Folder().Path(),
                              FRequest.Language,
                              Outputs(),
                              Result.Dpi};
  const TProcessResult Ran = StartEngine(FEngine, Engine, [this](const TProcessSpec& Spec) {
    return FRunner.RunUntil(Spec, FRequest.TimeoutMs, FCancelled);
  });
  const TEngineVerdict Verdict = JudgeEngineRun(FEngine, Engine, Ran, FRequest.TimeoutMs);
  // A stopped engine is no failure: the status is still the initial Cancelled.
  if (Verdict.Fault == TEngineFault::Stopped) return Result;
  if (!Verdict.Succeeded()) return Fail(Result, Verdict.Reason);

  const TPrivateFolder& Folder = Run->Folder();
  std::optional<std::string> Text =
      ReadOutput(Folder, FEngine, TOcrOutput::Text, MaxTextBytes, Result);
  if (!Text) return Result;
  std::optional<std::string> Hocr;
  if ((FRequest.Hocr || FRequest.Pdf) &&
      !(Hocr = ReadOutput(Folder, FEngine, TOcrOutput::Hocr, MaxTextBytes, Result)))
    return Result;
  // Image is set only when Pdf is asked for, and then the hOCR was read above, so Hocr holds a
  // value here and in the layer branch.
  if (Image && !MakeSearchablePage(*Image, *Hocr, Result)) return Result;
  if (FRequest.Pdf && FPdfPages.IsPdf) {
    Result.Layer.Words = LayerWords(*Hocr);
    for (TLayerWord& Word : Result.Layer.Words)
      Word = Upright(Word, Angle, Result.Layer.ImageWidth, Result.Layer.ImageHeight);
  }
  // Set only after every output is in hand; each earlier return leaves the page Failed or
  // Cancelled.
  Result.Status = TPageOcrStatus::Done;
  Result.Text = std::move(*Text);
  // Pages count from 1 here but from 0 in the hOCR, so page 1 is written as index 0.
  if (FRequest.Hocr) Result.Hocr = HocrOfDocumentPage(*Hocr, FRequest.Document, Page - 1);
  return Result;
}

// The hOCR boxes are in the engine's pixels, at the resolution the image
// page was placed at.
bool TDocumentOcrJob::MakeSearchablePage(const TImagePagePdf& Image, const std::string& Hocr,
                                         TPageOcrResult& Result) {
  // PDF units are 72 to the inch: at 300 dpi, pixel 600 lands at 144 points. Both resolutions must
  // be above 0.
  const double ScaleX = 72.0 / Image.DpiX, ScaleY = 72.0 / Image.DpiY;
  std::vector<TLayerWord> Words;
  for (const THocrWord& Word : ReadHocrWords(Hocr))
    Words.push_back({Word.Text, Word.Box.Left * ScaleX, Word.Box.Top * ScaleY,
                     Word.Box.Right * ScaleX, Word.Box.Bottom * ScaleY});
  try {
    Result.Pdf = SearchablePdfPage(Image.Pdf, Words, FLayerFont);
  } catch (const std::runtime_error& Error) {
    Fail(Result, std::string("the text layer could not be placed: ") + Error.what());
    return false;
  }
  return true;
}

std::vector<TOcrOutput> TDocumentOcrJob::Outputs() const {
  std::vector<TOcrOutput> Wanted{TOcrOutput::Text};
  // The searchable page's text layer is written from the hOCR.
  if (FRequest.Pdf || FRequest.Hocr) Wanted.push_back(TOcrOutput::Hocr);
  return Wanted;
}

void TDocumentOcrJob::Work(std::vector<TPageOcrResult>& Pages, std::atomic<size_t>& Next,
                           const TPrivateFolder& Folder) {
  // The cancel test comes first so that no page is taken after it. Each index goes to one worker
  // only, so Pages[I] is written without a lock; Pages must not be resized meanwhile. Next runs
  // past the end by up to one per worker, which is harmless.
  for (size_t I; !FCancelled && (I = Next++) < Pages.size();) {
    TPageOcrResult Result;
    // An exception leaving a thread would end the program, so it becomes this page's failure.
    // Result was never assigned then, so its page number is set again.
    try {
      Result = OcrPage(Pages[I].Page, Folder);
    } catch (const EFileError& Error) {
      Result.Page = Pages[I].Page;
      Fail(Result, Error.Reason());
    } catch (const std::exception& Error) {
      Result.Page = Pages[I].Page;
      Fail(Result, Error.what());
    }
    Pages[I] = std::move(Result);
    // Queued after the result is stored: taking the same lock in ReportEnded is what makes the
    // finished page visible there.
    std::lock_guard Hold(FState->Lock);
    FState->Ended.push_back(I);
    FState->Changed.notify_one();
  }
  std::lock_guard Hold(FState->Lock);
  --FState->Working;
  FState->Changed.notify_one();
}

TDocumentOcrResult TDocumentOcrJob::Run(const TDocumentOcrProgress& Progress) {
  TDocumentOcrResult Result;
  int First = 0, Last = 0;
  Result.Error = PageRange(FRequest, First, Last);
  if (Result.Error.empty()) Result.Error = UnmadeOutputs(FEngine, Outputs());
  if (Result.Error.empty() && FRequest.PdfPages) {
    // Written before any worker starts and only read by them afterwards.
    FPdfPages = FRequest.PdfPages(FRequest.Document);
    Result.Error = FPdfPages.Error;
  }
  if (Result.Error.empty() && FRequest.Pdf && !FPdfPages.IsPdf && !FRequest.ImagePages)
    Result.Error = "no writer for the searchable PDF's page images";
  if (!Result.Error.empty()) return Result;
  Result.PdfDocument = FPdfPages.IsPdf;
  if (FPdfPages.IsPdf) Result.LayerFont = FLayerFont;
  // Declared before the workers and destroyed after they are joined, since their run folders are
  // made inside it.
  const TPrivateFolder Folder = OpenWorkFolder(FRequest.WorkFolder);
  if (!Folder.Valid()) {
    Result.Error = "the OCR work folder " + FRequest.WorkFolder +
                   " cannot be used: " + std::strerror(Folder.Error());
    return Result;
  }
  // Sized and numbered before any worker runs, so a page never taken still carries its number.
  // Pages 4 to 12 give 9 entries, with page 4 at index 0.
  Result.Pages.resize(size_t(Last - First + 1));
  for (size_t I = 0; I < Result.Pages.size(); ++I) Result.Pages[I].Page = First + int(I);
  const int Total = int(Result.Pages.size());
  // Called before any thread exists, so a throw here leaves nothing to join.
  if (Progress) Progress(0, Total, nullptr);

  std::atomic<size_t> Next{0};
  std::vector<std::thread> Workers;
  const int Wanted = WorkersFor(FRequest.Jobs, Result.Pages.size());
  // Set in full before the first thread starts; counting up as they start could let the number
  // touch 0 too early.
  FState->Working = Wanted;
  try {
    while (int(Workers.size()) < Wanted)
      Workers.emplace_back([&] { Work(Result.Pages, Next, Folder); });
  } catch (const std::system_error&) {
    // Fewer engines at once; the pages still all run. Those already started
    // may have ended meanwhile: only the missing ones are taken off.
    std::lock_guard Hold(FState->Lock);
    // With 4 wanted, 2 started and 1 of those already ended, Working is 3 and becomes 1.
    FState->Working -= Wanted - int(Workers.size());
  }
  if (Workers.empty()) {
    // No thread could start, so the calling thread reads every page itself, and progress for them
    // follows only afterwards. The count is 1 so that Work brings it back to 0 and ReportEnded can
    // return.
    FState->Working = 1;
    Work(Result.Pages, Next, Folder);
  }
  try {
    ReportEnded(Result.Pages, Progress);
  } catch (...) {
    // A progress callback that throws ends the job as a cancel does.
    Cancel();
    // The workers use this function's locals, and destroying an unjoined std::thread ends the
    // program, so they are joined before the exception goes on.
    for (std::thread& Worker : Workers) Worker.join();
    throw;
  }
  for (std::thread& Worker : Workers) Worker.join();
  // A cancel that comes after the last page has ended is still reported, with every page keeping
  // its own status.
  Result.Cancelled = FCancelled;
  return Result;
}

void TDocumentOcrJob::ReportEnded(const std::vector<TPageOcrResult>& Pages,
                                  const TDocumentOcrProgress& Progress) {
  int Done = 0;
  std::unique_lock Hold(FState->Lock);
  for (;;) {
    FState->Changed.wait(Hold, [&] { return !FState->Ended.empty() || FState->Working == 0; });
    // The wait ends with an empty queue only when no worker is left, so pages queued last are
    // still reported before this returns.
    if (FState->Ended.empty()) return;
    const size_t I = FState->Ended.front();
    FState->Ended.pop_front();
    ++Done;
    if (!Progress) continue;
    // Released during the callback so that workers can queue pages meanwhile. Pages[I] can be read
    // without the lock because its worker writes it no more once the index is queued.
    Hold.unlock();
    Progress(Done, int(Pages.size()), &Pages[I]);
    Hold.lock();
  }
}

} // namespace vellora
