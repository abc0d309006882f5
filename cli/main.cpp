// vellora-cli: the image layer without a window. Reports what a file holds
// and converts between formats the way the workstation loads and saves them.

#include "cli/Commands.h"
#include "cli/Options.h"
#include "cli/Report.h"
#include "imageio/CodecRegistry.h"
#include "imageio/FormatTable.h"
#include "imageio/ImageIO.h"
#include "imageio/Startup.h"
#include "imageio/pdf/PdfDocument.h"
#include "platform/Module.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace vellora;
using namespace vellora::cli;

namespace {

const char* const Usage =
    "usage: vellora-cli info FILE [--page N]\n"
    "       vellora-cli convert IN OUT [--page N] [--bits B] [--samples S] [--compression C]\n"
    "                           [--quality Q]\n"
    "       vellora-cli ocr FILE [--page N] [-l CODE]\n"
    "       vellora-cli ocr FILE --all-pages [--jobs N] [--pdf OUT.pdf [--dpi N]] "
    "[--hocr OUT.hocr] [-l CODE]\n"
    "       vellora-cli batch INPUT... --out DIR [--pdf] [--hocr] [--text] [-l CODE] [--jobs N]\n"
    "                             [--shard K/N] [--log FILE]\n"
    "       vellora-cli scan OUT.tif [--dpi 200|300] [--source N] [--feeder] | --list\n"
    "       vellora-cli formats\n"
    "       vellora-cli --version\n"
    "\n"
    "info     prints what FILE holds, one \"key: value\" per line\n"
    "convert  loads IN (page N of a TIFF, a GIF or an icon, counted from 1) and saves it as OUT,\n"
    "         the writer chosen by OUT's extension\n"
    "ocr      prints the text the OCR engine reads on page N of FILE (language CODE);\n"
    "         --all-pages reads every page, N engines at once (default: one per processor),\n"
    "         prints the pages' text separated by form feeds and can save a searchable PDF\n"
    "         and an hOCR document of the pages read; a page that fails is named and\n"
    "         left out, with exit status 1; the PDF shows each page as FILE holds it, a\n"
    "         page without a resolution placed at N dpi (default 300)\n"
    "batch    reads every document of the INPUTs (files, folders, @FILE lists of them) with\n"
    "         N engines in all and writes each one's outputs as DIR/NAME.pdf, .hocr, .txt,\n"
    "         NAME its path inside its folder; a document already done is skipped, so a\n"
    "         batch run again resumes; --shard K/N takes every N-th document from the K-th\n"
    "         (from 0); --log appends one JSON line per document to FILE\n"
    "scan     scans one sheet (scanner N, counted from 0) as a 1-bit Group 4 TIFF OUT;\n"
    "         --list prints the scanners, one \"N<tab>name\" per line\n"
    "formats  lists the formats: code, name, extensions, whether this build reads\n"
    "         and writes them\n"
    "--version  prints \"vellora-cli VERSION\"\n"
    "  --bits B         bits per sample to write (1, 4, 8 or 16)\n"
    "  --samples S      samples per pixel to write (1, 3 or 4)\n"
    "  --compression C  TIFF compression (0-9) or BMP compression (0 none, 1 run-length)\n"
    "  --quality Q      JPEG quality (1-100) of JPEG files and JPEG-compressed TIFF pages\n"
    "\n"
    "exit status: 0 done, 1 the file could not be read or written, 2 wrong command line,\n"
    "128 + N an ocr run stopped by signal N (130 for Ctrl+C);\n"
    "a failure prints \"vellora-cli: FILE: REASON\"\n";

// The optional fields stay empty unless their option was given, which lets Convert tell "not asked
// for" from a value such as compression 0 and keep what the loaded page brought.
struct TOptions {
  std::string Command;
  std::vector<std::string> Files;
  int Page = 1;
  std::optional<int> Bits, Samples, Compression, Quality;
};

// How many files Command takes, and how its usage line names them.
struct TFileArguments {
  const char* Command;
  size_t Count;
  const char* Names;
};
// Also the list of commands known to this parser: CheckFiles calls a name without a row unknown.
// Commands that live in a module are handed over in main before parsing, so they need no row.
constexpr TFileArguments FileArguments[] = {
    {"info", 1, "FILE"}, {"convert", 2, "IN and OUT"}, {"formats", 0, ""}};

void CheckFiles(const TOptions& Options) {
  for (const TFileArguments& Command : FileArguments) {
    if (Options.Command != Command.Command) continue;
    // Count doubles as the index of the first file too many: "info a b" has 2 files against a
    // Count of 1, so Files[1], "b", is the one named.
    if (Options.Files.size() > Command.Count)
      throw TUsageError{"unexpected argument " + Options.Files[Command.Count]};
    if (Options.Files.size() < Command.Count)
      throw TUsageError{Options.Command + " needs " + Command.Names};
    return;
  }
  throw TUsageError{"unknown command " + Options.Command};
}

TOptions ParseOptions(const std::vector<std::string>& Args) {
  TOptions Options;
  if (Args.empty()) throw TUsageError{"no command given"};
  Options.Command = Args[0];
  for (size_t I = 1; I < Args.size(); ++I) {
    const std::string& Arg = Args[I];
    // Only two leading dashes make an option. A lone "-" or a word like "-x" is taken as a file
    // name, while "--" by itself goes on and is refused as unknown.
    if (Arg.size() < 2 || Arg.compare(0, 2, "--") != 0) {
      Options.Files.push_back(Arg);
      continue;
    }
    const bool ConvertOption =
        Arg == "--bits" || Arg == "--samples" || Arg == "--compression" || Arg == "--quality";
    // --page is accepted with every command, the other four only with convert. Since the command
    // itself is checked after the loop, "info a --bits 8" stops here with "unknown option --bits".
    if (Arg != "--page" && !(ConvertOption && Options.Command == "convert"))
      throw TUsageError{"unknown option " + Arg};
    if (I + 1 >= Args.size()) throw TUsageError{Arg + " needs a value"};
    const std::string& Value = Args[++I];
    if (Arg == "--page")
      Options.Page = NumberOption(Arg, Value, "a number from 1", 1);
    else if (Arg == "--bits")
      Options.Bits = OneOf(Arg, Value, {1, 4, 8, 16}, "1, 4, 8 or 16");
    else if (Arg == "--samples")
      Options.Samples = OneOf(Arg, Value, {1, 3, 4}, "1, 3 or 4");
    else if (Arg == "--compression")
      Options.Compression = NumberOption(Arg, Value, "a number from 0 to 9", 0, 9);
    else
      Options.Quality = NumberOption(Arg, Value, "a number from 1 to 100", 1, 100);
  }
  // Files and options may come in any order, so the number of files is known only once all words
  // are read. Past this call info has exactly one file, convert two and formats none, and the
  // commands index Files without checking.
  CheckFiles(Options);
  return Options;
}

// The format table's text, else that of a row the table leaves out (video).
std::string FormatName(int32_t FileType) {
  if (const FileFormatEntry* Entry = FindFormatByCode(FileType)) return Entry->Description;
  const TCodecInfo* Row = FindCodec(FileType);
  return Row ? Row->Description : "unknown";
}

// As the window loads a document's page: through the row its content names.
// Returns why no page was loaded, empty when one was.
std::string Load(TImageIO& IO, const std::string& File, int Page) {
  IO.LoadDocumentPage(File, Page);
  return WhyNotLoaded(IO, Page);
}

// A size in points as a person writes it: at most two decimals, no trailing zeros.
std::string Points(double Value) {
  // Fixed notation with two decimals always puts a point in the text, and the stripping of zeros
  // relies on it: 841.50 becomes "841.5", and 100.00 becomes "100." and then "100". Without the
  // point, "100" would shrink to "1".
  std::ostringstream Text;
  Text << std::fixed << std::setprecision(2) << Value;
  std::string S = Text.str();
  S.erase(S.find_last_not_of('0') + 1);
  if (S.back() == '.') S.pop_back();
  return S;
}

// Each page of a PDF: its size as shown and whether it already carries text.
std::string PdfPageLines(const std::string& File, std::string& Why) {
  TFileStream Stream(File, TFileMode::Read);
  const std::vector<TPdfPageFacts> Pages = ReadPdfFacts(Stream, Why);
  std::string Lines;
  for (size_t I = 0; I < Pages.size(); ++I)
    Lines += "page-" + std::to_string(I + 1) + ": " + Points(Pages[I].WidthPt) + "x" +
             Points(Pages[I].HeightPt) + " pt, " + (Pages[I].HasText ? "text" : "no text") + "\n";
  return Lines;
}

int Info(const TOptions& Options) {
  const std::string& File = Options.Files[0];
  TImageIO IO;
  const int Pages = IO.ReadDocumentParams(File, Options.Page);
  if (IO.Aborting) return Failed(File, IO.FailureReason());
  // Taken from the parameters read first, not from the decoded page, so the format printed and the
  // choice of TIFF or PDF lines below follow the file itself.
  int32_t FileType = IO.Params.FileType;
  if (Options.Page > Pages)
    return Failed(File, "there is no page " + std::to_string(Options.Page) + " (it has " +
                            std::to_string(Pages) + ")");
  // A header that reads well says nothing about the pixels behind it, but
  // some formats cost a whole decode to learn more; a page decoded is
  // described as it came (a rendered PDF page has the depth it was drawn at).
  const TCodecInfo* Row = FindCodec(FileType);
  // A second object, so that a decode leaves the parameters in IO alone. It is declared outside
  // the if because P may refer to its Params until the lines are built.
  TImageIO Page;
  // A type without a codec row is decoded too, as nothing vouches for its header.
  const bool Decoded = !Row || !Row->DescribedByHeader;
  if (Decoded)
    if (std::string Why = Load(Page, File, Options.Page); !Why.empty()) return Failed(File, Why);
  const TIOParams& P = Decoded ? Page.Params : IO.Params;
  // Gathered here and printed in one go at the end, so a PDF whose page facts cannot be read gives
  // only the error and no half description on standard output.
  std::ostringstream Lines;
  Lines << "format: " << FileType << "\n"
        << "format-name: " << FormatName(FileType) << "\n"
        << "width: " << P.Width << "\n"
        << "height: " << P.Height << "\n"
        << "bits-per-sample: " << P.BitsPerSample << "\n"
        << "samples-per-pixel: " << P.SamplesPerPixel << "\n"
        << "dpi: " << P.DpiX() << "x" << P.DpiY() << "\n"
        << "pages: " << Pages << "\n";
  if (FileType == ftTiff)
    Lines << "compression: " << int(P.TiffCompression) << "\n"
          << "photometric: " << int(P.TiffPhotometric) << "\n";
  if (FileType == ftPdf) {
    std::string Why;
    const std::string Pages = PdfPageLines(File, Why);
    if (!Why.empty()) return Failed(File, Why);
    Lines << Pages;
  }
  Print(Lines.str());
  return ExitOk;
}

// The format SaveFile will write for File's extension.
int32_t TargetFormat(const std::string& File) {
  // Without a route the answer is ftNone, which matches neither the BMP nor the TIFF test in
  // Convert; the refusal is then left to SaveFile.
  const TCodecInfo* Row = RouteFor(File, true);
  return Row ? Row->FileType : ftNone;
}

int Convert(const TOptions& Options) {
  const std::string& In = Options.Files[0];
  const std::string& Out = Options.Files[1];
  int32_t OutType = TargetFormat(Out);
  // The parser lets 0 to 9 through because it does not look at the output's type. The narrower BMP
  // range is checked here, before IN is loaded, so a wrong command line costs no decode.
  if (Options.Compression && OutType == ftBmp && *Options.Compression > 1)
    return UsageError("BMP compression is 0 or 1", Usage);
  TImageIO IO;
  if (std::string Why = Load(IO, In, Options.Page); !Why.empty()) return Failed(In, Why);
  // The overrides come after the load because loading fills Params from the page; fields without
  // an option keep those values and so carry over to OUT.
  TIOParams& P = IO.Params;
  if (Options.Bits) P.BitsPerSample = *Options.Bits;
  if (Options.Samples) P.SamplesPerPixel = *Options.Samples;
  // Compression goes only to the field of the format being written; for other targets it changes
  // nothing. The cast cannot lose anything, as the parser keeps the value within 0 to 9.
  if (Options.Compression && OutType == ftTiff) P.TiffCompression = uint8_t(*Options.Compression);
  if (Options.Compression && OutType == ftBmp) P.BmpCompression = uint8_t(*Options.Compression);
  // One option serves both JPEG files and JPEG-compressed TIFF pages, which read their quality
  // from separate fields.
  if (Options.Quality) P.JpegQuality = P.TiffJpegQuality = *Options.Quality;
  IO.SaveFile(Out);
  // Saving can fail in two ways: by Aborting, handled here with OUT as the name, or by an
  // EFileError, which passes through to RunCommand.
  if (IO.Aborting) return Failed(Out, IO.FailureReason());
  return ExitOk;
}

// What the loader and the saver route, in the row's order.
std::string RoutedExtensionText(const TCodecInfo& Row) {
  std::string Text;
  for (const auto& Name : RoutedExtensions(Row)) Text += (Text.empty() ? "" : " ") + Name;
  return Text;
}

std::string Abilities(const TCodecInfo& Row) {
  if (Row.Read && Row.Write) return "read, write";
  if (Row.Read) return "read";
  if (Row.Write) return "write";
  return "none";
}

// One tab-separated line per format, by code.
int Formats() {
  // Pointers are sorted instead of rows, so the codec table keeps its own order.
  std::vector<const TCodecInfo*> Rows;
  for (const auto& Row : Codecs()) Rows.push_back(&Row);
  std::sort(Rows.begin(), Rows.end(),
            [](const TCodecInfo* A, const TCodecInfo* B) { return A->FileType < B->FileType; });
  for (const TCodecInfo* Row : Rows)
    Print(std::to_string(Row->FileType) + "\t" + Row->Description + "\t" +
          RoutedExtensionText(*Row) + "\t" + Abilities(*Row) + "\n");
  return ExitOk;
}

// Looks at every word, not just the first: "ocr --help" then stays in this program, where
// RunCommand prints the usage without loading a module.
bool AsksForHelpOrVersion(const std::vector<std::string>& Args) {
  return std::any_of(Args.begin(), Args.end(), [](const std::string& Arg) {
    return Arg == "--help" || Arg == "-h" || Arg == "--version";
  });
}

// The module file of a command that lives in one, or nullptr: ocr brings the
// engine's road and the PDF library, scan the scanner client and its event
// loop, which info, convert and formats never load.
const char* ModuleOf(const std::vector<std::string>& Args) {
  if (Args.empty() || AsksForHelpOrVersion(Args)) return nullptr;
  if (Args[0] == "ocr") return "vellora-cli-ocr.so";
  if (Args[0] == "scan") return "vellora-cli-scan.so";
  if (Args[0] == "batch") return "vellora-cli-batch.so";
  return nullptr;
}

// Args comes without the command word. The module's status is returned as it is, and main calls
// neither StartImageIO nor CloseOutput on this path.
int RunModule(const char* Module, const std::vector<std::string>& Args) {
  TModuleEntry Entry = nullptr;
  try {
    // The cast is unchecked: the function a module exports must have exactly the signature of
    // TModuleEntry, or the call below is undefined.
    Entry = reinterpret_cast<TModuleEntry>(ModuleFunction(Module, ModuleEntryName));
  } catch (const EFileError& Error) {
    return Failed(Error);
  }
  // Words only borrows the characters of Args, which outlives the call. The array has no closing
  // null pointer, so the callee must go by the count.
  std::vector<const char*> Words;
  for (const std::string& Arg : Args) Words.push_back(Arg.c_str());
  return Entry(int(Words.size()), Words.data());
}

int RunCommand(const std::vector<std::string>& Args) {
  // Runs before parsing, which would refuse these words as unknown options. They win over anything
  // else on the line, and the first one found decides: "--version --help" prints the version.
  for (const auto& Arg : Args) {
    if (Arg == "--help" || Arg == "-h") {
      Print(Usage);
      return ExitOk;
    }
    if (Arg == "--version") {
      Print("vellora-cli " VELLORA_VERSION "\n");
      return ExitOk;
    }
  }
  TOptions Options;
  try {
    Options = ParseOptions(Args);
  } catch (const TUsageError& Error) {
    return UsageError(Error.Reason, Usage);
  }
  // Must stay ahead of the try below, whose last handler names Files.front(): formats has no
  // files, while info and convert have at least one by then.
  if (Options.Command == "formats") return Formats();
  try {
    return Options.Command == "info" ? Info(Options) : Convert(Options);
  } catch (const EFileError& Error) {
    // An EFileError brings the path it is about. Other exceptions carry none, so the handler after
    // it names the first file, which for convert is IN.
    return Failed(Error);
  } catch (const std::exception& Error) {
    return Failed(Options.Files.front(), Error.what());
  }
}

} // namespace

int main(int argc, char** argv) {
  // Comes before anything can be written, since SIGPIPE would otherwise end the program. The
  // handler holds for the whole process, so it also covers a command run from a module.
  KeepRunningWhenTheReaderLeaves();
  const std::vector<std::string> Args(argv + 1, argv + argc);
  // ModuleOf gives nullptr for an empty command line, so begin() + 1, which drops the command
  // word, stays within the vector.
  if (const char* Module = ModuleOf(Args)) return RunModule(Module, {Args.begin() + 1, Args.end()});
  StartImageIO();
  // Closing comes last, because buffered text may fail only when flushed: on a full disk a command
  // that returned 0 then ends with 1.
  return CloseOutput(RunCommand(Args));
}
