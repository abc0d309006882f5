// vellora-cli ocr FILE [--page N | --all-pages [--jobs N] [--pdf OUT.pdf]
// [--hocr OUT.hocr]] [-l CODE]: the workstation's OCR run without a window.
// The text goes to standard output; the workstation's messages go to
// standard error, with exit status 1.

#include "app/DocumentOcr.h"
#include "app/OcrRun.h"
#include "app/Provisioning.h"
#include "cli/Report.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vellora {

namespace {

constexpr const char* Usage =
    "usage: vellora-cli ocr FILE [--page N] [-l CODE]\n"
    "       vellora-cli ocr FILE --all-pages [--jobs N] [--pdf OUT.pdf] [--hocr OUT.hocr] "
    "[-l CODE]\n";
// The shell's status for a program ended by SIGINT.
constexpr int ExitInterrupted = 130;

// The run's messages concern the page of File.
class TConsoleMessages : public IMessageBoxes {
public:
  explicit TConsoleMessages(std::string File) : FFile(std::move(File)) {}
  void Show(const std::string& Text, const std::string&, TMessageIcon) override {
    cli::Failed(FFile, Text);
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
  std::string Hocr;
};

// Engine language names: letters, digits, '_' and '+' (for combined languages).
bool IsLanguageCode(const std::string& Code) {
  if (Code.empty()) return false;
  for (char C : Code)
    if (!(std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == '+')) return false;
  return true;
}

// A whole number from 1 to Most, or 0.
int Count(const std::string& Text, long Most) {
  char* End = nullptr;
  const long Value = std::strtol(Text.c_str(), &End, 10);
  if (Text.empty() || *End != '\0' || Value < 1 || Value > Most) return 0;
  return int(Value);
}

bool IsOutputName(const std::string& Name) {
  return !Name.empty() && Name[0] != '-';
}

bool ParseArguments(const std::vector<std::string>& Args, TOcrArguments& Out) {
  for (size_t I = 0; I < Args.size(); ++I) {
    const bool HasValue = I + 1 < Args.size();
    if (Args[I] == "--page" && HasValue) {
      Out.Page = Count(Args[++I], 65535);
      Out.PageGiven = true;
      if (Out.Page == 0) return false;
    } else if (Args[I] == "--all-pages") {
      Out.AllPages = true;
    } else if (Args[I] == "--jobs" && HasValue) {
      Out.Jobs = Count(Args[++I], 1024);
      if (Out.Jobs == 0) return false;
    } else if (Args[I] == "--pdf" && HasValue && IsOutputName(Args[I + 1])) {
      Out.Pdf = Args[++I];
    } else if (Args[I] == "--hocr" && HasValue && IsOutputName(Args[I + 1])) {
      Out.Hocr = Args[++I];
    } else if (Args[I] == "-l" && HasValue) {
      Out.Language = Args[++I];
      if (!IsLanguageCode(Out.Language)) return false;
    } else if (Out.File.empty() && !Args[I].empty() && Args[I][0] != '-') {
      Out.File = Args[I];
    } else {
      return false;
    }
  }
  const bool DocumentOptions = Out.Jobs || !Out.Pdf.empty() || !Out.Hocr.empty();
  if (Out.AllPages ? Out.PageGiven : DocumentOptions) return false;
  return !Out.File.empty();
}

std::atomic<TDocumentOcrJob*> RunningJob{nullptr};

// Ctrl+C reaches only this process: the engines lead groups of their own and
// would go on, their folders left behind, unless the job stops them.
extern "C" void CancelRunningJob(int) {
  if (TDocumentOcrJob* Job = RunningJob.load()) Job->Cancel();
}

class TInterruptScope {
public:
  explicit TInterruptScope(TDocumentOcrJob& Job) {
    RunningJob = &Job;
    struct sigaction Action {};
    Action.sa_handler = CancelRunningJob;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGINT, &Action, &FOldInt);
    sigaction(SIGTERM, &Action, &FOldTerm);
  }
  ~TInterruptScope() {
    sigaction(SIGINT, &FOldInt, nullptr);
    sigaction(SIGTERM, &FOldTerm, nullptr);
    RunningJob = nullptr;
  }
  TInterruptScope(const TInterruptScope&) = delete;
  TInterruptScope& operator=(const TInterruptScope&) = delete;

private:
  struct sigaction FOldInt {};
  struct sigaction FOldTerm {};
};

// "Page 3 of 12", rewritten in place, only for someone watching.
TDocumentOcrProgress ProgressLine() {
  if (!isatty(STDERR_FILENO)) return {};
  return [](int Done, int Total, const TPageOcrResult*) {
    std::fprintf(stderr, "\rPage %d of %d", Done, Total);
    std::fflush(stderr);
  };
}

std::string PageList(const std::vector<int>& Pages) {
  std::string List;
  for (int Page : Pages) List += (List.empty() ? "" : ", ") + std::to_string(Page);
  return List;
}

// Pages that failed are left out of the joined file, and the file says so
// through the exit status and a line naming them: a 30-page fax with one bad
// page is still worth searching.
int SaveJoined(const TDocumentOcrResult& Result, const std::string& Target,
               std::string TPageOcrResult::*Part,
               void (*Join)(const std::vector<std::string>&, const std::string&)) {
  const std::vector<std::string> Parts = Result.DonePages(Part);
  if (Parts.empty()) return cli::Failed(Target, "not written: no page was read");
  Join(Parts, Target);
  if (Parts.size() == Result.Pages.size()) return cli::ExitOk;
  const std::vector<int> Failed = Result.FailedPages();
  return cli::Failed(Target, std::string("written without page") +
                                 (Failed.size() > 1 ? "s " : " ") + PageList(Failed));
}

int OcrAllPages(const TOcrArguments& Options) {
  TDocumentOcrRequest Request;
  Request.Document = Options.File;
  Request.EngineFolder = EngineFolderOf(ProgramFolder());
  Request.WorkFolder = ProvisionWorkFolder(Request.EngineFolder, TempFolder());
  Request.Language = Options.Language;
  Request.Jobs = Options.Jobs;
  Request.Pdf = !Options.Pdf.empty();
  Request.Hocr = !Options.Hocr.empty();
  TDocumentOcrJob Job(Request);
  TDocumentOcrResult Result;
  {
    TInterruptScope Interrupts(Job);
    const TDocumentOcrProgress Progress = ProgressLine();
    Result = Job.Run(Progress);
    // What follows starts on a line of its own.
    if (Progress && !Result.Pages.empty()) std::fputs("\n", stderr);
  }
  if (!Result.Error.empty()) return cli::Failed(Options.File, Result.Error);
  if (Result.Cancelled) {
    cli::Failed(Options.File, "interrupted");
    return ExitInterrupted;
  }
  const std::string Text = Result.Text();
  std::fwrite(Text.data(), 1, Text.size(), stdout);
  std::fflush(stdout);
  for (const TPageOcrResult& Page : Result.Pages)
    if (Page.Status == TPageOcrStatus::Failed)
      cli::Failed(Options.File, "page " + std::to_string(Page.Page) + ": " + Page.Reason);
  int Status = Result.AllDone() ? cli::ExitOk : cli::ExitFailed;
  if (Request.Pdf && SaveJoined(Result, Options.Pdf, &TPageOcrResult::Pdf, JoinPdfPages))
    Status = cli::ExitFailed;
  if (Request.Hocr && SaveJoined(Result, Options.Hocr, &TPageOcrResult::Hocr, JoinHocrPages))
    Status = cli::ExitFailed;
  return Status;
}

} // namespace

int OcrCommand(const std::vector<std::string>& Args) {
  TOcrArguments Options;
  if (!ParseArguments(Args, Options)) {
    std::fputs(Usage, stderr);
    return cli::ExitUsage;
  }
  try {
    if (Options.AllPages) return OcrAllPages(Options);
    TImageIO IO;
    // The pages --all-pages and info count: a GIF's images too.
    PickDocumentPage(IO.Params, Options.Page);
    IO.LoadFile(Options.File);
    if (std::string Why = cli::WhyNotLoaded(IO, Options.Page); !Why.empty())
      return cli::Failed(Options.File, Why);
    TShellState State;
    State.OcrLanguage = Options.Language;
    State.EngineFolder = EngineFolderOf(ProgramFolder());
    State.WorkFolder = ProvisionWorkFolder(State.EngineFolder, TempFolder());
    TConsoleMessages Messages(Options.File);
    TPlainPane Pane;
    TPosixProcessRunner Runner;
    TOcrRun Run(IO, Runner, Messages, Pane, "vellora-cli");
    if (!Run.Run(State)) return cli::ExitFailed;
    const std::string Text = Pane.PaneText();
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    return cli::ExitOk;
  } catch (const EFileError& Error) {
    return cli::Failed(Error);
  } catch (const std::exception& Error) {
    return cli::Failed(Options.File, Error.what());
  }
}

} // namespace vellora
