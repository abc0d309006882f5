// vellora-cli scan OUT.tif [--dpi 200|300] [--source N] [--feeder]
// vellora-cli scan --list
// One sheet from a scanner, with the scan dialog's fixed settings and without
// a window, written as a one-page Group 4 TIFF; or the list of scanners.

#include "cli/Report.h"
#include "imageio/CodecRegistry.h"
#include "imageio/FormatTable.h"
#include "imageio/ImageIO.h"
#include "imageio/Stream.h"
#include "scan/ScanSettings.h"
#include "scan/TwainBitmap.h"
#include "scan/TwainManager.h"
#include "scan/TwainSource.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace vellora {

namespace {

constexpr const char* Usage = "usage: vellora-cli scan OUT.tif [--dpi 200|300] [--source N] "
                              "[--feeder]\n       vellora-cli scan --list\n";
constexpr const char* Scanner = "scan";
// A scanner that never delivers must not keep the command waiting forever.
constexpr std::chrono::minutes AnswerLimit{5};

struct TScanArguments {
  std::string Out;
  int Dpi = 200;
  int Source = 0;
  bool Feeder = false;
  bool List = false;
};

bool ParseNumber(const std::string& Text, int Low, int High, int& Out) {
  char* End = nullptr;
  const long Value = std::strtol(Text.c_str(), &End, 10);
  if (Text.empty() || *End != '\0' || Value < Low || Value > High) return false;
  Out = int(Value);
  return true;
}

bool ParseArguments(const std::vector<std::string>& Args, TScanArguments& Out) {
  for (size_t I = 0; I < Args.size(); ++I) {
    const bool HasValue = I + 1 < Args.size();
    if (Args[I] == "--list") {
      Out.List = true;
    } else if (Args[I] == "--feeder") {
      Out.Feeder = true;
    } else if (Args[I] == "--dpi" && HasValue) {
      if (!ParseNumber(Args[++I], 200, 300, Out.Dpi) || (Out.Dpi != 200 && Out.Dpi != 300))
        return false;
    } else if (Args[I] == "--source" && HasValue) {
      if (!ParseNumber(Args[++I], 0, 255, Out.Source)) return false;
    } else if (Out.Out.empty() && !Args[I].empty() && Args[I][0] != '-') {
      Out.Out = Args[I];
    } else {
      return false;
    }
  }
  if (Out.List) return Out.Out.empty();
  return !Out.Out.empty() && LoadCodeForExtension(Out.Out) == ftTiff;
}

constexpr const char* NoScanner = "no scanner was found";

int ListSources(TTwainManager& Manager) {
  // Said on stderr: the list itself stays empty for a script that reads it.
  if (Manager.SourceCount() == 0) std::cerr << "vellora-cli: " << NoScanner << "\n";
  for (int Index = 0; Index < Manager.SourceCount(); ++Index)
    if (TTwainSource* Source = Manager.GetSource(Index))
      cli::Print(std::to_string(Index) + "\t" + Source->ProductName() + "\n");
  return cli::ExitOk;
}

// The page goes through the BMP reader and the TIFF writer as the scan
// dialog's "twain.bmp" and "Save" take it, without the file in between.
std::string SavePage(const TTwainBitmap& Page, const std::string& Out) {
  TMemoryStream Bmp(Page.BmpFile());
  TImageIO IO;
  IO.LoadFromStreamFormat(Bmp, ftBmp);
  if (IO.Aborting) return "the scanned page could not be read: " + IO.FailureReason();
  IO.Params.TiffCompression = 4;
  IO.Params.SamplesPerPixel = 1;
  IO.Params.BitsPerSample = 1;
  IO.SaveFile(Out);
  if (IO.Aborting) return IO.FailureReason();
  return {};
}

int Scan(TTwainManager& Manager, const TScanArguments& Arguments) {
  if (Manager.SourceCount() == 0) return cli::Failed(Scanner, NoScanner);
  TTwainSource* Source = Manager.GetSource(Arguments.Source);
  if (!Source)
    return cli::Failed(Scanner, "there is no scanner " + std::to_string(Arguments.Source));
  Source->SetLoaded(true);
  if (!Source->Loaded()) return cli::Failed(Scanner, "the scanner could not be opened");
  if (ApplyScanSettings(*Source, Arguments.Dpi, Arguments.Feeder) == TFeederResult::Refused)
    return cli::Failed(Scanner, "Load paper into your scanner's auto Feeder");
  const TScanOutcome Outcome = ScanOnePage(
      Manager, *Source, [&](const TTwainBitmap& Page) { return SavePage(Page, Arguments.Out); },
      AnswerLimit);
  return Outcome.Saved ? cli::ExitOk : cli::Failed(Arguments.Out, Outcome.Why);
}

} // namespace

int ScanCommand(const std::vector<std::string>& Args) {
  TScanArguments Arguments;
  if (!ParseArguments(Args, Arguments)) {
    std::cerr << Usage;
    return cli::ExitUsage;
  }
  static int Argc = 1;
  static char Name[] = "vellora-cli";
  static char* Argv[] = {Name, nullptr};
  QCoreApplication Application(Argc, Argv);
  TTwainManager Manager;
  UseApplicationIdentity(Manager);
  if (!Manager.LoadTwainLibrary()) return cli::Failed(Scanner, "Twain drivers are not installed");
  Manager.SetSourceManagerLoaded(true);
  if (!Manager.SourceManagerLoaded())
    return cli::Failed(Scanner, "the scanner manager could not be opened");
  return Arguments.List ? ListSources(Manager) : Scan(Manager, Arguments);
}

} // namespace vellora
