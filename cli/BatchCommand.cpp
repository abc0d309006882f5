// vellora-cli batch INPUT... --out DIR [--pdf] [--hocr] [--text] [-l CODE]
// [--jobs N] [--shard K/N] [--log FILE]: every document of the inputs read
// by one set of engines, its outputs under DIR. A document is finished when
// its record stands beside its outputs; a batch started again skips it, so a
// batch stopped at any moment is resumed by starting it again.

#include "cli/BatchInputs.h"
#include "cli/BatchRecord.h"
#include "cli/Interrupts.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "ocr/BatchOcr.h"
#include "ocr/ImagePage.h"
#include "ocr/Provisioning.h"
#include "platform/FileDescriptor.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vellora {

namespace {

// Turns the command line into a list of documents and offers each to TBatchRun::Take, which skips
// it, fails it or adds it to the one shared TBatchOcr. When a document's pages are through, Ended
// runs on an engine's thread, writes the outputs and then the record, and tells TBatchLog. The
// document's lock and report travel with that callback, so both outlive Take. A signal cancels the
// TBatchOcr, which RunBatch checks before each document and Ended sees in its result.
constexpr const char* Usage =
    "usage: vellora-cli batch INPUT... --out DIR [--pdf] [--hocr] [--text] [-l CODE] [--jobs N]\n"
    "                         [--shard K/N] [--log FILE]\n";

using TClock = std::chrono::steady_clock;

struct TBatchArguments {
  std::vector<std::string> Inputs;
  std::string Out;
  std::vector<std::string> Kinds; // the outputs' extensions
  std::string Language = "eng";
  // 0 means that --jobs was not given, as the option itself accepts 1 to 1024.
  int Jobs = 0;
  cli::TShard Shard;
  std::string Log;
};

// Keeps each kind once, in the order first given, so that a repeated --pdf does not write the same
// file twice.
void AddKind(TBatchArguments& Out, const std::string& Kind) {
  for (const std::string& Known : Out.Kinds)
    if (Known == Kind) return;
  Out.Kinds.push_back(Kind);
}

// A later --out, -l, --jobs, --shard or --log replaces an earlier one, while inputs and kinds add
// up. Other arguments starting with - are refused, except a lone -, which counts as an input. What
// is required is checked after the loop, so the order of the arguments is free.
TBatchArguments ParseArguments(const std::vector<std::string>& Args) {
  TBatchArguments Out;
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string& Arg = Args[I];
    if (Arg == "--out")
      Out.Out = cli::ValueOf(Args, I);
    else if (Arg == "--pdf")
      AddKind(Out, "pdf");
    else if (Arg == "--hocr")
      AddKind(Out, "hocr");
    else if (Arg == "--text")
      AddKind(Out, "txt");
    else if (Arg == "-l") {
      Out.Language = cli::ValueOf(Args, I);
      // Checked while parsing, so that a malformed code is one usage error and not a failure of
      // each document.
      if (!cli::IsLanguageCode(Out.Language))
        throw cli::TUsageError{"-l needs a language code of letters, digits, _ and +"};
    } else if (Arg == "--jobs")
      Out.Jobs = cli::NumberOption(Arg, cli::ValueOf(Args, I), "1 or more", 1, 1024);
    else if (Arg == "--shard")
      Out.Shard = cli::ParseShard(cli::ValueOf(Args, I));
    else if (Arg == "--log")
      Out.Log = cli::ValueOf(Args, I);
    else if (!Arg.empty() && Arg[0] == '-' && Arg != "-")
      throw cli::TUsageError{"unknown option " + Arg};
    else
      Out.Inputs.push_back(Arg);
  }
  if (Out.Inputs.empty()) throw cli::TUsageError{"batch needs INPUT"};
  if (Out.Out.empty()) throw cli::TUsageError{"batch needs --out DIR"};
  if (Out.Kinds.empty()) throw cli::TUsageError{"batch needs --pdf, --hocr or --text"};
  return Out;
}

std::string JsonString(const std::string& Text) {
  std::string Out = "\"";
  for (char C : Text) {
    // Where char is signed, the byte 0xC3 would be -61 and pass the test below for a control
    // character.
    const auto Byte = static_cast<unsigned char>(C);
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += C;
    } else if (Byte < 0x20) {
      // Six characters and the closing null need 7 of the 8 bytes.
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\u%04x", Byte);
      Out += Escape;
    } else {
      Out += C;
    }
  }
  return Out + "\"";
}

// The order matters: the values index Names in LogLine and FCounts in TBatchLog, and Summary
// prints the counts by position.
enum class TOutcome { Done, Skipped, Failed };

// What one document came to, as its log line tells it.
struct TDocumentReport {
  std::string Input;
  std::vector<std::string> Outputs;
  int Pages = 0;
  std::vector<std::pair<int, std::string>> FailedPages;
  double Seconds = 0;
  TOutcome Outcome = TOutcome::Failed;
  std::string Reason; // why it failed or was skipped
};

// Builds one JSON object on one line, for example
// {"input":"a.tif","outputs":["out/a.pdf"],"pages":3,"pages_failed":[],"seconds":1.250,"status":"done"}.
// The reason is added when there is one.
std::string LogLine(const TDocumentReport& Report) {
  static const char* const Names[] = {"done", "skipped", "failed"};
  std::string Line = "{\"input\":" + JsonString(Report.Input) + ",\"outputs\":[";
  // Comparing addresses finds the first element, so each later one gets a comma before it.
  for (const std::string& Output : Report.Outputs)
    Line += (&Output == &Report.Outputs.front() ? "" : ",") + JsonString(Output);
  Line += "],\"pages\":" + std::to_string(Report.Pages) + ",\"pages_failed\":[";
  for (size_t I = 0; I < Report.FailedPages.size(); ++I)
    Line += std::string(I ? "," : "") + "{\"page\":" + std::to_string(Report.FailedPages[I].first) +
            ",\"reason\":" + JsonString(Report.FailedPages[I].second) + "}";
  char Seconds[32];
  std::snprintf(Seconds, sizeof Seconds, "%.3f", Report.Seconds);
  Line += std::string("],\"seconds\":") + Seconds + ",\"status\":\"" + Names[int(Report.Outcome)] +
          "\"";
  if (!Report.Reason.empty()) Line += ",\"reason\":" + JsonString(Report.Reason);
  return Line + "}\n";
}

// The log and the counts, from every engine's thread. Each line goes out in
// one write on a file opened for appending, so that the tasks of an array
// may share one log.
class TBatchLog {
public:
  explicit TBatchLog(const std::string& Path) : FPath(Path) {
    // Without a path FFd stays -1, and Tell still counts and reports failures on stderr.
    if (Path.empty()) return;
    // O_CLOEXEC keeps the engine processes started later from inheriting the log.
    FFd = open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (FFd < 0) throw EFileError(Path, errno);
  }
  ~TBatchLog() {
    if (FFd >= 0) close(FFd);
  }
  TBatchLog(const TBatchLog&) = delete;
  TBatchLog& operator=(const TBatchLog&) = delete;

  void Tell(const TDocumentReport& Report) {
    // Take's thread and the engines' threads both come here; the lock covers the counts, the
    // messages and the log line together.
    std::lock_guard Hold(FLock);
    ++FCounts[int(Report.Outcome)];
    // Skipped documents also carry a page count, taken from their record; adding it would inflate
    // the pages per second of this run.
    if (Report.Outcome == TOutcome::Done) FPages += Report.Pages;
    if (Report.Outcome == TOutcome::Failed) {
      // A document with failed pages has an empty Reason and gives one message per page; one that
      // failed as a whole gives a single message.
      for (const auto& [Page, Reason] : Report.FailedPages)
        cli::Failed(Report.Input, "page " + std::to_string(Page) + ": " + Reason);
      if (!Report.Reason.empty()) cli::Failed(Report.Input, Report.Reason);
    }
    const std::string Line = LogLine(Report);
    // After the first failed write the log is left alone and the batch goes on, but Summary then
    // returns a failure.
    if (FFd >= 0 && !FLogFailed && !WriteAll(FFd, Line.data(), Line.size())) {
      FLogFailed = true;
      cli::Failed(FPath, std::string("cannot write the log: ") + std::strerror(errno));
    }
  }
  // An input that could not be listed counts as a failed document but gets no log line.
  void ListingFailed(const std::string& What) {
    std::lock_guard Hold(FLock);
    ++FCounts[int(TOutcome::Failed)];
    std::fprintf(stderr, "vellora-cli: %s\n", What.c_str());
  }

  // The summary line; the exit status of the batch.
  int Summary(TClock::time_point Start, bool Interrupted) {
    std::lock_guard Hold(FLock);
    const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
    std::fprintf(stderr,
                 "vellora-cli: batch: %d done, %d skipped, %d failed; %d pages in %.1f s "
                 "(%.2f pages/s)%s\n",
                 FCounts[0], FCounts[1], FCounts[2], FPages, Seconds,
                 Seconds > 0 ? FPages / Seconds : 0.0, Interrupted ? "; interrupted" : "");
    // One failed document, one listing failure or a broken log is enough for ExitFailed; skipped
    // documents do not matter.
    return FCounts[int(TOutcome::Failed)] || FLogFailed ? cli::ExitFailed : cli::ExitOk;
  }

private:
  std::string FPath;
  int FFd = -1;
  bool FLogFailed = false;
  std::mutex FLock;
  int FCounts[3] = {0, 0, 0};
  int FPages = 0;
};

// The names a killed save of this folder's outputs may have left, read once
// per folder: a document's are removed while its lock is held, when no one
// else can be writing them.
class TLeftovers {
public:
  // The first call for a folder lists it and keeps the names that start with a dot; later calls
  // search that list, so names that appear afterwards are not seen.
  void Remove(const std::string& Folder, const std::string& Target) {
    auto Found = FHidden.find(Folder);
    if (Found == FHidden.end()) {
      std::vector<std::string> Hidden;
      for (std::string& Name : FolderEntries(Folder))
        if (Name.front() == '.') Hidden.push_back(std::move(Name));
      Found = FHidden.emplace(Folder, std::move(Hidden)).first;
    }
    for (const std::string& Name : Found->second)
      if (IsReplacementName(Target, Name)) RemoveFile(Folder + "/" + Name);
  }

private:
  // Needs no mutex, because it is reached through Take alone, which runs on the thread of
  // RunBatch's loop.
  std::map<std::string, std::vector<std::string>> FHidden;
};

// The signal that interrupted the batch, 0 until one does.
std::atomic<int> InterruptSignal{0};
// The batch the handler is to cancel, null while none is registered; atomic because a signal may
// arrive on any thread.
std::atomic<TBatchOcr*> RunningBatch{nullptr};

// The signal number is stored before Cancel, so that once this has cancelled the batch, RunBatch
// finds the number for its exit status.
extern "C" void InterruptBatch(int Signal) {
  InterruptSignal = Signal;
  if (TBatchOcr* Batch = RunningBatch.load()) Batch->Cancel();
}

// SIGINT and SIGTERM (scancel's, a shutdown's) stop the engines and leave
// every finished document finished and no other output behind.
class TBatchInterrupts {
public:
  explicit TBatchInterrupts(TBatchOcr& Batch) { RunningBatch = &Batch; }
  // The destructor's body runs before FHandler is destroyed, so a signal in between finds null and
  // not a batch about to go.
  ~TBatchInterrupts() { RunningBatch = nullptr; }
  TBatchInterrupts(const TBatchInterrupts&) = delete;
  TBatchInterrupts& operator=(const TBatchInterrupts&) = delete;

private:
  const cli::TInterruptHandler FHandler{InterruptBatch};
};

// One document's outputs: "DIR/REL.pdf" and the others, the record, the lock.
struct TDocumentFiles {
  // With Out "out" and Relative "a/b", the pdf is out/a/b.pdf, the record out/a/b.done and the
  // lock out/a/.b.lock.
  explicit TDocumentFiles(const std::string& Out, const cli::TBatchDocument& Document)
      : Base(Out + "/" + Document.Relative), Folder(FolderOf(Base)),
        Name(std::filesystem::path(Base).filename().string()), Record(Base + ".done"),
        Lock(Folder + "/." + Name + ".lock") {}
  std::string Output(const std::string& Kind) const { return Base + "." + Kind; }

  // Members are initialised in this order, whatever the constructor's list says: Base must come
  // first, and Folder and Name before Lock, which are built from them.
  std::string Base, Folder, Name, Record, Lock;
};

// Holds references to the options, the log and the batch, and hands its own address to the
// callbacks, so it must stay alive until the last callback has run.
class TBatchRun {
public:
  TBatchRun(const TBatchArguments& Options, TBatchLog& Log, TBatchOcr& Batch)
      : FOptions(Options), FLog(Log), FBatch(Batch) {
    const IOcrEngine& Engine = InstalledEngine();
    // Engine, work folder and language are settled once here; Take copies this request and adds
    // the document's path.
    FRequest.EngineFolder = EngineFolderOf(ProgramFolder());
    FRequest.WorkFolder = ProvisionWorkFolder(Engine, FRequest.EngineFolder, TempFolder());
    FRequest.Language = Options.Language;
    for (const std::string& Kind : Options.Kinds) {
      // With a plain assignment, the pass for hocr would clear the Pdf flag set by the pass for
      // pdf. Text needs no flag, as Write takes it from the result.
      FRequest.Pdf |= Kind == "pdf";
      FRequest.Hocr |= Kind == "hocr";
    }
    FRequest.ImagePages = DocumentImagePage;
  }

  // Skips the document, fails it, or hands its pages to the engines.
  void Take(const cli::TBatchDocument& Document) {
    const TClock::time_point Start = TClock::now();
    // Shared, because the callback still fills it in after Take has returned.
    auto Report = std::make_shared<TDocumentReport>();
    Report->Input = Document.Path;
    const TDocumentFiles Files(FOptions.Out, Document);
    for (const std::string& Kind : FOptions.Kinds) Report->Outputs.push_back(Files.Output(Kind));
    try {
      // Taken before the pages are read and later stored in the record, so an input changed in the
      // meantime does not get a record with its new stamp.
      const cli::TInputStamp Stamp = cli::StampOf(Document.Path);
      // A first look without the lock, so that finished documents cost neither a folder nor a lock
      // file.
      if (Finished(Files, Stamp, *Report)) return Skip(*Report, "");
      std::filesystem::create_directories(Files.Folder);
      // The callback keeps a copy of this pointer, which holds the lock until the outputs and the
      // record are written; on an early return it is released at once.
      auto Lock = std::make_shared<cli::TDocumentLock>(Files.Lock);
      if (!Lock->Held()) return Skip(*Report, "another batch is reading it");
      // It may have been finished while we were looking.
      if (Finished(Files, Stamp, *Report)) return Skip(*Report, "");
      ClearEarlierAttempts(Files);
      const TDocumentPages Pages = CountDocumentPages(Document.Path);
      if (!Pages.Error.empty()) return Fail(*Report, Pages.Error);
      TDocumentOcrRequest Request = FRequest;
      Request.Document = Document.Path;
      // Files and Stamp are captured by value because Take's locals are gone when the callback
      // runs.
      FBatch.Add(Request, Pages.Count,
                 [this, Report, Files, Stamp, Lock, Start](TDocumentOcrResult Result) {
                   Ended(*Report, Files, Stamp, Result, Start);
                 });
    } catch (const EFileError& Error) {
      // The reason alone, as the report already names the input. The two specific handlers must
      // stand before the one for std::exception, which would otherwise catch their errors too.
      Fail(*Report, Error.Reason());
    } catch (const std::filesystem::filesystem_error& Error) {
      Fail(*Report, Error.code().message());
    } catch (const std::exception& Error) {
      Fail(*Report, Error.what());
    }
  }

private:
  // With the lock held: a stale record goes before any output is replaced,
  // and what a killed save of these outputs left goes with it.
  void ClearEarlierAttempts(const TDocumentFiles& Files) {
    RemoveFile(Files.Record);
    for (const std::string& Kind : FOptions.Kinds)
      FLeftovers.Remove(Files.Folder, Files.Output(Kind));
    FLeftovers.Remove(Files.Folder, Files.Record);
  }

  // Whether the document's record stands; Report then takes its pages.
  bool Finished(const TDocumentFiles& Files, const cli::TInputStamp& Stamp,
                TDocumentReport& Report) const {
    const std::optional<cli::TBatchRecord> Record =
        cli::StandingRecord(Files.Record, Files.Base, Stamp, FOptions.Language, FOptions.Kinds);
    if (Record) Report.Pages = Record->Pages;
    return Record.has_value();
  }

  // An empty reason means the document was already finished. The outputs stay listed, unlike in
  // Fail.
  void Skip(TDocumentReport& Report, const std::string& Reason) {
    Report.Outcome = TOutcome::Skipped;
    Report.Reason = Reason;
    FLog.Tell(Report);
  }
  void Fail(TDocumentReport& Report, const std::string& Reason) {
    // No output counts for a failed document, so its log line lists none.
    Report.Outputs.clear();
    Report.Outcome = TOutcome::Failed;
    Report.Reason = Reason;
    FLog.Tell(Report);
  }

  // On an engine's thread: the outputs, then the record that makes them count.
  void Ended(TDocumentReport& Report, const TDocumentFiles& Files, const cli::TInputStamp& Stamp,
             const TDocumentOcrResult& Result, TClock::time_point Start) {
    // A cancelled document is neither counted nor logged, and without a record the next batch
    // takes it up again.
    if (Result.Cancelled) return;
    Report.Pages = int(Result.Pages.size());
    // Measured from the start of Take, so any wait behind other documents is included.
    Report.Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
    for (const TPageOcrResult& Page : Result.Pages)
      if (Page.Status == TPageOcrStatus::Failed)
        Report.FailedPages.emplace_back(Page.Page, Page.Reason);
    // One failed page fails the document: if page 7 of 12 fails, nothing is written. The reason
    // stays empty because FailedPages carries it.
    if (!Report.FailedPages.empty()) return Fail(Report, "");
    std::vector<std::string> Written;
    try {
      cli::TBatchRecord Record{Stamp, FOptions.Language, Report.Pages, {}};
      for (const std::string& Kind : FOptions.Kinds) {
        const std::string Target = Files.Output(Kind);
        Write(Kind, Result, Report.Input, Target);
        // Noted after Write has returned, so the clean-up below removes the outputs completed in
        // this attempt.
        Written.push_back(Target);
        Record.Outputs.push_back({Kind, int64_t(std::filesystem::file_size(Target))});
      }
      // Written last: a batch stopped before this point leaves outputs without a record, and the
      // document is read again.
      WriteWholeFile(Files.Record, cli::RecordText(Record), TLinkRule::Follow);
    } catch (const std::exception& Error) {
      // A document counts as a whole or not at all.
      for (const std::string& Target : Written) RemoveFile(Target);
      // The file at fault may be an output or the record, so its path goes into the reason; the
      // report itself names just the input.
      const auto* File = dynamic_cast<const EFileError*>(&Error);
      return Fail(Report, File ? File->Path() + ": " + File->Reason() : Error.what());
    }
    Report.Outcome = TOutcome::Done;
    FLog.Tell(Report);
  }

  // The last branch serves "txt", the one other kind that ParseArguments adds.
  static void Write(const std::string& Kind, const TDocumentOcrResult& Result,
                    const std::string& Document, const std::string& Target) {
    if (Kind == "pdf")
      WriteSearchablePdf(Result, Document, Target);
    else if (Kind == "hocr")
      JoinHocrPages(Result.DonePages(&TPageOcrResult::Hocr), Target);
    else
      WriteWholeFile(Target, Result.Text(), TLinkRule::Follow);
  }

  const TBatchArguments& FOptions;
  TBatchLog& FLog;
  TBatchOcr& FBatch;
  TDocumentOcrRequest FRequest;
  TLeftovers FLeftovers;
};

int RunBatch(const TBatchArguments& Options) {
  const TClock::time_point Start = TClock::now();
  std::error_code Error;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(Options.Out, Error);
  if (Error) return cli::Failed(Options.Out, Error.message());
  const cli::TBatchInputs Inputs = cli::ListBatchInputs(Options.Inputs, Options.Out);
  // Declared before Batch and Run, so it is destroyed after them, while callbacks may still report
  // to it.
  TBatchLog Log(Options.Log);
  for (const std::string& Failure : Inputs.Failures) Log.ListingFailed(Failure);
  TPosixProcessRunner Runner;
  TBatchOcr Batch(InstalledEngine(), Runner, Options.Jobs);
  {
    // Run is declared after Interrupts and goes first, so signals are still handled until the
    // callbacks' object is gone.
    const TBatchInterrupts Interrupts(Batch);
    TBatchRun Run(Options, Log, Batch);
    for (const cli::TBatchDocument& Document : cli::ShareOf(Inputs.Documents, Options.Shard)) {
      if (Batch.Cancelled()) break;
      Run.Take(Document);
    }
    // Must come before the end of the block, which destroys the Run that the callbacks point to.
    Batch.Finish();
  }
  const int Status = Log.Summary(Start, Batch.Cancelled());
  // The shell's convention for a death by signal: SIGINT, 2, gives 130 and SIGTERM, 15, gives 143.
  // It takes precedence over the status from the counts.
  return Batch.Cancelled() ? 128 + InterruptSignal : Status;
}

} // namespace

int BatchCommand(const std::vector<std::string>& Args) {
  // Outside the try block so that the last handler can name the output folder; it is still empty
  // if parsing itself threw.
  TBatchArguments Options;
  try {
    Options = ParseArguments(Args);
    return RunBatch(Options);
  } catch (const cli::TUsageError& Error) {
    return cli::UsageError(Error.Reason, Usage);
  } catch (const EFileError& Error) {
    return cli::Failed(Error);
  } catch (const std::exception& Error) {
    return cli::Failed(Options.Out, Error.what());
  }
}

} // namespace vellora
