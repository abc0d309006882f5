#include "imageio/tiff/TiffInflate.h"

#include <algorithm>
#include <climits>

namespace vellora {

TRowInflater::TRowInflater(std::span<const uint8_t> Block) {
  // zlib reads through a non-const pointer but never writes the input.
  FZ.next_in = const_cast<Bytef*>(Block.data());
  FZ.avail_in = uInt(std::min<size_t>(Block.size(), UINT_MAX));
  FStarted = inflateInit(&FZ) == Z_OK;
  if (!FStarted) FState = isDamaged;
}

TRowInflater::~TRowInflater() {
  if (FStarted) inflateEnd(&FZ);
}

bool TRowInflater::NextRow(uint8_t* Row, size_t Length) {
  if (FState != isOk) return false;
  FZ.next_out = Row;
  FZ.avail_out = uInt(Length);
  while (FZ.avail_out > 0) {
    const int Result = inflate(&FZ, Z_SYNC_FLUSH);
    if (Result == Z_DATA_ERROR || Result == Z_NEED_DICT || Result == Z_MEM_ERROR) {
      FState = isDamaged;
      return false;
    }
    // The stream's end, or input gone with the row still short.
    if (FZ.avail_out > 0 && (Result == Z_STREAM_END || Result == Z_BUF_ERROR)) {
      FState = isShort;
      return false;
    }
  }
  return true;
}

} // namespace vellora
