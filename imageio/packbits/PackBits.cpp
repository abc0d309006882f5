/*
 * Turns rows of bytes into PackBits records and back. A record is one control byte followed by
 * either literal bytes or a single byte to repeat. Decoding pulls records from a shared reader
 * until the row is full, so successive calls go on from where the last one stopped. Encoding
 * gathers a row's records in memory and hands them to the stream together.
 */
#include "imageio/packbits/PackBits.h"

#include "imageio/Stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vellora {

int DecodePackBits(TByteReader& Input, uint8_t* Row, int Length) {
  int Produced = 0;
  while (Produced < Length) {
    if (Input.Remaining() == 0) {
      Input.Skip(1); // marks the reader short: the row needed more data
      break;
    }
    const int Control = int8_t(Input.U8());
    // -128 carries no data, so just the control byte is consumed.
    if (Control == -128) continue;
    if (Control >= 0) {
      const int Count = Control + 1;
      const int Kept = std::min(Count, Length - Produced);
      // The whole literal is taken even when the row has less room: with Control 4 and 3 bytes
      // missing, 5 are consumed and 3 copied. The reader then stands at the next record.
      auto Literal = Input.Take(std::min<size_t>(Count, Input.Remaining()));
      const int Copied = std::min<int>(Kept, int(Literal.size()));
      std::memcpy(Row + Produced, Literal.data(), Copied);
      Produced += Copied;
      if (int(Literal.size()) < Count) {
        Input.Skip(1);
        break;
      }
    } else {
      if (Input.Remaining() == 0) {
        Input.Skip(1);
        break;
      }
      const uint8_t Value = Input.U8();
      // Control -3 means 1 + 3 = 4 copies, cut to the room left.
      const int Count = std::min(1 - Control, Length - Produced);
      std::memset(Row + Produced, Value, Count);
      Produced += Count;
    }
  }
  return Produced;
}

namespace {

void AppendLiteral(std::vector<uint8_t>& Out, const uint8_t* Start, int Count) {
  if (Count <= 0) return;
  Out.push_back(uint8_t(Count - 1));
  Out.insert(Out.end(), Start, Start + Count);
}

int RunAt(const uint8_t* Row, int Position, int Length) {
  const int Limit = std::min(Length, Position + 128);
  int End = Position + 1;
  while (End < Limit && Row[End] == Row[Position]) ++End;
  return End - Position;
}

} // namespace

void EncodePackBits(const uint8_t* Row, int Length, TStream& Stream, bool& Aborting) {
  std::vector<uint8_t> Out;
  Out.reserve(size_t(Length) + size_t(Length) / 128 + 2);
  int Position = 0, LiteralStart = 0;
  while (Position < Length) {
    const int Run = RunAt(Row, Position, Length);
    // Shorter runs stay in the pending literal, as breaking it costs another control byte.
    if (Run >= 4) {
      AppendLiteral(Out, Row + LiteralStart, Position - LiteralStart);
      // A run of 4 is stored as 253, the byte form of -3; RunAt's limit of 128 gives 129.
      Out.push_back(uint8_t(1 - Run));
      Out.push_back(Row[Position]);
      Position += Run;
      LiteralStart = Position;
    } else if (Position - LiteralStart == 128) {
      AppendLiteral(Out, Row + LiteralStart, 128);
      // Position stays put, so the same byte is looked at again with an empty literal.
      LiteralStart = Position;
    } else {
      ++Position;
    }
  }
  AppendLiteral(Out, Row + LiteralStart, Position - LiteralStart);
  if (!Out.empty() && !Stream.WriteAll(Out.data(), Out.size())) Aborting = true;
}

} // namespace vellora
