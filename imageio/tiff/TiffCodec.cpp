// The TIFF row of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/Signatures.h"
#include "imageio/tiff/TiffReader.h"
#include "imageio/tiff/TiffWriter.h"

namespace vellora {

namespace {

int ReadTiffPage(const TCodecRead& Read) {
  return ReadTiff(Read.Bitmap, Read.Stream, &Read.Params, Read.Progress, false, Read.Mask, false,
                  false);
}

// Alpha is of no interest when only the page's description is wanted.
int ReadTiffParams(const TCodecRead& Read) {
  Read.Params.TiffImageCount =
      ReadTiff(Read.Bitmap, Read.Stream, &Read.Params, Read.Progress, true, Read.Mask, true, false);
  return Read.Params.TiffImageCount;
}

void WriteTiffPage(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params,
                   TProgressRec& Progress) {
  WriteTiff(Stream, false, &Bitmap, Progress, Params);
}

} // namespace

void RegisterTiffCodec() {
  TCodecInfo Info;
  Info.FileType = ftTiff;
  Info.Name = "TIFF";
  Info.Description = "TIFF Bitmap";
  Info.TableExtensions = "TIF;TIFF;FAX;G3N;G3F";
  Info.TablePlace = 1;
  Info.LoadExtensions = Info.SaveExtensions = {".tif", ".tiff", ".fax", ".g3n", ".g3f"};
  Info.StreamTag = "TIFF";
  Info.Tests = {{drTiffTag, signature::TiffTag}, {drTiffByteOrder, signature::TiffByteOrder}};
  Info.Read = ReadTiffPage;
  Info.ReadParams = ReadTiffParams;
  Info.Write = WriteTiffPage;
  RegisterCodec(Info);
}

} // namespace vellora
