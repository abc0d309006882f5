// The PDF row of the codec registry: SaveFile writes the image, without
// text, fitted and centred on a page of PdfPaperWidth x PdfPaperHeight points;
// LoadFile reads page PdfPageIndex of a document.

#include "imageio/CodecRegistry.h"
#include "imageio/Sniff.h"
#include "imageio/pdf/PdfFile.h"
#include "imageio/pdf/PdfReader.h"

namespace vellora {

namespace {

bool IsPdfFile(TStream& Stream) {
  return BeginsWith(Stream, "%PDF-", 8);
}

void SelectPdfPage(TIOParams& Params, int Index) {
  Params.PdfPageIndex = Index;
}

void WritePdf(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
  const double PaperWidth = Params.PdfPaperWidth, PaperHeight = Params.PdfPaperHeight;
  const std::optional<TImageOnPaper> Placed =
      CodeImageOnPaper("PDF", PaperWidth, PaperHeight, Bitmap, Params, Params.PdfCompression,
                       TLosslessFilter::Flate, Progress);
  if (!Placed) return;
  if (!WriteImagePdf(Stream, Placed->Image, PaperWidth, PaperHeight, Placed->Place))
    Progress.Fail("PDF: the file could not be written in full");
}

} // namespace

void RegisterPdfCodec() {
  RegisterCodec({.FileType = ftPdf,
                 .Name = "PDF",
                 .Description = "Adobe PDF",
                 .Extensions = {{"pdf"}},
                 .TablePlace = 17,
                 .OfferedToOpen = true,
                 .Sniffers = {{95, IsPdfFile}},
                 .Read = ReadPdfPage,
                 .CountPages = CountPdfPages,
                 .SelectPage = SelectPdfPage,
                 .Write = WritePdf});
}

} // namespace vellora
