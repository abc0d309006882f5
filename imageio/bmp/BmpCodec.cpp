// The BMP row of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/Signatures.h"
#include "imageio/bmp/Bmp.h"

namespace vellora {

namespace {

int ReadBmpImage(const TCodecRead& Read) {
  ReadBmp(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, false);
  return 1;
}

int ReadBmpParams(const TCodecRead& Read) {
  ReadBmp(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, true);
  return 1;
}

} // namespace

void RegisterBmpCodec() {
  TCodecInfo Info;
  Info.FileType = ftBmp;
  Info.Name = "BMP";
  Info.Description = "Windows Bitmap";
  Info.TableExtensions = "BMP;DIB;RLE";
  Info.TablePlace = 5;
  Info.LoadExtensions = Info.SaveExtensions = {".bmp", ".dib", ".rle"};
  Info.StreamTag = "BMP";
  Info.Tests = {{drBmp, signature::Bmp}};
  Info.Read = ReadBmpImage;
  Info.ReadParams = ReadBmpParams;
  Info.Write = WriteBmp;
  RegisterCodec(Info);
}

} // namespace vellora
