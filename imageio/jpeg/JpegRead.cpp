#include "imageio/Signatures.h"
#include "imageio/jpeg/Jpeg.h"

namespace vellora {

int64_t FindJpegStart(TStream& Stream) {
  const int64_t Start = Stream.Position();
  const int At = signature::JpegStart(Stream);
  Stream.Seek(Start);
  return At < 0 ? -1 : Start + At;
}

void ReadJpeg(TStream&, TStream*, TRasterBitmap&, bool, bool, TProgressRec& Progress, TIOParams&,
              int64_t) {
  Progress.Fail("JPEG: no decoder in this build");
}

} // namespace vellora
