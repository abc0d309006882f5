// vellora-cli ocr FILE [--page N] [-l CODE]: the workstation's OCR run without
// a window. The text goes to standard output; the workstation's messages go
// to standard error, with exit status 1.

#include "app/OcrRun.h"
#include "app/Provisioning.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vellora {

namespace {

constexpr const char* Usage = "usage: vellora-cli ocr FILE [--page N] [-l CODE]\n";

class TConsoleMessages : public IMessageBoxes {
public:
  void Show(const std::string& Text, const std::string&, TMessageIcon) override {
    std::fprintf(stderr, "%s\n", Text.c_str());
  }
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
    return 2;
  }
  try {
    TImageIO IO;
    IO.Params.TiffImageIndex = Options.Page - 1;
    IO.LoadFile(Options.File);
    if (IO.Aborting || !IO.Bitmap() || !IO.Bitmap()->HasPixels()) {
      std::fprintf(stderr, "vellora-cli: %s: page %d cannot be read\n", Options.File.c_str(),
                   Options.Page);
      return 1;
    }
    TShellState State;
    State.OcrLanguage = Options.Language;
    State.EngineFolder = EngineFolderOf(ProgramFolder());
    State.WorkFolder = ProvisionWorkFolder(State.EngineFolder, TempFolder());
    TConsoleMessages Messages;
    TConsolePane Pane;
    TPosixProcessRunner Runner;
    TOcrRun Run(IO, Runner, Messages, Pane, "vellora-cli");
    if (!Run.Run(State)) return 1;
    const std::string Text = Pane.PaneText();
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    return 0;
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "%s\n", Error.what());
    return 1;
  }
}

} // namespace vellora
