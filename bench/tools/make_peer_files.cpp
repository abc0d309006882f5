// Writes the input files of the whole-process comparison with the peer tools:
// text pages as fax-coded TIFF and a colour photo as JPEG, the same bytes on
// every run.

#include "bench/common/Photo.h"
#include "bench/common/TextPage.h"
#include "imageio/jpeg/Jpeg.h"
#include "imageio/tiff/TiffWriter.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

using namespace vellora;

namespace {

// Fills raster buffers with a synthetic text page or photo and encodes them with the program's own
// TIFF and JPEG writers. Each write opens its own file and passes a TAbortFlag, whose Progress
// points at its own Aborting member, so the object must stay in place until the writer returns. A
// failed write throws, and main stops there with status 1, leaving the earlier files in the
// folder.
struct TAbortFlag {
  bool Aborting = false;
  TProgressRec Progress;
  TAbortFlag() { Progress.Aborting = &Aborting; }
};

void WriteTextPage(const std::string& File, int Dpi, int Compression) {
  TRasterBitmap Page;
  MakeTextPage(Page, Dpi);
  TIOParams Params;
  Params.TiffCompression = Compression;
  Params.BitsPerSample = 1;
  Params.SamplesPerPixel = 1;
  Params.SetDpiX(Dpi);
  Params.SetDpiY(Dpi);
  TAbortFlag Flag;
  TFileStream Stream(File, TFileMode::Create);
  // The file is new, so the writer must report exactly one page.
  if (WriteTiff(Stream, false, &Page, Flag.Progress, Params) != 1 || Flag.Aborting)
    throw std::runtime_error(File + " could not be written");
}

void WritePhoto(const std::string& File) {
  TRasterBitmap Photo;
  MakePhoto(Photo);
  TIOParams Params;
  Params.JpegQuality = 85;
  TAbortFlag Flag;
  TFileStream Stream(File, TFileMode::Create);
  WriteJpeg(Stream, Photo, Params, Flag.Progress);
  // WriteJpeg's outcome is read from the flag alone; other errors have to arrive as exceptions.
  if (Flag.Aborting) throw std::runtime_error(File + " could not be written");
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_peer_files FOLDER\n");
    return 2;
  }
  const std::string Folder = argv[1];
  try {
    WriteTextPage(Folder + "/a4-600dpi-g4.tif", 600, 4);
    WriteTextPage(Folder + "/a4-300dpi-g4.tif", 300, 4);
    WriteTextPage(Folder + "/a4-200dpi-g3.tif", 200, 3);
    WritePhoto(Folder + "/photo-12mp.jpg");
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "make_peer_files: %s\n", Error.what());
    return 1;
  }
  return 0;
}
