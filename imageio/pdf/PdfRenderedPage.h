#pragma once
// A PDF page that is not one image our decoders take, rendered in the child
// renderer: at Params.PdfDpi (300 when not positive), lowered as far as the
// renderer's pixel limit needs for a page too large for it; bilevel (pf1bw),
// grey (pf8gray) or colour (pf24bgr) as the page needs.

#include "imageio/CodecRegistry.h"
#include "imageio/pdf/PdfDocument.h"

namespace vellora {

// The resolution page Page is rendered at for a wish of Dpi.
int PdfRenderDpi(const TPdfPageFacts& Page, int Dpi);

// Page Index (from 0) of the document in Read.Stream, whose facts are Page;
// with ParamsOnly only its description, from its size, as colour.
void ReadRenderedPdfPage(const TCodecRead& Read, int Index, const TPdfPageFacts& Page,
                         bool ParamsOnly);

} // namespace vellora
