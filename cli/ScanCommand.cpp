// vellora-cli scan OUT.tif [--dpi 200|300] [--source N] [--feeder]
// vellora-cli scan --list
// One sheet from a scanner, with the scan dialog's fixed settings and without
// a window, written as a one-page Group 4 TIFF; or the list of scanners.

#include "cli/Options.h"
#include "cli/Report.h"
#include "imageio/CodecRegistry.h"
#include "imageio/FormatTable.h"
#include "imageio/ImageIO.h"
#include "imageio/Stream.h"
#include "platform/FileError.h"
#include "scan/SheetScan.h"
#include "scan/TwainBitmap.h"
#include "scan/TwainManager.h"
#include "scan/TwainSource.h"

#include <QCoreApplication>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

namespace vellora {

namespace {

constexpr const char* Usage = "usage: vellora-cli scan OUT.tif [--dpi 200|300] [--source N] "
                              "[--feeder]\n       vellora-cli scan --list\n";
constexpr const char* Scanner = "scan";
constexpr const char* NoScanner = "no scanner was found";
// A scanner that never delivers must not keep the command waiting forever.
constexpr std::chrono::minutes AnswerLimit{5};

struct TScanArguments {
  std::string Out;
  TSheetSettings Settings;
  int Source = 0;
  bool List = false;
};

const std::string& ValueOf(const std::vector<std::string>& Args, size_t& I) {
  if (I + 1 >= Args.size()) throw cli::TUsageError{Args[I] + " needs a value"};
  return Args[++I];
}

void CheckCombination(const TScanArguments& Out) {
  if (Out.List) {
    if (!Out.Out.empty()) throw cli::TUsageError{"--list cannot go with " + Out.Out};
    return;
  }
  if (Out.Out.empty()) throw cli::TUsageError{"scan needs OUT.tif"};
  if (LoadCodeForExtension(Out.Out) != ftTiff)
    throw cli::TUsageError{"OUT.tif must name a TIFF file, not " + Out.Out};
}

// Raises cli::TUsageError naming the first mistake.
TScanArguments ParseArguments(const std::vector<std::string>& Args) {
  TScanArguments Out;
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string& Arg = Args[I];
    if (Arg == "--list") {
      Out.List = true;
    } else if (Arg == "--feeder") {
      Out.Settings.UseFeeder = true;
    } else if (Arg == "--dpi") {
      Out.Settings.Dpi = cli::OneOf(Arg, ValueOf(Args, I), {200, 300}, "200 or 300");
    } else if (Arg == "--source") {
      Out.Source = cli::NumberOption(Arg, ValueOf(Args, I), "a number from 0 to 255", 0, 255);
    } else if (!Arg.empty() && Arg[0] == '-') {
      throw cli::TUsageError{"unknown option " + Arg};
    } else if (Out.Out.empty()) {
      Out.Out = Arg;
    } else {
      throw cli::TUsageError{"unexpected argument " + Arg};
    }
  }
  CheckCombination(Out);
  return Out;
}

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
  try {
    IO.SaveFile(Out);
  } catch (const EFileError& Error) {
    return Error.Reason();
  }
  if (IO.Aborting) return IO.FailureReason();
  return {};
}

// Why a scan did not start, for the file it names.
int StartFailed(TSheetStart Start, const TScanArguments& Arguments) {
  switch (Start) {
  case TSheetStart::NoLibrary:
    return cli::Failed(Scanner, "Twain drivers are not installed");
  case TSheetStart::NoSourceManager:
    return cli::Failed(Scanner, "the scanner manager could not be opened");
  case TSheetStart::NoScanner:
    return cli::Failed(Scanner, NoScanner);
  case TSheetStart::NoSuchScanner:
    return cli::Failed(Scanner, "there is no scanner " + std::to_string(Arguments.Source));
  case TSheetStart::CannotOpen:
    return cli::Failed(Scanner, "the scanner could not be opened");
  case TSheetStart::FeederRefused:
    return cli::Failed(Scanner, "Load paper into your scanner's auto Feeder");
  case TSheetStart::CannotStart:
    return cli::Failed(Arguments.Out, "the scanner could not be started");
  case TSheetStart::Started:
    break;
  }
  return cli::ExitOk;
}

int Scan(TSheetScan& Sheet, const TScanArguments& Arguments) {
  const TSheetOutcome Outcome = Sheet.Run(
      Arguments.Source, Arguments.Settings,
      [&](TTwainBitmap& Page, bool&) { return SavePage(Page, Arguments.Out); }, AnswerLimit);
  if (Outcome.Start != TSheetStart::Started) return StartFailed(Outcome.Start, Arguments);
  return Outcome.PagesKept > 0 ? cli::ExitOk : cli::Failed(Arguments.Out, Outcome.Why);
}

} // namespace

int ScanCommand(const std::vector<std::string>& Args) {
  TScanArguments Arguments;
  try {
    Arguments = ParseArguments(Args);
  } catch (const cli::TUsageError& Error) {
    return cli::UsageError(Error.Reason, Usage);
  }
  static int Argc = 1;
  static char Name[] = "vellora-cli";
  static char* Argv[] = {Name, nullptr};
  QCoreApplication Application(Argc, Argv);
  TTwainManager Manager;
  TSheetScan Sheet(Manager);
  if (!Arguments.List) return Scan(Sheet, Arguments);
  if (const TSheetStart Opened = Sheet.OpenSourceManager(); Opened != TSheetStart::Started)
    return StartFailed(Opened, Arguments);
  return ListSources(Manager);
}

} // namespace vellora
