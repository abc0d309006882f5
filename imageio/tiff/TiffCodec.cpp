// The TIFF row of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/Sniff.h"
#include "imageio/tiff/TiffReader.h"
#include "imageio/tiff/TiffWriter.h"

namespace vellora {

namespace {

// The stream header saves with stream headers write, with more than 12 bytes from the position.
bool IsTiffStreamHeader(TStream& Stream) {
  return BeginsWith(Stream, {"TIFF\0", 5}, 12);
}

// "II" or "MM", with more than 8 bytes from the position.
bool IsTiffByteOrder(TStream& Stream) {
  return BeginsWith(Stream, "II", 8) || BeginsWith(Stream, "MM", 8);
}

void SelectTiffPage(TIOParams& Params, int Index) {
  Params.TiffImageIndex = Index;
}

// Passes ReadTiff's result on without storing it in Params, unlike ReadTiffParams.
int ReadTiffPage(const TCodecRead& Read) {
  return ReadTiff(Read.Bitmap, Read.Stream, &Read.Params, Read.Progress, false, Read.Mask, false,
                  false);
}

// Alpha is of no interest when only the page's description is wanted.
int CountTiffPages(const TCodecRead& Read) {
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
  RegisterCodec({.FileType = ftTiff,
                 .Name = "TIFF",
                 .Description = "TIFF Bitmap",
                 .Extensions = {{"tif"}, {"tiff"}, {"fax"}, {"g3n"}, {"g3f"}},
                 .TablePlace = 1,
                 .OfferedToOpen = true,
                 .StreamTag = "TIFF",
                 .Sniffers = {{80, IsTiffStreamHeader}, {90, IsTiffByteOrder}},
                 .Read = ReadTiffPage,
                 .CountPages = CountTiffPages,
                 .SelectPage = SelectTiffPage,
                 .Write = WriteTiffPage,
                 .WritesGrey = true});
}

} // namespace vellora
