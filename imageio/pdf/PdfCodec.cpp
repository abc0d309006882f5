// The PDF row of the codec registry: SaveFile writes the image, without
// text, fitted and centred on a page of PdfPaperWidth x PdfPaperHeight points.

#include "imageio/CodecRegistry.h"
#include "imageio/pdf/PdfFile.h"

namespace vellora {

namespace {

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
                 .Routes = roSave,
                 .TablePlace = 17,
                 .Write = WritePdf});
}

} // namespace vellora
