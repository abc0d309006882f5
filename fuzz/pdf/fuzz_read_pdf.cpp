// The PDF reader's in-process part over arbitrary bytes: the structure walk
// (page tree, each page's content and forms) and the decoding of an image
// page's image, for its description alone and in full, on the first pages.
// The structure module's code is linked in; pages that need the renderer
// end as a reason.

#include "fuzz/FuzzRead.h"
#include "imageio/pdf/PdfReader.h"

using namespace vellora;

extern "C" {
VelloraPdfOpenFunction VelloraPdfOpen;
VelloraPdfPageCountFunction VelloraPdfPageCount;
VelloraPdfPageFactsFunction VelloraPdfPageFacts;
VelloraPdfPageImageFunction VelloraPdfPageImage;
VelloraPdfCloseFunction VelloraPdfClose;
}

namespace {

constexpr int PagesRead = 3;

const TPdfSeam LinkedSeam{VelloraPdfOpen, VelloraPdfPageCount, VelloraPdfPageFacts,
                          VelloraPdfPageImage, VelloraPdfClose};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  for (int Page = 0; Page < PagesRead; ++Page)
    for (bool ParamsOnly : {true, false}) {
      TFuzzRead R(Data, Size);
      R.Params.PdfPageIndex = Page;
      const TCodecRead Read{R.Stream, R.Bitmap, R.Params, R.Progress, int64_t(Size), R.Mask};
      if (ReadPdfPageWith(Read, LinkedSeam, ParamsOnly, false) <= Page) return 0;
    }
  return 0;
}
