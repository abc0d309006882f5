#pragma once
// CCITT T.4 (Group 3) and T.6 (Group 4) coding of bilevel rows.
//
// Decoded rows are pf1bw rows: MSB first, 1 = white. Rows handed to the
// encoders use fax polarity: 1 = black. A row holds (Width + 7) / 8 bytes; a
// reference line (Width + 31) / 32 * 4 bytes. Decoders never read outside
// Data and never write outside Row and RefLine, whatever the bits.

#include <cstdint>
#include <span>
#include <vector>

namespace vellora {

class TStream;

// Builds the code tables once; every decoder and encoder calls it itself, so
// calling it at start-up only moves the cost there.
void FaxInitialize();

// One modified-Huffman row from bit 0 of Data; returns the bytes used
// (bits rounded up to whole bytes). FillOrder 1 = MSB first, else LSB first.
int FaxDecodeRowMH(uint8_t* Row, std::span<const uint8_t> Data, int Width, int FillOrder);

// One row of one-dimensional T.4 data from BitPos; returns the new BitPos.
int64_t FaxDecodeRow1D(uint8_t* Row, std::span<const uint8_t> StripData, int Width, int FillOrder,
                       int64_t BitPos);

// One row of T.4 two-dimensional or T.6 data from BitPos; RefLine is the
// previous row (all white, every byte 255, for a strip's first row) and
// receives this row. Returns the new BitPos. A row that goes on where the
// previous call ended (same data, the BitPos it returned, RefLine as it left
// it) sees that row's changing elements as coded, zero-length runs included;
// any other row sees those of RefLine's pixels.
int64_t FaxDecodeRow2D(uint8_t* Row, std::span<const uint8_t> StripData, bool FillBits,
                       int FillOrder, int64_t BitPos, uint8_t* RefLine, int Width);

// What a strip's encoder carries from row to row.
struct FaxStripState {
  std::vector<uint8_t> RefLine; // previous row in fax polarity, padded; empty = none yet
  int PendingBits = 0;          // 0..7 bits produced but not written
  uint8_t PendingByte = 0;      // holds them, MSB first
};

// Encoders; a short write sets Aborting. Compression codes are those of
// TIOParams::TiffCompression: 1 MH, 2 G3 1-D, 3 G3 2-D, 4 G4. Group 3 rows,
// one- and two-dimensional, each begin with an EOL. FaxFinishStrip
// adds the closing EOL for 3 only after two-dimensionally coded rows, so the
// Compression tag value 3 works for either Group 3 coding as well.
void FaxEncodeRowMH(const uint8_t* Row, int Width, TStream& Stream, bool& Aborting);
void FaxEncodeRow1D(const uint8_t* Row, int Width, TStream& Stream, FaxStripState& State,
                    bool& Aborting);
void FaxEncodeRowMR(const uint8_t* Row, int Width, TStream& Stream, FaxStripState& State,
                    bool& Aborting);
void FaxEncodeRowMMR(const uint8_t* Row, int Width, TStream& Stream, FaxStripState& State,
                     bool& Aborting);
void FaxFinishStrip(int Compression, TStream& Stream, FaxStripState& State, bool& Aborting);

} // namespace vellora
