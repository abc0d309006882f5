// One TIFF page written as a new file, its header last, or handed to the
// insertion into an existing one.

#include "imageio/tiff/TiffWriter.h"

#include "imageio/ByteWriter.h"
#include "imageio/tiff/TiffWriterInternal.h"

#include <array>
#include <string>
#include <vector>

namespace vellora {

namespace tiffwriter {

// For pages turned down before any of their data is written; the flag also keeps later sink calls
// from writing.
void TTiffPageWriter::Refuse(std::string Why) {
  FSink.Aborting() = true;
  FProgress.Fail(std::move(Why));
}

void TTiffPageWriter::ExplainStop() {
  // A stop asked for by the progress handler is no failure and gets no message. The position comes
  // from the target stream, because the buffer's own would include bytes that never arrived.
  if (!FCancelled) FProgress.Fail(FSink.StopReason(FTarget.Position()));
}

int TTiffPageWriter::WriteNew() {
  if (std::string Why = Unwritable(); !Why.empty()) {
    Refuse(std::move(Why));
    return 0;
  }
  // The TIFF may begin in the middle of a stream, so the start is noted before the first write and
  // offsets are counted from it.
  const int64_t Start = FSink.Position();
  FSink.SetStart(Start);
  // Holds the place of the 8-byte header: byte order mark, the number 42 and the first directory's
  // offset.
  const std::array<uint8_t, 8> Reserved{};
  FSink.Write(Reserved.data(), Reserved.size());
  TTagList Tags(FSink);
  if (!WritePage(Tags) || !FSink.PadToEven()) return 0;
  const uint32_t IfdOffset = FSink.Offset();
  if (!Tags.WriteIfd(0)) return 0;
  // Noted so that the stream can be left behind the finished TIFF after the jump back to the
  // header.
  const int64_t End = FSink.Position();
  // The header goes last, so that a failed write never leaves a header
  // pointing at a missing directory.
  std::vector<uint8_t> Header{'I', 'I'};
  PutLe16(Header, 42);
  PutLe32(Header, IfdOffset);
  if (!FSink.Seek(Start) || !FSink.Write(Header) || !FSink.Seek(End)) return 0;
  return 1;
}

// Long tag values are written as their tags are added, so they lie before and after the pixel
// data. The directory itself is left to the caller, who knows its successor.
bool TTiffPageWriter::WritePage(TTagList& Tags) {
  if (FParams.ExifPresent)
    WriteExifTags(Tags);
  else
    WritePlainTags(Tags);
  if (FSource) {
    WriteLayoutTags(Tags);
    WritePixelData(Tags);
    if (!FSink.Aborting()) WriteTrailingTags(Tags);
  }
  return !FSink.Aborting();
}

} // namespace tiffwriter

int WriteTiff(TStream& Stream, bool Insert, TRasterBitmap* Bitmap, TProgressRec& Progress,
              TIOParams& Params) {
  bool OwnFlag = false;
  bool& Aborting = Progress.Aborting ? *Progress.Aborting : OwnFlag;
  const bool StoppedBefore = Aborting;
  tiffwriter::TTiffPageWriter Writer(Stream, Bitmap, Progress, Params, Aborting);
  const int Pages = Insert ? Writer.Insert() : Writer.WriteNew();
  if (Aborting && !StoppedBefore) Writer.ExplainStop();
  return Pages;
}

} // namespace vellora
