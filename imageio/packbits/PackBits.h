#pragma once
// PackBits, the byte-oriented run-length coding of TIFF compression 32773.

#include "imageio/ByteReader.h"

#include <cstdint>

namespace vellora {

class TStream;

// Decodes records from Input's position into Row until Length bytes are
// produced; bytes beyond Length of the last record are dropped (its input is
// still consumed). Never reads past Input's data nor writes past Row +
// Length: when the data end first, the rest of Row is left as it was and
// Input is marked short. Returns the bytes produced (Length unless short).
int DecodePackBits(TByteReader& Input, uint8_t* Row, int Length);

// Codes Length bytes of Row as records and writes them in one write; a short
// write sets Aborting.
void EncodePackBits(const uint8_t* Row, int Length, TStream& Stream, bool& Aborting);

} // namespace vellora
