#pragma once
// The PDF row's reader: page Params.PdfPageIndex of the document. A scanned
// page (one image covering it) is read as that image, pixel for pixel, at
// the resolution the page's size gives it; any other page is rendered in the
// child renderer at Params.PdfDpi.

#include "imageio/CodecRegistry.h"
#include "imageio/pdf/PdfStructure.h"

namespace vellora {

// Both return the document's page count, 0 when it cannot be read (the
// reason through Read.Progress). A page beyond the count reads nothing.
int ReadPdfPage(const TCodecRead& Read);
int CountPdfPages(const TCodecRead& Read);

// The same through the module functions Seam, for the harnesses; Render
// false leaves a page that needs the renderer unread, with a reason.
int ReadPdfPageWith(const TCodecRead& Read, const TPdfSeam& Seam, bool ParamsOnly, bool Render);

} // namespace vellora
