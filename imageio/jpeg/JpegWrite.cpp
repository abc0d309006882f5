#include "imageio/jpeg/Jpeg.h"

namespace vellora {

void WriteJpeg(TStream&, TRasterBitmap&, TIOParams&, TProgressRec& Progress) {
  Progress.Fail("JPEG: no encoder in this build");
}

} // namespace vellora
