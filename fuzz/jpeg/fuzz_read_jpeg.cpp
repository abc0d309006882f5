// ReadJpeg over arbitrary bytes: headers only and full decoding, with the byte
// budget given and left to the stream, and once more with the bytes also
// offered as the tables of data whose components are red, green and blue;
// then the bytes as the EXIF block whose orientation a photo's page takes.

#include "fuzz/FuzzRead.h"
#include "imageio/jpeg/Jpeg.h"

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  for (bool ParamsOnly : {true, false}) {
    TFuzzRead R(Data, Size);
    ReadJpeg(R.Stream, nullptr, R.Bitmap, false, ParamsOnly, R.Progress, R.Params,
             ParamsOnly ? 0 : int64_t(Size));
  }
  TFuzzRead R(Data, Size);
  TMemoryStream Tables(Data, Size);
  ReadJpeg(R.Stream, &Tables, R.Bitmap, true, false, R.Progress, R.Params);
  // The EXIF block's parser, on the bytes as an EXIF block of their own.
  ExifOrientationOf({{0xE1, std::vector<uint8_t>(Data, Data + Size)}});
  return 0;
}
