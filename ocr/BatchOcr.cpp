#include "ocr/BatchOcr.h"

#include "platform/FileError.h"
#include "platform/SystemInfo.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace vellora {

namespace {

// How long a waiting thread sleeps before it looks at the cancel flag again.
constexpr auto CancelPoll = std::chrono::milliseconds(20);
// Pages waiting per engine before Add waits: enough that an engine never
// waits for the next document to be looked at.
constexpr size_t WaitingPerEngine = 2;

// A job's result for page Page alone, Cancelled.
TDocumentOcrResult PageLeft(int Page) {
  TDocumentOcrResult Result;
  Result.Pages.resize(1);
  Result.Pages.front().Page = Page;
  return Result;
}

TDocumentOcrResult FailedPage(int Page, std::string Reason) {
  TDocumentOcrResult Result = PageLeft(Page);
  Result.Pages.front().Status = TPageOcrStatus::Failed;
  Result.Pages.front().Reason = std::move(Reason);
  return Result;
}

} // namespace

struct TBatchOcr::TDocument {
  TDocumentOcrRequest Request;
  TBatchDocumentEnded Ended;
  std::mutex Lock;
  TDocumentOcrResult Result;
  size_t Unended = 0;
};

TBatchOcr::TBatchOcr(const IOcrEngine& Engine, IProcessRunner& Runner, int Engines)
    : FEngine(Engine), FRunner(Runner),
      FSlots(size_t(std::max(Engines > 0 ? Engines : UsableProcessors(), 1)), nullptr) {
  try {
    for (size_t Slot = 0; Slot < FSlots.size(); ++Slot)
      FWorkers.emplace_back([this, Slot] { Work(Slot); });
  } catch (const std::system_error&) {
    // Fewer engines at once; every page still runs.
    if (FWorkers.empty()) throw;
    FSlots.resize(FWorkers.size());
  }
}

TBatchOcr::~TBatchOcr() {
  if (FWorkers.empty()) return;
  Cancel();
  Finish();
}

void TBatchOcr::Cancel() {
  FCancelled = true;
}

void TBatchOcr::CancelRunningJobs() {
  for (TDocumentOcrJob* Job : FSlots)
    if (Job) Job->Cancel();
}

void TBatchOcr::WaitAWhile(std::unique_lock<std::mutex>& Hold) {
  FChanged.wait_for(Hold, CancelPoll);
  if (FCancelled) CancelRunningJobs();
}

void TBatchOcr::Add(const TDocumentOcrRequest& Request, int Pages, TBatchDocumentEnded Ended) {
  auto Document = std::make_shared<TDocument>();
  Document->Request = Request;
  Document->Request.Jobs = 1;
  if (Request.PdfPages) {
    TPdfPages Facts = Request.PdfPages(Request.Document);
    Document->Request.PdfPages = [Facts = std::move(Facts)](const std::string&) { return Facts; };
  }
  Document->Ended = std::move(Ended);
  Document->Unended = size_t(std::max(Pages, 0));
  Document->Result.Pages.resize(Document->Unended);
  for (int Page = 1; Page <= Pages; ++Page) Document->Result.Pages[size_t(Page - 1)].Page = Page;
  if (Pages < 1) {
    Document->Ended(std::move(Document->Result));
    return;
  }
  std::unique_lock Hold(FLock);
  ++FUnended;
  for (int Page = 1; Page <= Pages; ++Page) {
    while (FWaiting.size() >= WaitingPerEngine * FSlots.size() && !FCancelled) WaitAWhile(Hold);
    FWaiting.push_back({Document, Page});
    FChanged.notify_all();
  }
}

void TBatchOcr::Finish() {
  std::unique_lock Hold(FLock);
  while (FUnended > 0) WaitAWhile(Hold);
  FClosing = true;
  FChanged.notify_all();
  Hold.unlock();
  for (std::thread& Worker : FWorkers) Worker.join();
  FWorkers.clear();
}

void TBatchOcr::Work(size_t Slot) {
  for (;;) {
    TPage Page;
    {
      std::unique_lock Hold(FLock);
      while (FWaiting.empty() && !FClosing) WaitAWhile(Hold);
      if (FWaiting.empty()) return;
      Page = std::move(FWaiting.front());
      FWaiting.pop_front();
      FChanged.notify_all();
    }
    PageEnded(Page, FCancelled ? PageLeft(Page.Page) : OcrPage(Page, Slot));
  }
}

// The page alone, as a job of one page and one engine over the document.
TDocumentOcrResult TBatchOcr::OcrPage(const TPage& Page, size_t Slot) {
  TDocumentOcrRequest Request = Page.Document->Request;
  Request.FirstPage = Request.LastPage = Page.Page;
  // Off the slot before the job goes, whatever way Run leaves.
  struct TSlotScope {
    TBatchOcr& Batch;
    size_t Slot;
    ~TSlotScope() {
      std::lock_guard Hold(Batch.FLock);
      Batch.FSlots[Slot] = nullptr;
    }
  };
  try {
    TDocumentOcrJob Job(Request, FEngine, FRunner);
    {
      std::lock_guard Hold(FLock);
      FSlots[Slot] = &Job;
      if (FCancelled) Job.Cancel();
    }
    const TSlotScope Registered{*this, Slot};
    TDocumentOcrResult Ran = Job.Run();
    if (!Ran.Error.empty()) return FailedPage(Page.Page, Ran.Error);
    if (Ran.Pages.size() != 1) return FailedPage(Page.Page, "the page was not read");
    return Ran;
  } catch (const EFileError& Error) {
    return FailedPage(Page.Page, Error.Reason());
  } catch (const std::exception& Error) {
    return FailedPage(Page.Page, Error.what());
  }
}

void TBatchOcr::PageEnded(const TPage& Page, TDocumentOcrResult Ran) {
  TDocument& Document = *Page.Document;
  TPageOcrResult& Result = Ran.Pages.front();
  {
    std::lock_guard Hold(Document.Lock);
    if (Result.Status == TPageOcrStatus::Cancelled) Document.Result.Cancelled = true;
    // Every page's job sees the same document.
    if (Ran.PdfDocument) {
      Document.Result.PdfDocument = true;
      Document.Result.LayerFont = std::move(Ran.LayerFont);
    }
    Document.Result.Pages[size_t(Page.Page - 1)] = std::move(Result);
    if (--Document.Unended > 0) return;
  }
  // The last page of the document: no other thread touches it any more.
  Document.Ended(std::move(Document.Result));
  std::lock_guard Hold(FLock);
  --FUnended;
  FChanged.notify_all();
}

} // namespace vellora
