// Writes the documents of bench/searchable-pdf.sh into FOLDER, each with its
// known text beside it (NAME.txt, the pages separated by form feeds):
// an 8-page A4 300 dpi bilevel Group 4 TIFF, the same pages as an 8-bit grey
// TIFF, a 38-page bilevel TIFF, and one colour page as a JPEG.

#include "app/tools/TextDocument.h"
#include "imageio/jpeg/Jpeg.h"
#include "imageio/tiff/TiffWriter.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellora {
namespace {

// Draws generated page texts as images, encodes them with the TIFF and JPEG writers, and saves the
// same strings as the reference text. WriteDocuments runs it all: bilevel files go through
// WriteTextDocument, the grey one through GreyFromImage and one WriteTiff call per page, the
// colour page through WriteColourPage. A write that fails here throws, and main turns the
// exception into a message and exit status 1.
constexpr int Dpi = 300;

// Progress points at the Aborting member of the same object, so a copy would still watch the
// original's flag, and the object must outlive the writer call that uses it.
struct TAbortFlag {
  bool Aborting = false;
  TProgressRec Progress;
  TAbortFlag() { Progress.Aborting = &Aborting; }
};

TIOParams PageParams(int Bits, int Samples) {
  TIOParams Params;
  Params.BitsPerSample = Bits;
  Params.SamplesPerPixel = Samples;
  Params.SetDpiX(Dpi);
  Params.SetDpiY(Dpi);
  return Params;
}

void WriteKnownText(const std::string& File, const std::vector<std::string>& Pages) {
  std::ofstream Out(File, std::ios::binary);
  // The form feed goes before each page but the first, so 8 pages get 7 separators and none at the
  // end.
  for (size_t I = 0; I < Pages.size(); ++I) Out << (I ? "\f" : "") << Pages[I];
  // Flushing here brings out a write error, such as a full disk, that the stream's destructor
  // would swallow.
  if (!Out.flush()) throw std::runtime_error(File + " could not be written");
}

void GreyFromImage(const QImage& Image, TRasterBitmap& Page) {
  const QImage Grey = Image.convertToFormat(QImage::Format_Grayscale8);
  Page.Allocate(Grey.width(), Grey.height(), pf8gray);
  // Row by row, since QImage pads its rows to 32 bits and only the first width bytes are pixels.
  for (int Y = 0; Y < Grey.height(); ++Y)
    std::memcpy(Page.Scanline(Y), Grey.constScanLine(Y), size_t(Grey.width()));
}

void WriteGreyDocument(const std::string& File, const std::vector<std::string>& Texts) {
  const TPageStyle Style;
  for (size_t Index = 0; Index < Texts.size(); ++Index) {
    TRasterBitmap Page;
    GreyFromImage(RenderTextPage(QString::fromStdString(Texts[Index]), Style), Page);
    TIOParams Params = PageParams(8, 1);
    Params.TiffCompression = 5;
    Params.TiffImageIndex = int(Index);
    TAbortFlag Flag;
    // The first page creates the file; later ones reopen it so that WriteTiff can append.
    TFileStream Stream(File, Index == 0 ? TFileMode::Create : TFileMode::ReadWrite);
    // The result must equal the pages written so far: Index 2 has to give 3.
    if (WriteTiff(Stream, Index > 0, &Page, Flag.Progress, Params) != int(Index) + 1 ||
        Flag.Aborting)
      throw std::runtime_error(File + " could not be written");
  }
}

// Dark blue ink on cream paper: a page whose colour a bilevel copy loses.
void WriteColourPage(const std::string& File, const std::string& Text) {
  TPageStyle Style;
  Style.Ink = QColor(20, 40, 130);
  Style.Paper = QColor(250, 240, 215);
  TRasterBitmap Page;
  RasterFromImage(RenderTextPage(QString::fromStdString(Text), Style), pf24bgr, Page);
  TIOParams Params = PageParams(8, 3);
  Params.JpegQuality = 85;
  TAbortFlag Flag;
  TFileStream Stream(File, TFileMode::Create);
  WriteJpeg(Stream, Page, Params, Flag.Progress);
  if (Flag.Aborting) throw std::runtime_error(File + " could not be written");
}

void WriteDocuments(const std::string& Folder) {
  const std::vector<std::string> Eight = TextDocumentPages(8);
  WriteTextDocument(Folder + "/bilevel-8.tif", Eight);
  WriteKnownText(Folder + "/bilevel-8.txt", Eight);
  WriteGreyDocument(Folder + "/grey-8.tif", Eight);
  WriteKnownText(Folder + "/grey-8.txt", Eight);
  const std::vector<std::string> ThirtyEight = TextDocumentPages(38);
  WriteTextDocument(Folder + "/bilevel-38.tif", ThirtyEight);
  WriteKnownText(Folder + "/bilevel-38.txt", ThirtyEight);
  const std::vector<std::string> One(Eight.begin(), Eight.begin() + 1);
  WriteColourPage(Folder + "/colour-1.jpg", One[0]);
  WriteKnownText(Folder + "/colour-1.txt", One);
}

} // namespace
} // namespace vellora

int main(int argc, char** argv) {
  // Qt needs the application object before it can draw text with fonts.
  QGuiApplication Application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_searchable_pdf_documents FOLDER\n");
    return 2;
  }
  try {
    vellora::WriteDocuments(argv[1]);
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "make_searchable_pdf_documents: %s\n", Error.what());
    return 1;
  }
  return 0;
}
