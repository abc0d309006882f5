// vellora-cli: the image layer without a window. Reports what a file holds
// and converts between formats the way the workstation loads and saves them.

#include "app/DocumentOcr.h"
#include "cli/Report.h"
#include "imageio/CodecRegistry.h"
#include "imageio/FormatTable.h"
#include "imageio/ImageIO.h"
#include "imageio/Startup.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace vellora;
using namespace vellora::cli;

namespace vellora {
// Dispatches the command line and carries out info, convert and formats itself, while ocr and scan
// are handed on with their own arguments. Options are parsed completely before any file is opened,
// and a mistake there is thrown as TUsageError and ends in exit status 2. Info and Convert share
// one loading path that tries the extension first and the content second. Failures to read or
// write come back as a reason string or an exception, and both end in one line on standard error
// and status 1.
int OcrCommand(const std::vector<std::string>& Args);  // OcrCommand.cpp
int ScanCommand(const std::vector<std::string>& Args); // ScanCommand.cpp
} // namespace vellora

namespace {

// Goes to standard output when asked for with --help, and to standard error after a mistake.
const char* const Usage =
    "usage: vellora-cli info FILE [--page N]\n"
    "       vellora-cli convert IN OUT [--page N] [--bits B] [--samples S] [--compression C]\n"
    "                           [--quality Q]\n"
    "       vellora-cli ocr FILE [--page N] [-l CODE]\n"
    "       vellora-cli ocr FILE --all-pages [--jobs N] [--pdf OUT.pdf] [--hocr OUT.hocr] "
    "[-l CODE]\n"
    "       vellora-cli scan OUT.tif [--dpi 200|300] [--source N] [--feeder] | --list\n"
    "       vellora-cli formats\n"
    "\n"
    "info     prints what FILE holds, one \"key: value\" per line\n"
    "convert  loads IN (page N of a TIFF, a GIF or an icon, counted from 1) and saves it as OUT,\n"
    "         the writer chosen by OUT's extension\n"
    "ocr      prints the text the OCR engine reads on page N of FILE (language CODE);\n"
    "         --all-pages reads every page, N engines at once (default: one per processor),\n"
    "         prints the pages' text separated by form feeds and can save a searchable PDF\n"
    "         and an hOCR document of the pages read; a page that fails is named and\n"
    "         left out, with exit status 1\n"
    "scan     scans one sheet (scanner N, counted from 0) as a 1-bit Group 4 TIFF OUT;\n"
    "         --list prints the scanners, one \"N<tab>name\" per line\n"
    "formats  lists the formats: code, name, extensions, whether this build reads\n"
    "         and writes them\n"
    "  --bits B         bits per sample to write (1, 4, 8 or 16)\n"
    "  --samples S      samples per pixel to write (1, 3 or 4)\n"
    "  --compression C  TIFF compression (0-9) or BMP compression (0 none, 1 run-length)\n"
    "  --quality Q      JPEG quality (1-100) of JPEG files and JPEG-compressed TIFF pages\n"
    "\n"
    "exit status: 0 done, 1 the file could not be read or written, 2 wrong command line;\n"
    "a failure prints \"vellora-cli: FILE: REASON\"\n";

// Not derived from std::exception, so a handler has to name it; main does so around ParseOptions,
// which keeps usage errors apart from file errors.
struct TUsageError {
  std::string Reason;
};

// The optionals separate "not given" from a real value: --compression 0 is a valid request, while
// an absent option leaves the loaded image's setting alone.
struct TOptions {
  std::string Command;
  std::vector<std::string> Files;
  int Page = 1;
  std::optional<int> Bits, Samples, Compression, Quality;
};

int Number(const std::string& Option, const std::string& Text) {
  int Value = 0;
  auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  // Both checks are needed. An empty text or a number too large for int sets Error, while "12x"
  // parses as 12 and is caught because End stops at the x. from_chars also refuses leading spaces
  // and a plus sign.
  if (Error != std::errc() || End != Text.data() + Text.size())
    throw TUsageError{Option + " needs a number, not \"" + Text + "\""};
  return Value;
}

// Returns the value if it is in the list and throws otherwise, so callers need no check of their
// own.
int OneOf(const std::string& Option, const std::string& Text, std::initializer_list<int> Allowed) {
  int Value = Number(Option, Text);
  for (int A : Allowed)
    if (Value == A) return Value;
  throw TUsageError{Option + " does not accept " + Text};
}

// Collects files and options in whatever order they come after the command word, then checks the
// number of files. Convert's options are matched together with the command, so info with --bits
// fails as an unknown option.
TOptions ParseOptions(const std::vector<std::string>& Args) {
  TOptions Options;
  if (Args.empty()) throw TUsageError{"no command given"};
  Options.Command = Args[0];
  for (size_t I = 1; I < Args.size(); ++I) {
    const std::string& Arg = Args[I];
    // Whatever does not begin with two dashes is a file name, including a word with a single dash
    // such as "-x".
    if (Arg.size() < 2 || Arg.compare(0, 2, "--") != 0) {
      Options.Files.push_back(Arg);
      continue;
    }
    // Each option handled here takes a value, so an option at the end is an error. The next word
    // is consumed as the value even if it starts with dashes.
    if (I + 1 >= Args.size()) throw TUsageError{Arg + " needs a value"};
    const std::string& Value = Args[++I];
    if (Arg == "--page") {
      Options.Page = Number(Arg, Value);
      if (Options.Page < 1) throw TUsageError{"--page counts from 1"};
    } else if (Arg == "--bits" && Options.Command == "convert") {
      Options.Bits = OneOf(Arg, Value, {1, 4, 8, 16});
    } else if (Arg == "--samples" && Options.Command == "convert") {
      Options.Samples = OneOf(Arg, Value, {1, 3, 4});
    } else if (Arg == "--compression" && Options.Command == "convert") {
      Options.Compression = OneOf(Arg, Value, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    } else if (Arg == "--quality" && Options.Command == "convert") {
      Options.Quality = Number(Arg, Value);
      if (*Options.Quality < 1 || *Options.Quality > 100)
        throw TUsageError{"--quality is 1 to 100"};
    } else {
      throw TUsageError{"unknown option " + Arg};
    }
  }
  // The number of files each command needs, with -1 for an unknown command. The sign is tested
  // first, so the cast to size_t below sees 0, 1 or 2.
  int Wanted = Options.Command == "info"      ? 1
               : Options.Command == "convert" ? 2
               : Options.Command == "formats" ? 0
                                              : -1;
  if (Wanted < 0) throw TUsageError{"unknown command " + Options.Command};
  if (Options.Files.size() != size_t(Wanted)) throw TUsageError{"wrong number of files"};
  return Options;
}

std::string FormatName(int32_t FileType) {
  const FileFormatEntry* Entry = FindFormatByCode(FileType);
  // A code missing from the format table gives "unknown" instead of following a null entry.
  return Entry ? Entry->Description : "unknown";
}

// As the window loads a document: by extension first, then by what the content says.
// Returns why no page was loaded, empty when one was.
std::string Load(TImageIO& IO, const std::string& File, int Page) {
  if (LoadCodeForExtension(File) == ftTiff)
    IO.LoadTiffPage(File);
  else
    IO.LoadFile(File);
  std::string Why = WhyNotLoaded(IO, Page);
  if (Why.empty()) return Why;
  // The first attempt failed, so the content is asked. A JPEG named photo.bmp, for example, gets a
  // second attempt as a JPEG.
  int32_t FileType = IO.DetectFileFormat(File, false);
  // Trying again makes sense only with a different, known type; otherwise the first reason is the
  // one to report.
  if (FileType == ftNone || FileType == IO.Params.FileType) return Why;
  IO.LoadFileOfType(File, FileType);
  return WhyNotLoaded(IO, Page);
}

// Reads the header into one TImageIO and then loads the page into another, printing nothing until
// both have succeeded. Standard output therefore holds either the full description or nothing.
int Info(const TOptions& Options) {
  const std::string& File = Options.Files[0];
  TImageIO IO;
  PickDocumentPage(IO.Params, Options.Page);
  IO.ParamsFromFile(File);
  if (IO.Aborting) return Failed(File, IO.FailureReason());
  const TIOParams& P = IO.Params;
  int32_t FileType = P.FileType;
  // A TIFF reports its page count in the parameters. Other formats are counted from the file, with
  // at least 1, so page 1 is never refused here.
  int Pages = FileType == ftTiff ? P.TiffImageCount : std::max(IO.ImagesInFile(), 1);
  if (Options.Page > Pages)
    return Failed(File, "there is no page " + std::to_string(Options.Page) + " (it has " +
                            std::to_string(Pages) + ")");
  // A header that reads well says nothing about the pixels behind it.
  TImageIO Page;
  // Loaded separately so that the printed values stay those the header gave, whatever loading does
  // to its own parameters.
  PickDocumentPage(Page.Params, Options.Page);
  if (std::string Why = Load(Page, File, Options.Page); !Why.empty()) return Failed(File, Why);
  std::cout << "format: " << FileType << "\n"
            << "format-name: " << FormatName(FileType) << "\n"
            << "width: " << P.Width << "\n"
            << "height: " << P.Height << "\n"
            << "bits-per-sample: " << P.BitsPerSample << "\n"
            << "samples-per-pixel: " << P.SamplesPerPixel << "\n"
            << "dpi: " << P.DpiX() << "x" << P.DpiY() << "\n"
            << "pages: " << Pages << "\n";
  if (FileType == ftTiff)
    std::cout << "compression: " << int(P.TiffCompression) << "\n"
              << "photometric: " << int(P.TiffPhotometric) << "\n";
  return ExitOk;
}

// The format SaveFile will write for File's extension.
int32_t TargetFormat(const std::string& File) {
  // An extension without a writer gives ftNone. Convert then matches neither the BMP nor the TIFF
  // case, and SaveFile is left to report the failure.
  const TCodecInfo* Row = RouteFor(File, true);
  return Row ? Row->FileType : ftNone;
}

// Loads the chosen page, lays the given options over its parameters and saves. The overrides come
// after the load, so an option left out keeps what the loaded page had.
int Convert(const TOptions& Options) {
  const std::string& In = Options.Files[0];
  const std::string& Out = Options.Files[1];
  int32_t OutType = TargetFormat(Out);
  // ParseOptions accepts 0 to 9 without looking at the output type, so the narrower BMP range is
  // enforced here, before any loading. A 4 is fine for a .tif but a usage error for a .bmp.
  if (Options.Compression && OutType == ftBmp && *Options.Compression > 1) {
    std::cerr << "vellora-cli: BMP compression is 0 or 1\n" << Usage;
    return ExitUsage;
  }
  TImageIO IO;
  PickDocumentPage(IO.Params, Options.Page);
  if (std::string Why = Load(IO, In, Options.Page); !Why.empty()) return Failed(In, Why);
  TIOParams& P = IO.Params;
  if (Options.Bits) P.BitsPerSample = *Options.Bits;
  if (Options.Samples) P.SamplesPerPixel = *Options.Samples;
  // The number goes to the field of the format being written; for other output types it has no
  // effect.
  if (Options.Compression && OutType == ftTiff) P.TiffCompression = uint8_t(*Options.Compression);
  if (Options.Compression && OutType == ftBmp) P.BmpCompression = uint8_t(*Options.Compression);
  // One option serves both JPEG files and JPEG-compressed TIFF pages, so both fields are set and
  // the writer uses the one it needs.
  if (Options.Quality) P.JpegQuality = P.TiffJpegQuality = *Options.Quality;
  IO.SaveFile(Out);
  if (IO.Aborting) return Failed(Out, IO.FailureReason());
  return ExitOk;
}

// What the loader and the saver route, in routing order, each extension once.
std::string RoutedExtensions(const TCodecInfo& Row) {
  // Load extensions come first, then the save extensions not already present. Loading "a b" and
  // saving "b c" gives "a b c".
  std::vector<std::string> Names = Row.LoadExtensions;
  for (const auto& Name : Row.SaveExtensions)
    if (std::find(Names.begin(), Names.end(), Name) == Names.end()) Names.push_back(Name);
  std::string Text;
  for (const auto& Name : Names) Text += (Text.empty() ? "" : " ") + Name;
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
  // Pointers are sorted instead of the rows, so the table keeps its own order, which is the order
  // of routing.
  std::vector<const TCodecInfo*> Rows;
  for (const auto& Row : Codecs()) Rows.push_back(&Row);
  std::sort(Rows.begin(), Rows.end(),
            [](const TCodecInfo* A, const TCodecInfo* B) { return A->FileType < B->FileType; });
  for (const TCodecInfo* Row : Rows)
    std::cout << Row->FileType << "\t" << Row->Description << "\t" << RoutedExtensions(*Row) << "\t"
              << Abilities(*Row) << "\n";
  return ExitOk;
}

} // namespace

int main(int argc, char** argv) {
  // Runs before any command, since all of them may rely on the image layer being set up.
  StartImageIO();
  std::vector<std::string> Args(argv + 1, argv + argc);
  // Help is honoured anywhere on the line and for every command, ocr and scan included, before
  // anything else is checked.
  for (const auto& Arg : Args)
    if (Arg == "--help" || Arg == "-h") {
      std::cout << Usage;
      return ExitOk;
    }
  // ocr and scan branch off before ParseOptions because they have switches without a value, such
  // as --all-pages and --feeder, which it would reject. The command word itself is dropped from
  // what they receive.
  if (!Args.empty() && Args[0] == "ocr") return OcrCommand({Args.begin() + 1, Args.end()});
  if (!Args.empty() && Args[0] == "scan") return ScanCommand({Args.begin() + 1, Args.end()});
  TOptions Options;
  try {
    Options = ParseOptions(Args);
  } catch (const TUsageError& Error) {
    std::cerr << "vellora-cli: " << Error.Reason << "\n" << Usage;
    return ExitUsage;
  }
  // Returned before the try block below, whose last handler needs a file name; formats has none.
  if (Options.Command == "formats") return Formats();
  try {
    return Options.Command == "info" ? Info(Options) : Convert(Options);
  } catch (const EFileError& Error) {
    return Failed(Error);
  } catch (const std::exception& Error) {
    // These errors carry no path, so the first file is named. ParseOptions has made sure that info
    // and convert have one.
    return Failed(Options.Files.front(), Error.what());
  }
}
