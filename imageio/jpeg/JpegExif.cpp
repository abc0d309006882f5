#include "imageio/ByteReader.h"
#include "imageio/jpeg/Jpeg.h"

namespace vellora {

namespace {

constexpr uint8_t App1 = 0xE1;
constexpr uint16_t OrientationTag = 0x0112, ShortType = 3;

// The orientation in one EXIF block (a TIFF header and its first directory,
// offsets from the header). Trusts nothing: every offset and count is
// checked against the block before it is followed.
int OrientationInTiffBlock(std::span<const uint8_t> Block) {
  TByteReader R(Block);
  const uint16_t Order = R.U16(true);
  if (Order != 0x4949 && Order != 0x4D4D) return 0;
  const bool Little = Order == 0x4949;
  if (R.U16(Little) != 42) return 0;
  if (!R.Seek(R.U32(Little))) return 0;
  const uint16_t Entries = R.U16(Little);
  for (uint16_t I = 0; I < Entries && !R.Short(); ++I) {
    const uint16_t Tag = R.U16(Little), Type = R.U16(Little);
    const uint32_t Count = R.U32(Little);
    const uint16_t Value = R.U16(Little);
    R.Skip(2);
    if (R.Short()) return 0;
    if (Tag == OrientationTag)
      return Type == ShortType && Count == 1 && Value >= 1 && Value <= 8 ? Value : 0;
  }
  return 0;
}

} // namespace

int ExifOrientationOf(const std::vector<TJpegMarker>& Markers) {
  static constexpr uint8_t Signature[] = {'E', 'x', 'i', 'f', 0, 0};
  for (const TJpegMarker& M : Markers) {
    if (M.Marker != App1 || M.Data.size() < sizeof Signature ||
        !std::equal(std::begin(Signature), std::end(Signature), M.Data.begin()))
      continue;
    return OrientationInTiffBlock(std::span(M.Data).subspan(sizeof Signature));
  }
  return 0;
}

} // namespace vellora
