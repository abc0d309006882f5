#pragma once
// Rows of a Deflate-compressed TIFF strip or tile, inflated as they are asked
// for, so that no more than one row is ever held.

#include <cstddef>
#include <cstdint>
#include <span>
#include <zlib.h>

namespace vellora {

class TRowInflater {
public:
  enum TState { isOk, isShort, isDamaged };

  explicit TRowInflater(std::span<const uint8_t> Block);
  ~TRowInflater();
  TRowInflater(const TRowInflater&) = delete;
  TRowInflater& operator=(const TRowInflater&) = delete;

  // Fills Row with the next Length bytes; false when the data end before them
  // or are not a valid zlib stream (State says which).
  bool NextRow(uint8_t* Row, size_t Length);
  TState State() const { return FState; }

private:
  z_stream FZ{};
  bool FStarted = false;
  TState FState = isOk;
};

} // namespace vellora
