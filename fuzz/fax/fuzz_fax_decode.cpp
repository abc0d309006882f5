// Every fax decoder over arbitrary bytes: nothing read or written outside its
// buffers, no hang. Whatever rows come out must survive the Group 4 encoder
// and decoder unchanged.

#include "imageio/Stream.h"
#include "imageio/fax/Fax.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace {

using namespace vellora;

constexpr int MaxRows = 256;

// Rows of a strip as the TIFF reader decodes them, in pf1bw.
std::vector<std::vector<uint8_t>> DecodeStrip(int Kind, std::span<const uint8_t> Data, int Width,
                                              int FillOrder, bool FillBits) {
  const size_t RowBytes = size_t(Width + 7) / 8;
  std::vector<uint8_t> RefLine(size_t(Width + 31) / 32 * 4, 0xFF);
  std::vector<std::vector<uint8_t>> Rows;
  int64_t Pos = 0;
  const int64_t End = int64_t(Data.size()) * 8;
  while (Pos < End && Rows.size() < MaxRows) {
    std::vector<uint8_t> Row(RowBytes); // exact size, so a stray write is caught
    if (Kind == 0) {
      const int Used = FaxDecodeRowMH(Row.data(), Data.subspan(size_t(Pos / 8)), Width, FillOrder);
      if (Used <= 0) break;
      Pos += int64_t(Used) * 8;
    } else if (Kind == 1) {
      Pos = FaxDecodeRow1D(Row.data(), Data, Width, FillOrder, Pos);
    } else {
      Pos = FaxDecodeRow2D(Row.data(), Data, FillBits, FillOrder, Pos, RefLine.data(), Width);
    }
    Rows.push_back(std::move(Row));
  }
  return Rows;
}

void CheckGroup4RoundTrip(const std::vector<std::vector<uint8_t>>& Rows, int Width) {
  TMemoryStream Out;
  FaxStripState State;
  bool Aborting = false;
  for (std::vector<uint8_t> Row : Rows) {
    for (uint8_t& B : Row) B = uint8_t(~B);
    FaxEncodeRowMMR(Row.data(), Width, Out, State, Aborting);
  }
  FaxFinishStrip(4, Out, State, Aborting);
  const auto Again = DecodeStrip(2, Out.Data(), Width, 1, false);
  for (size_t Y = 0; Y < Rows.size(); ++Y) {
    if (Y >= Again.size() || Again[Y] != Rows[Y]) std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 3) return 0;
  // Byte 0: decoder (bits 0-1: MH, 1-D, 2-D), FillOrder (bit 2), FillBits (bit 3);
  // bytes 1-2: width 1..512.
  const int Kind = (Data[0] & 3) % 3;
  const int FillOrder = Data[0] & 4 ? 2 : 1;
  const bool FillBits = Data[0] & 8;
  const int Width = 1 + ((Data[1] << 8 | Data[2]) & 511);
  const std::span<const uint8_t> Strip(Data + 3, Size - 3);
  const auto Rows = DecodeStrip(Kind, Strip, Width, FillOrder, FillBits);
  CheckGroup4RoundTrip(Rows, Width);
  return 0;
}
