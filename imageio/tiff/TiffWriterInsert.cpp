// A page added to an existing TIFF: the chain of directories walked to the
// place of the new page, which is linked in once it is complete.

#include "imageio/ByteWriter.h"
#include "imageio/tiff/TiffWriterInternal.h"

#include <set>
#include <string>
#include <vector>

namespace vellora::tiffwriter {

namespace {

// Where an insertion goes: the 4-byte offset field to redirect, the IFD that
// follows, and the pages the chain holds.
struct TInsertionPoint {
  int64_t Field = -1;
  uint32_t Successor = 0;
  int PageCount = 0;
};

bool ReadU32At(TStream& Stream, int64_t Position, uint32_t& Value) {
  uint8_t B[4];
  if (!Stream.Seek(Position) || Stream.Read(B, 4) != 4) return false;
  Value = uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
  return true;
}

bool ReadU16At(TStream& Stream, int64_t Position, uint32_t& Value) {
  uint8_t B[2];
  if (!Stream.Seek(Position) || Stream.Read(B, 2) != 2) return false;
  Value = uint32_t(B[0]) | uint32_t(B[1]) << 8;
  return true;
}

// Walks the chain of the TIFF at Start, whose offsets count from Start. False
// when the chain leaves the stream or returns to an IFD already met: such a
// file is not ours to extend.
bool FindInsertionPoint(TStream& Stream, int64_t Start, int Index, TInsertionPoint& Point) {
  const int64_t Size = Stream.Size();
  std::set<uint32_t> Visited;
  int64_t Field = Start + 4;
  int K = 0;
  for (;;) {
    uint32_t Offset = 0;
    if (!ReadU32At(Stream, Field, Offset)) return false;
    if (Point.Field < 0 && (K == Index || (Offset == 0 && K < Index))) {
      Point.Field = Field;
      Point.Successor = Offset;
    }
    if (Offset == 0) break;
    uint32_t Count = 0;
    if (!Visited.insert(Offset).second || !ReadU16At(Stream, Start + Offset, Count)) return false;
    Field = Start + int64_t(Offset) + 2 + 12 * int64_t(Count);
    if (Field + 4 > Size) return false;
    ++K;
  }
  // A negative index never matches; such a page goes to the end.
  if (Point.Field < 0) Point.Field = Field;
  Point.PageCount = K;
  return true;
}

} // namespace

int TTiffPageWriter::Insert() {
  TStream& Stream = FSink.Stream();
  const int64_t Start = Stream.Position();
  uint8_t Magic[4];
  if (Stream.Read(Magic, 4) != 4 || Magic[0] != 'I' || Magic[1] != 'I') {
    Refuse("TIFF: pages can be added only to a TIFF that begins with II");
    return 0;
  }
  FSink.SetStart(Start);
  TInsertionPoint Point;
  if (!FindInsertionPoint(Stream, Start, FParams.TiffImageIndex, Point)) {
    Refuse("TIFF: the chain of pages is damaged, so no page can be added");
    return 0;
  }
  if (std::string Why = Unwritable(); !Why.empty()) {
    Refuse(std::move(Why));
    return Point.PageCount;
  }
  TTagList Tags(FSink);
  if (!FSink.Seek(Stream.Size()) || !WritePage(Tags) || !FSink.PadToEven()) return Point.PageCount;
  const uint32_t IfdOffset = FSink.Offset();
  if (!Tags.WriteIfd(Point.Successor)) return Point.PageCount;
  // The chain is redirected only once the new directory is complete.
  const int64_t End = FSink.Position();
  std::vector<uint8_t> Link;
  PutLe32(Link, IfdOffset);
  if (!FSink.Seek(Point.Field) || !FSink.Write(Link) || !FSink.Seek(End)) return Point.PageCount;
  return Point.PageCount + 1;
}

} // namespace vellora::tiffwriter
