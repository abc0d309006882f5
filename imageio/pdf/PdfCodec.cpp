// The PDF row of the codec registry: SaveFile writes the image, without
// text, fitted and centred on a page of PdfPaperWidth x PdfPaperHeight points.

#include "imageio/CodecRegistry.h"
#include "imageio/pdf/PdfFile.h"

namespace vellora {

namespace {

void WritePdf(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
  const double PaperWidth = Params.PdfPaperWidth, PaperHeight = Params.PdfPaperHeight;
  if (PaperWidth <= 0 || PaperHeight <= 0)
    return Progress.Fail("PDF: a paper of " + PageNumber(PaperWidth) + " x " +
                         PageNumber(PaperHeight) + " points holds no image");
  const std::optional<TCodedImage> Image =
      CodeImage(Bitmap, Params, Params.PdfCompression, TLosslessFilter::Flate, Progress);
  if (!Image) return;
  double Width = 0, Height = 0;
  ImageSizeAt(Bitmap, Params, Width, Height);
  if (!WriteImagePdf(Stream, *Image, PaperWidth, PaperHeight,
                     FittedAndCentred(Width, Height, PaperWidth, PaperHeight)))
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
