#pragma once
// A scripted device behind a page: it hands out Data in chunks, then ends
// with End; or, when Endless, never ends; or, when it Hangs, waits until it
// is cancelled; or, when it IgnoresCancel, waits until the test releases it.

#include "scan/dsm/SanePage.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <vector>

namespace vellora::dsm::test {

using TBytes = std::vector<uint8_t>;

inline SANE_Parameters Grey(int Width, int Lines) {
  SANE_Parameters P{};
  P.format = SANE_FRAME_GRAY;
  P.last_frame = SANE_TRUE;
  P.depth = 8;
  P.pixels_per_line = Width;
  P.bytes_per_line = Width;
  P.lines = Lines;
  return P;
}

inline TBytes Counting(size_t Size) {
  TBytes Bytes(Size);
  for (size_t I = 0; I < Size; ++I) Bytes[I] = uint8_t(I * 7 + 1);
  return Bytes;
}

class TScriptedReader final : public TSaneReader {
public:
  SANE_Status StartStatus = SANE_STATUS_GOOD;
  SANE_Parameters Parameters{};
  TBytes Data;
  size_t ChunkSize = 7;
  SANE_Status End = SANE_STATUS_EOF;
  bool Endless = false;
  bool Hangs = false;
  bool IgnoresCancel = false;
  SANE_Int LiesAboutLength = 0;

  SANE_Status Start() override { return StartStatus; }
  SANE_Status GetParameters(SANE_Parameters& P) override {
    P = Parameters;
    return SANE_STATUS_GOOD;
  }
  SANE_Status Read(SANE_Byte* Out, SANE_Int MaxLength, SANE_Int* Length) override {
    *Length = 0;
    if (LiesAboutLength) {
      *Length = MaxLength + LiesAboutLength;
      return SANE_STATUS_GOOD;
    }
    if (FPosition < Data.size()) {
      size_t Take = std::min({ChunkSize, size_t(MaxLength), Data.size() - FPosition});
      std::copy_n(Data.begin() + long(FPosition), Take, Out);
      FPosition += Take;
      *Length = SANE_Int(Take);
      return SANE_STATUS_GOOD;
    }
    if (Endless) {
      std::fill_n(Out, MaxLength, 0x55);
      *Length = MaxLength;
      return SANE_STATUS_GOOD;
    }
    if (IgnoresCancel) {
      FWhenReleased.wait();
      return SANE_STATUS_CANCELLED;
    }
    if (Hangs) {
      FWhenCancelled.wait();
      return SANE_STATUS_CANCELLED;
    }
    FEnded = true;
    return End;
  }
  void Cancel() override {
    if (FCancels++ == 0) FCancel.set_value();
  }
  // Lets a read that ignores cancels return.
  void Release() { FReleased.set_value(); }
  bool Cancelled() const { return FCancels > 0; }
  int Cancels() const { return FCancels; }
  // The device has said its last word.
  bool Ended() const { return FEnded; }

private:
  size_t FPosition = 0;
  std::promise<void> FCancel;
  std::shared_future<void> FWhenCancelled = FCancel.get_future().share();
  std::promise<void> FReleased;
  std::shared_future<void> FWhenReleased = FReleased.get_future().share();
  std::atomic<int> FCancels{0};
  std::atomic<bool> FEnded{false};
};

} // namespace vellora::dsm::test
