// The TIFF row of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/Signatures.h"
#include "imageio/tiff/TiffReader.h"
#include "imageio/tiff/TiffWriter.h"

namespace vellora {

namespace {

// Passes ReadTiff's result on without storing it in Params, unlike ReadTiffParams.
int ReadTiffPage(const TCodecRead& Read) {
  return ReadTiff(Read.Bitmap, Read.Stream, &Read.Params, Read.Progress, false, Read.Mask, false,
                  false);
}

// Alpha is of no interest when only the page's description is wanted.
int ReadTiffParams(const TCodecRead& Read) {
  // The count goes into the record as well as to the caller, so both hold the same number.
  Read.Params.TiffImageCount =
      ReadTiff(Read.Bitmap, Read.Stream, &Read.Params, Read.Progress, true, Read.Mask, true, false);
  return Read.Params.TiffImageCount;
}

void WriteTiffPage(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params,
                   TProgressRec& Progress) {
  // False starts a new TIFF; SaveMultiTiffStream passes true for its second and later pages to
  // extend one.
  WriteTiff(Stream, false, &Bitmap, Progress, Params);
}

} // namespace

void RegisterTiffCodec() {
  // One list serves loading and saving; TableExtensions below spells out the same five extensions
  // in its own form, so a change here needs one there too.
  const std::vector<std::string> Extensions = {".tif", ".tiff", ".fax", ".g3n", ".g3f"};
  RegisterCodec(
      {.FileType = ftTiff,
       .Name = "TIFF",
       .Description = "TIFF Bitmap",
       .TableExtensions = "TIF;TIFF;FAX;G3N;G3F",
       .TablePlace = 1,
       .LoadExtensions = Extensions,
       .SaveExtensions = Extensions,
       .StreamTag = "TIFF",
       .Tests = {{drTiffTag, signature::TiffTag}, {drTiffByteOrder, signature::TiffByteOrder}},
       .Read = ReadTiffPage,
       .ReadParams = ReadTiffParams,
       .Write = WriteTiffPage});
}

} // namespace vellora
