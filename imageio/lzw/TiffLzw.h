#pragma once
// The LZW coding of TIFF compression 5, in the form of the TIFF LZW hooks
// (imageio/LzwHooks.h). The library installs neither: a program sets
// DefaultTiffLzwDecompress / DefaultTiffLzwCompress (or a page's parameter
// fields) to these functions.

#include "imageio/LzwHooks.h"

namespace vellora {

// Decoder of TTiffLzwDecompress type. Codes are read most significant bit
// first, 9 to 12 bits wide, the width growing one code early as TIFF 6.0
// writers do; the older least-significant-bit-first variant (a strip opening
// with a byte 0 and a second byte with bit 0 set) is read as well. Returns
// nullptr when the row cannot be completed: the data end (or hold
// EndOfInformation) first, or a code names an entry not yet defined. A table
// that fills up without a Clear code is kept as it is, as old writers need.
const uint8_t* TiffLzwDecode(const uint8_t* Input, size_t InputLength, int Length, void*& State);

// Encoder of TTiffLzwCompress type, the counterpart of TiffLzwDecode: Clear
// first and whenever the table fills, EOI at the end of every strip.
void TiffLzwEncode(const uint8_t* Row, int Length, TStream& Stream, void*& State, bool& Aborting);

} // namespace vellora
