// A PDF text page rendered at 300 dpi into a grey TIFF, whole processes side
// by side in one run: our child renderer and TIFF writer, grey as the page
// needs and grey by request, against the PDF library's own command-line
// renderer writing the same TIFF. Also the child's start-up alone.

#include "imageio/ImageIO.h"
#include "imageio/Startup.h"
#include "imageio/Stream.h"
#include "imageio/render/ChildRender.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace vellora {
namespace {

namespace fs = std::filesystem;

const fs::path Work =
    fs::temp_directory_path() / ("vellora-bench-render-" + std::to_string(getpid()));

// An A4 page of eleven-point text, fifty-four lines of it, as a letter holds.
std::string TextPageProgram() {
  const char* Words[] = {"the", "quick",   "brown",   "fox",     "jumps",   "over", "lazy",
                         "dog", "reading", "printed", "letters", "invoice", "page", "scanned"};
  std::string Program = "/Times-Roman findfont 11 scalefont setfont\n";
  unsigned Seed = 1;
  for (int Y = 800; Y > 40; Y -= 14) {
    std::string Line;
    for (int W = 0; W < 14; ++W) {
      Seed = Seed * 1103515245 + 12345;
      Line += std::string(W ? " " : "") + Words[(Seed >> 16) % std::size(Words)];
    }
    Program += "50 " + std::to_string(Y) + " moveto (" + Line + ") show\n";
  }
  return Program + "showpage\n";
}

TProcessResult RunTool(const std::string& Program, const std::vector<std::string>& Arguments) {
  TProcessSpec Spec;
  Spec.Program = Program;
  Spec.Arguments = Arguments;
  Spec.Environment = CurrentEnvironment();
  TPosixProcessRunner Runner;
  return Runner.Run(Spec, 60000, {});
}

const fs::path& TextPdf() {
  static const fs::path Pdf = [] {
    fs::create_directories(Work);
    const fs::path Source = Work / "text.ps", Pdf = Work / "text.pdf";
    std::ofstream(Source) << TextPageProgram();
    RunTool("/usr/bin/gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                            "-sPAPERSIZE=a4", "-sOutputFile=" + Pdf.string(), Source.string()});
    return Pdf;
  }();
  return Pdf;
}

void RenderToTiff(benchmark::State& State, const std::string& Colour) {
  StartImageIO();
  const std::string Out = (Work / "ours.tif").string();
  for (auto _ : State) {
    TImageIO IO;
    TFileStream Pdf(TextPdf().string(), TFileMode::Read);
    const TRenderedImage Image =
        RenderInChild({"pdf", &Pdf, {{"dpi", "300"}, {"colour", Colour}}}, *IO.Bitmap());
    if (!Image.Ok) {
      State.SkipWithError(Image.Reason.c_str());
      break;
    }
    IO.Params.BitsPerSample = Image.BitsPerPixel == 1 ? 1 : 8;
    IO.Params.SamplesPerPixel = Image.BitsPerPixel == 24 ? 3 : 1;
    IO.Params.SetDpiX(Image.DpiX);
    IO.Params.SetDpiY(Image.DpiY);
    IO.Params.TiffCompression = 0;
    IO.Params.TiffPhotometric = Image.BitsPerPixel == 24 ? 2 : 1;
    // A new file each round, as the peer writes it: replacing one would flush it first.
    fs::remove(Out);
    IO.SaveFile(Out);
  }
}

void BM_OursAsThePageNeeds(benchmark::State& State) {
  RenderToTiff(State, "auto");
}

void BM_OursGrey(benchmark::State& State) {
  RenderToTiff(State, "grey");
}

void BM_PdfLibraryTool(benchmark::State& State) {
  const std::string Prefix = (Work / "peer").string();
  for (auto _ : State) {
    const TProcessResult Result =
        RunTool("/usr/bin/pdftoppm", {"-r", "300", "-gray", "-tiff", TextPdf().string(), Prefix});
    if (Result.ExitStatus != 0) State.SkipWithError("pdftoppm failed");
  }
}

// The child alone: its page in our raster buffer, nothing written.
void RenderIntoBuffer(benchmark::State& State, const std::string& Colour) {
  TRasterBitmap Bitmap;
  for (auto _ : State) {
    TFileStream Pdf(TextPdf().string(), TFileMode::Read);
    const TRenderedImage Image =
        RenderInChild({"pdf", &Pdf, {{"dpi", "300"}, {"colour", Colour}}}, Bitmap);
    if (!Image.Ok) State.SkipWithError(Image.Reason.c_str());
  }
}

void BM_ChildAsThePageNeedsIntoBuffer(benchmark::State& State) {
  RenderIntoBuffer(State, "auto");
}

void BM_ChildGreyIntoBuffer(benchmark::State& State) {
  RenderIntoBuffer(State, "grey");
}

// The child's start, the document's opening and its answer, without rendering.
void BM_ChildFactsOnly(benchmark::State& State) {
  TRasterBitmap Bitmap;
  for (auto _ : State) {
    TFileStream Pdf(TextPdf().string(), TFileMode::Read);
    const TRenderedImage Image = RenderInChild({"pdf", &Pdf, {{"facts", "only"}}}, Bitmap);
    if (!Image.Ok) State.SkipWithError(Image.Reason.c_str());
  }
}

BENCHMARK(BM_OursAsThePageNeeds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursGrey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PdfLibraryTool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChildAsThePageNeedsIntoBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChildGreyIntoBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChildFactsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

struct TCleanUp {
  ~TCleanUp() { fs::remove_all(Work); }
} CleanUp;

} // namespace
} // namespace vellora

BENCHMARK_MAIN();
