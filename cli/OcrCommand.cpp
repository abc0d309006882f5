// vellora-cli ocr FILE [--page N | --all-pages [--jobs N] [--pdf OUT.pdf]
// [--dpi N] [--hocr OUT.hocr] [--force-ocr]] [-l CODE]: the workstation's OCR
// run without a window.
// The text goes to standard output; the workstation's messages go to
// standard error, with exit status 1.

#include "cli/Interrupts.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "ocr/DocumentOcr.h"
#include "ocr/ImagePage.h"
#include "ocr/OcrEngine.h"
#include "ocr/OcrRun.h"
#include "ocr/Provisioning.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vellora {

namespace {

constexpr const char* Usage =
    "usage: vellora-cli ocr FILE [--page N] [-l CODE]\n"
    "       vellora-cli ocr FILE --all-pages [--jobs N] [--pdf OUT.pdf [--dpi N]] "
    "[--hocr OUT.hocr] [--force-ocr] [-l CODE]\n";

// The signal that interrupted the command (SIGINT, SIGTERM), 0 until one does.
std::atomic<int> InterruptSignal{0};
std::atomic<bool> Interrupted{false};
std::atomic<TDocumentOcrJob*> RunningJob{nullptr};

// Ctrl+C reaches only this process: the engines lead groups of their own and
// would go on, their folders left behind, unless the run stops them.
extern "C" void Interrupt(int Signal) {
  InterruptSignal = Signal;
  Interrupted = true;
  if (TDocumentOcrJob* Job = RunningJob.load()) Job->Cancel();
}

// While Job runs an interrupt cancels it; one that came earlier cancels it at once.
class TRunningJobScope {
public:
  explicit TRunningJobScope(TDocumentOcrJob& Job) {
    RunningJob = &Job;
    if (Interrupted) Job.Cancel();
  }
  ~TRunningJobScope() { RunningJob = nullptr; }
  TRunningJobScope(const TRunningJobScope&) = delete;
  TRunningJobScope& operator=(const TRunningJobScope&) = delete;
};

// The shell's status for a program the signal ended: 130 for SIGINT, 143 for SIGTERM.
int InterruptedExit(const std::string& File) {
  cli::Failed(File, "interrupted");
  return 128 + InterruptSignal;
}

// The single-page engine, ended as soon as the user interrupts, as a time-out
// ends it. Idle is not called: the run without a window has nothing to paint.
class TInterruptibleRunner : public IProcessRunner {
public:
  TProcessResult Run(const TProcessSpec& Spec, int TimeoutMs,
                     const std::function<void()>&) override {
    return FRunner.RunUntil(Spec, TimeoutMs, Interrupted);
  }

private:
  TPosixProcessRunner FRunner;
};

// The run's messages concern the page of File; after an interrupt they could
// only tell what the interrupt did, which the command says itself.
class TConsoleMessages : public IMessageBoxes {
public:
  explicit TConsoleMessages(std::string File) : FFile(std::move(File)) {}
  void Show(const std::string& Text, const std::string&, TMessageIcon) override {
    if (!Interrupted) cli::Failed(FFile, Text);
  }

private:
  std::string FFile;
};

struct TOcrArguments {
  std::string File;
  int Page = 1;
  bool PageGiven = false;
  std::string Language = "eng";
  bool AllPages = false;
  int Jobs = 0;
  std::string Pdf;
  int Dpi = 0; // for the pages without a resolution; 0: the default
  std::string Hocr;
  bool ForceOcr = false; // a PDF's pages with text are read too
};

using cli::IsLanguageCode;
using cli::ValueOf;

// A file name, never the next option.
const std::string& OutputNameOf(const std::vector<std::string>& Args, size_t& I) {
  if (I + 1 >= Args.size() || Args[I + 1].empty() || Args[I + 1][0] == '-')
    throw cli::TUsageError{Args[I] + " needs a file name"};
  return Args[++I];
}

void CheckCombination(const TOcrArguments& Out) {
  if (Out.File.empty()) throw cli::TUsageError{"ocr needs FILE"};
  if (Out.AllPages && Out.PageGiven) throw cli::TUsageError{"--page cannot go with --all-pages"};
  if (Out.Dpi && Out.Pdf.empty()) throw cli::TUsageError{"--dpi needs --pdf"};
  if (Out.AllPages) return;
  if (Out.Jobs) throw cli::TUsageError{"--jobs needs --all-pages"};
  if (!Out.Pdf.empty()) throw cli::TUsageError{"--pdf needs --all-pages"};
  if (!Out.Hocr.empty()) throw cli::TUsageError{"--hocr needs --all-pages"};
  if (Out.ForceOcr) throw cli::TUsageError{"--force-ocr needs --all-pages"};
}

// Raises cli::TUsageError naming the first mistake.
TOcrArguments ParseArguments(const std::vector<std::string>& Args) {
  TOcrArguments Out;
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string& Arg = Args[I];
    if (Arg == "--page") {
      Out.Page = cli::NumberOption(Arg, ValueOf(Args, I), "a number from 1", 1, 65535);
      Out.PageGiven = true;
    } else if (Arg == "--all-pages") {
      Out.AllPages = true;
    } else if (Arg == "--jobs") {
      Out.Jobs = cli::NumberOption(Arg, ValueOf(Args, I), "1 or more", 1, 1024);
    } else if (Arg == "--pdf") {
      Out.Pdf = OutputNameOf(Args, I);
    } else if (Arg == "--dpi") {
      Out.Dpi = cli::NumberOption(Arg, ValueOf(Args, I), "a resolution from 10 to 9600", 10, 9600);
    } else if (Arg == "--hocr") {
      Out.Hocr = OutputNameOf(Args, I);
    } else if (Arg == "--force-ocr") {
      Out.ForceOcr = true;
    } else if (Arg == "-l") {
      Out.Language = ValueOf(Args, I);
      if (!IsLanguageCode(Out.Language))
        throw cli::TUsageError{"-l needs a language code of letters, digits, _ and +"};
    } else if (!Arg.empty() && Arg[0] == '-') {
      throw cli::TUsageError{"unknown option " + Arg};
    } else if (Out.File.empty()) {
      Out.File = Arg;
    } else {
      throw cli::TUsageError{"unexpected argument " + Arg};
    }
  }
  CheckCombination(Out);
  return Out;
}

// Watching at a terminal: "Page 3 of 12", rewritten in place. Elsewhere (a
// log, a pipe) a line as each page ends, so that a long run is seen to move.
TDocumentOcrProgress ProgressReport(bool Terminal) {
  if (Terminal)
    return [](int Done, int Total, const TPageOcrResult*) {
      std::fprintf(stderr, "\rPage %d of %d", Done, Total);
      std::fflush(stderr);
    };
  return [](int Done, int Total, const TPageOcrResult*) {
    if (Done > 0) std::fprintf(stderr, "page %d of %d\n", Done, Total);
  };
}

std::string PageList(const std::vector<int>& Pages) {
  std::string List;
  for (int Page : Pages) List += (List.empty() ? "" : ", ") + std::to_string(Page);
  return List;
}

// A joined file that cannot be saved is said before the engines run, not
// after every page was read: its folder must exist and take a new file. The
// trial file is the save's own first step, and it is removed again.
void CheckCanSave(const std::string& Target) {
  if (!Target.empty()) TReplacingFile Trial(Target, TLinkRule::Follow);
}

// Pages that failed are left out of the joined file (a PDF document's own
// pages keep their place, without text), and the file says so through the
// exit status and a line naming them: a 30-page fax with one bad page is
// still worth searching. Nothing is written without Anything to write.
int SaveJoined(const TDocumentOcrResult& Result, const std::string& Target, bool Anything,
               const std::function<void(const std::string&)>& Join,
               const std::string& Without = "written without ") {
  if (!Anything) return cli::Failed(Target, "not written: no page was read");
  Join(Target);
  const std::vector<int> Failed = Result.FailedPages();
  if (Failed.empty()) return cli::ExitOk;
  return cli::Failed(Target,
                     Without + "page" + (Failed.size() > 1 ? "s " : " ") + PageList(Failed));
}

int OcrAllPages(const TOcrArguments& Options) {
  CheckCanSave(Options.Pdf);
  CheckCanSave(Options.Hocr);
  TDocumentOcrRequest Request;
  Request.Document = Options.File;
  const IOcrEngine& Engine = InstalledEngine();
  Request.EngineFolder = EngineFolderOf(ProgramFolder());
  Request.WorkFolder = ProvisionWorkFolder(Engine, Request.EngineFolder, TempFolder());
  Request.Language = Options.Language;
  Request.Jobs = Options.Jobs;
  Request.Pdf = !Options.Pdf.empty();
  Request.ImagePages = DocumentImagePage;
  if (Options.Dpi) Request.AssumedDpi = Options.Dpi;
  Request.Hocr = !Options.Hocr.empty();
  Request.ForceOcr = Options.ForceOcr;
  // A cancel stops the engines: the interrupt cancels the job.
  TPosixProcessRunner Runner;
  TDocumentOcrJob Job(Request, Engine, Runner);
  TDocumentOcrResult Result;
  {
    TRunningJobScope Running(Job);
    const bool Terminal = isatty(STDERR_FILENO);
    Result = Job.Run(ProgressReport(Terminal));
    // What follows starts on a line of its own.
    if (Terminal && !Result.Pages.empty()) std::fputs("\n", stderr);
  }
  if (!Result.Error.empty()) return cli::Failed(Options.File, Result.Error);
  if (Result.Cancelled) return InterruptedExit(Options.File);
  cli::Print(Result.Text());
  for (const TPageOcrResult& Page : Result.Pages)
    if (Page.Status == TPageOcrStatus::Failed)
      cli::Failed(Options.File, "page " + std::to_string(Page.Page) + ": " + Page.Reason);
  int Status = Result.AllDone() ? cli::ExitOk : cli::ExitFailed;
  for (const std::string& Note : {Result.ResolutionNote(), Result.HadTextNote()})
    if (!Note.empty())
      std::fprintf(stderr, "vellora-cli: %s: %s\n", Options.File.c_str(), Note.c_str());
  // A PDF document is written when any page was read or already had text.
  const auto WriteSearchable = [&](const std::string& Target) {
    WriteSearchablePdf(Result, Options.File, Target);
  };
  if (Request.Pdf &&
      SaveJoined(Result, Options.Pdf, Result.AnyDone(), WriteSearchable,
                 Result.PdfDocument ? "written without the text of " : "written without "))
    Status = cli::ExitFailed;
  const std::vector<std::string> Hocrs = Result.DonePages(&TPageOcrResult::Hocr);
  const auto JoinHocr = [&](const std::string& Target) { JoinHocrPages(Hocrs, Target); };
  if (Request.Hocr && SaveJoined(Result, Options.Hocr, !Hocrs.empty(), JoinHocr))
    Status = cli::ExitFailed;
  return Status;
}

int OcrPage(const TOcrArguments& Options) {
  TImageIO IO;
  // The pages --all-pages and info count and read: a GIF's images too.
  IO.LoadDocumentPage(Options.File, Options.Page);
  if (std::string Why = cli::WhyNotLoaded(IO, Options.Page); !Why.empty())
    return cli::Failed(Options.File, Why);
  const IOcrEngine& Engine = InstalledEngine();
  TOcrRunRequest Request;
  Request.Language = Options.Language;
  Request.EngineFolder = EngineFolderOf(ProgramFolder());
  Request.WorkFolder = ProvisionWorkFolder(Engine, Request.EngineFolder, TempFolder());
  TConsoleMessages Messages(Options.File);
  TPlainPane Pane;
  TInterruptibleRunner Runner;
  TOcrRun Run(IO, Engine, Runner, Messages, Pane, "vellora-cli");
  const TOcrRunResult Read = Run.Run(Request);
  if (Interrupted) return InterruptedExit(Options.File);
  if (!Read.TextAppended) return cli::ExitFailed;
  cli::Print(Pane.PaneText());
  return cli::ExitOk;
}

} // namespace

int OcrCommand(const std::vector<std::string>& Args) {
  TOcrArguments Options;
  try {
    Options = ParseArguments(Args);
  } catch (const cli::TUsageError& Error) {
    return cli::UsageError(Error.Reason, Usage);
  }
  // For the whole command: an interrupt while the engine folder is copied or
  // the page is written takes effect before any engine starts.
  const cli::TInterruptHandler Interrupts(Interrupt);
  try {
    return Options.AllPages ? OcrAllPages(Options) : OcrPage(Options);
  } catch (const EFileError& Error) {
    return cli::Failed(Error);
  } catch (const std::exception& Error) {
    return cli::Failed(Options.File, Error.what());
  }
}

} // namespace vellora
