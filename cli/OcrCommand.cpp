// vellora-cli ocr FILE [--page N] [-l CODE]: the workstation's OCR run without
// a window. The text goes to standard output; the workstation's messages go
// to standard error, with exit status 1.

#include "app/OcrRun.h"
#include "app/Provisioning.h"
#include "cli/Report.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace vellora {

namespace {

constexpr const char* Usage = "usage: vellora-cli ocr FILE [--page N] [-l CODE]\n";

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

class TConsolePane : public IOcrHost {
public:
  std::string PaneText() override { return FText; }
  void SetPaneText(const std::string& Text) override { FText = Text; }
  void SetBusy(bool) override {}
  void ProcessPaintEvents() override {}

private:
  std::string FText;
};

struct TOcrArguments {
  std::string File;
  int Page = 1;
  std::string Language = "eng";
};

// Engine language names: letters, digits, '_' and '+' (for combined languages).
bool IsLanguageCode(const std::string& Code) {
  if (Code.empty()) return false;
  for (char C : Code)
    if (!(std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == '+')) return false;
  return true;
}

bool ParseArguments(const std::vector<std::string>& Args, TOcrArguments& Out) {
  for (size_t I = 0; I < Args.size(); ++I) {
    const bool HasValue = I + 1 < Args.size();
    if (Args[I] == "--page" && HasValue) {
      char* End = nullptr;
      const long Page = std::strtol(Args[++I].c_str(), &End, 10);
      if (*End != '\0' || Page < 1 || Page > 65535) return false;
      Out.Page = int(Page);
    } else if (Args[I] == "-l" && HasValue) {
      Out.Language = Args[++I];
      if (!IsLanguageCode(Out.Language)) return false;
    } else if (Out.File.empty() && !Args[I].empty() && Args[I][0] != '-') {
      Out.File = Args[I];
    } else {
      return false;
    }
  }
  return !Out.File.empty();
}

} // namespace

int OcrCommand(const std::vector<std::string>& Args) {
  TOcrArguments Options;
  if (!ParseArguments(Args, Options)) {
    std::fputs(Usage, stderr);
    return cli::ExitUsage;
  }
  try {
    TImageIO IO;
    IO.Params.TiffImageIndex = Options.Page - 1;
    IO.LoadFile(Options.File);
    if (std::string Why = cli::WhyNotLoaded(IO, Options.Page); !Why.empty())
      return cli::Failed(Options.File, Why);
    TShellState State;
    State.OcrLanguage = Options.Language;
    State.EngineFolder = EngineFolderOf(ProgramFolder());
    State.WorkFolder = ProvisionWorkFolder(State.EngineFolder, TempFolder());
    TConsoleMessages Messages(Options.File);
    TConsolePane Pane;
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
