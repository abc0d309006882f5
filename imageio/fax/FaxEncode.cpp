#include "imageio/Stream.h"
#include "imageio/fax/Fax.h"
#include "imageio/fax/FaxCodes.h"

#include <cstdlib>
#include <vector>

namespace vellora {

using namespace fax;

namespace {

constexpr uint32_t EolCode = 1;
constexpr int EolLength = 12;

// Collects codes most significant bit first into a buffer big enough for the row.
class TBitSink {
public:
  explicit TBitSink(uint8_t* Out) : FOut(Out), FStart(Out) {}

  void Put(uint32_t Code, int Len) {
    FAcc = FAcc << Len | Code;
    FBits += Len;
    if (FBits >= 32) {
      FBits -= 32;
      const uint32_t Word = uint32_t(FAcc >> FBits);
      FOut[0] = uint8_t(Word >> 24), FOut[1] = uint8_t(Word >> 16);
      FOut[2] = uint8_t(Word >> 8), FOut[3] = uint8_t(Word);
      FOut += 4;
    }
  }

  void PutRun(const TFaxTables& T, int Colour, int Run) {
    while (Run >= 64) {
      const int Chunk = Run > MaxMakeUp ? MaxMakeUp : Run & ~63;
      const TCodeBits Code = T.MakeUp[Colour][Chunk / 64 - 1];
      Put(Code.Bits, Code.Len);
      Run -= Chunk;
    }
    const TCodeBits Code = T.Terminating[Colour][Run];
    Put(Code.Bits, Code.Len);
  }

  // Moves the complete bytes out; the 0..7 bits left over go to State.
  size_t Finish(FaxStripState& State) {
    while (FBits >= 8) {
      FBits -= 8;
      *FOut++ = uint8_t(FAcc >> FBits);
    }
    State.PendingBits = FBits;
    State.PendingByte = uint8_t(FBits ? FAcc << (8 - FBits) : 0);
    return size_t(FOut - FStart);
  }

  // Completes the last byte with zero bits.
  size_t FinishPadded() {
    FaxStripState Rest;
    size_t Bytes = Finish(Rest);
    if (Rest.PendingBits) FStart[Bytes++] = Rest.PendingByte;
    return Bytes;
  }

private:
  uint8_t* FOut;
  uint8_t* FStart;
  uint64_t FAcc = 0;
  int FBits = 0;
};

struct TEncodeScratch {
  std::vector<uint8_t> Cur, Out;
};

// The row in a padded copy and an output area for its longest possible code:
// under 16 bits a pixel, plus EOLs, tag and carried bits.
TEncodeScratch& Prepare(const uint8_t* Row, int Width) {
  thread_local TEncodeScratch S;
  const size_t Bytes = RowBytesFor(Width);
  S.Cur.assign(Bytes + RowPadding, 0);
  std::memcpy(S.Cur.data(), Row, Bytes);
  const size_t OutSize = size_t(Width) * 2 + 64;
  if (S.Out.size() < OutSize) S.Out.resize(OutSize);
  return S;
}

void Write(TStream& Stream, const uint8_t* Data, size_t Count, bool& Aborting) {
  if (Count && !Stream.WriteAll(Data, Count)) Aborting = true;
}

void StartWithPending(TBitSink& Sink, const FaxStripState& State) {
  if (State.PendingBits) Sink.Put(State.PendingByte >> (8 - State.PendingBits), State.PendingBits);
}

void Encode1D(TBitSink& Sink, const uint8_t* Cur, int Width) {
  const TFaxTables& T = Tables();
  for (int X = 0, Colour = 0; X < Width; Colour ^= 1) {
    const int Next = FindBit(Cur, X, Width, Colour ^ 1);
    Sink.PutRun(T, Colour, Next - X);
    X = Next;
  }
}

// The colour (1 = black) of pixel X; left of the row is white.
int ColourAt(const uint8_t* Row, int X) {
  return X < 0 ? 0 : (Row[X >> 3] >> (7 - (X & 7))) & 1;
}

// The changing elements b1 and b2 on the reference line for a0 and the colour
// at a0; both are Width when the line has no such change.
void FindB1B2(const uint8_t* Ref, int A0, int Colour, int Width, int& B1, int& B2) {
  const int Start = A0 < 0 ? 0 : A0 + 1;
  int From = Start;
  if (ColourAt(Ref, Start - 1) != Colour) From = FindBit(Ref, Start, Width, Colour) + 1;
  B1 = From > Width ? Width : FindBit(Ref, From, Width, Colour ^ 1);
  B2 = B1 >= Width ? Width : FindBit(Ref, B1 + 1, Width, Colour);
}

// Vertical codes for a1 - b1 = -3..3 (T.4 Table 4).
constexpr TCodeBits VerticalCodes[7] = {{0b0000010, 7}, {0b000010, 6}, {0b010, 3},    {0b1, 1},
                                        {0b011, 3},     {0b000011, 6}, {0b0000011, 7}};

void Encode2D(TBitSink& Sink, const uint8_t* Cur, const uint8_t* Ref, int Width) {
  const TFaxTables& T = Tables();
  int A0 = -1, Colour = 0, B1, B2;
  int A1 = FindBit(Cur, 0, Width, 1);
  while (true) {
    FindB1B2(Ref, A0, Colour, Width, B1, B2);
    if (B2 < A1) {
      Sink.Put(0b0001, 4);
      A0 = B2;
      continue;
    }
    if (std::abs(A1 - B1) <= 3) {
      const TCodeBits Code = VerticalCodes[A1 - B1 + 3];
      Sink.Put(Code.Bits, Code.Len);
      A0 = A1;
      Colour ^= 1;
    } else {
      const int A2 = FindBit(Cur, A1 + 1, Width, Colour);
      const int Start = A0 < 0 ? 0 : A0;
      Sink.Put(0b001, 3);
      Sink.PutRun(T, Colour, A1 - Start);
      Sink.PutRun(T, Colour ^ 1, A2 - A1);
      A0 = A2;
    }
    if (A0 >= Width) break;
    A1 = FindBit(Cur, A0 + 1, Width, Colour ^ 1);
  }
}

// The reference line, padded (with white) for word-wise searching; a line
// of another length keeps its leading bytes.
const uint8_t* ReferenceFor(FaxStripState& State, int Width) {
  State.RefLine.resize(RowBytesFor(Width) + RowPadding, 0);
  return State.RefLine.data();
}

void KeepAsReference(FaxStripState& State, std::vector<uint8_t>& Cur) {
  State.RefLine.swap(Cur);
}

} // namespace

void FaxEncodeRowMH(const uint8_t* Row, int Width, TStream& Stream, bool& Aborting) {
  if (!UsableWidth(Width)) return;
  TEncodeScratch& S = Prepare(Row, Width);
  TBitSink Sink(S.Out.data());
  Encode1D(Sink, S.Cur.data(), Width);
  Write(Stream, S.Out.data(), Sink.FinishPadded(), Aborting);
}

void FaxEncodeRow1D(const uint8_t* Row, int Width, TStream& Stream, FaxStripState& State,
                    bool& Aborting) {
  if (!UsableWidth(Width)) return;
  TEncodeScratch& S = Prepare(Row, Width);
  TBitSink Sink(S.Out.data());
  StartWithPending(Sink, State);
  // T.4 readers find their rows by the EOLs: without them a Group 3 strip is
  // unreadable to most of them.
  Sink.Put(EolCode, EolLength);
  Encode1D(Sink, S.Cur.data(), Width);
  Write(Stream, S.Out.data(), Sink.Finish(State), Aborting);
}

void FaxEncodeRowMR(const uint8_t* Row, int Width, TStream& Stream, FaxStripState& State,
                    bool& Aborting) {
  if (!UsableWidth(Width)) return;
  TEncodeScratch& S = Prepare(Row, Width);
  TBitSink Sink(S.Out.data());
  StartWithPending(Sink, State);
  Sink.Put(EolCode, EolLength);
  if (State.RefLine.empty()) {
    Sink.Put(1, 1);
    Encode1D(Sink, S.Cur.data(), Width);
  } else {
    Sink.Put(0, 1);
    Encode2D(Sink, S.Cur.data(), ReferenceFor(State, Width), Width);
  }
  Write(Stream, S.Out.data(), Sink.Finish(State), Aborting);
  KeepAsReference(State, S.Cur);
}

void FaxEncodeRowMMR(const uint8_t* Row, int Width, TStream& Stream, FaxStripState& State,
                     bool& Aborting) {
  if (!UsableWidth(Width)) return;
  TEncodeScratch& S = Prepare(Row, Width);
  TBitSink Sink(S.Out.data());
  StartWithPending(Sink, State);
  Encode2D(Sink, S.Cur.data(), ReferenceFor(State, Width), Width);
  Write(Stream, S.Out.data(), Sink.Finish(State), Aborting);
  KeepAsReference(State, S.Cur);
}

void FaxFinishStrip(int Compression, TStream& Stream, FaxStripState& State, bool& Aborting) {
  uint8_t Out[16];
  TBitSink Sink(Out);
  StartWithPending(Sink, State);
  // A Group 3 strip ends with an EOL only when its rows were coded two-dimensionally.
  if (Compression == 3 && !State.RefLine.empty()) Sink.Put(EolCode, EolLength);
  if (Compression == 4) Sink.Put(EolCode, EolLength), Sink.Put(EolCode, EolLength);
  Write(Stream, Out, Sink.FinishPadded(), Aborting);
  State = FaxStripState();
}

} // namespace vellora
