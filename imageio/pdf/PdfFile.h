#pragma once
// A one-page PDF file showing one image: what the PDF format row and the
// document page writer both write. The page holds nothing else, so that a
// text layer can be laid over it.

#include "imageio/Stream.h"
#include "imageio/pdf/ImageCoding.h"

namespace vellora {

// Writes the file to Out from its position: catalog, pages, page (MediaBox
// PageWidth x PageHeight points), content stream drawing Image at Place, and
// the image XObject /Im0. False when Out takes fewer bytes than given.
bool WriteImagePdf(TStream& Out, const TCodedImage& Image, double PageWidth, double PageHeight,
                   const TImagePlace& Place);

} // namespace vellora
