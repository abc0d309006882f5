#pragma once
// OCR of many documents through one set of engines: their pages wait in one
// queue, so a document of one page leaves no engine idle while another has
// pages left. Each page goes the same road as OCR All Pages takes (its own
// run folder, the same 1-bit input, the same judgement of the engine's end).

#include "ocr/DocumentOcr.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vellora {

// Called once per added document, on an engine's thread, when its last page
// has ended (or the batch was cancelled before): the pages in order, as one
// TDocumentOcrJob over the whole document would give them. It must not throw.
using TBatchDocumentEnded = std::function<void(TDocumentOcrResult Result)>;

class TBatchOcr {
public:
  // Engines: how many run at once; 0 for the usable processors.
  TBatchOcr(const IOcrEngine& Engine, IProcessRunner& Runner, int Engines);
  // Cancels what is left and waits for every engine.
  ~TBatchOcr();
  TBatchOcr(const TBatchOcr&) = delete;
  TBatchOcr& operator=(const TBatchOcr&) = delete;

  // Queues pages 1 to Pages of Request.Document (Request's page range and
  // Jobs are the batch's to set; its PDF reader is asked once for the whole
  // document, not once a page). Blocks while the engines have a few pages
  // each still waiting, so that a long list is read as it is worked through.
  void Add(const TDocumentOcrRequest& Request, int Pages, TBatchDocumentEnded Ended);
  // Returns when every document added has ended.
  void Finish();
  // From any thread or a signal handler: the running engines are stopped and
  // no page starts any more; every document not yet ended ends Cancelled.
  void Cancel();
  bool Cancelled() const { return FCancelled; }

private:
  struct TDocument;
  struct TPage {
    std::shared_ptr<TDocument> Document;
    int Page = 0;
  };
  void Work(size_t Slot);
  // The page's job: one page, and what the job found of the whole document.
  TDocumentOcrResult OcrPage(const TPage& Page, size_t Slot);
  void PageEnded(const TPage& Page, TDocumentOcrResult Ran);
  // Waits on FChanged for a while; a cancel seen meanwhile reaches the jobs.
  void WaitAWhile(std::unique_lock<std::mutex>& Hold);
  void CancelRunningJobs();

  const IOcrEngine& FEngine;
  IProcessRunner& FRunner;
  // Cancel only sets the flag, as a signal handler may: whichever thread
  // waits next hands it on to the running jobs, under FLock, so that no job
  // is told after it has gone.
  std::atomic<bool> FCancelled{false};
  std::mutex FLock;
  // The job each engine runs now, guarded by FLock.
  std::vector<TDocumentOcrJob*> FSlots;
  std::condition_variable FChanged;
  std::deque<TPage> FWaiting;
  int FUnended = 0; // documents added and not yet ended
  bool FClosing = false;
  std::vector<std::thread> FWorkers;
};

} // namespace vellora
