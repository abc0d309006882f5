#include "imageio/fax/Fax.h"
#include "imageio/fax/FaxCodes.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace vellora {

using namespace fax;

namespace {

// The data as a bit string: reads past the end see zeros. Reversed reads
// each byte least significant bit first (FillOrder 2).
template <bool Reversed> class TBitSource {
public:
  explicit TBitSource(std::span<const uint8_t> Data)
      : FData(Data.data()), FSize(Data.size()), FWholeWords(FSize >= 8 ? FSize - 7 : 0) {}

  int64_t End() const { return int64_t(FSize) * 8; }

  // The bits from Pos on, most significant first; at least 57 of them valid.
  uint64_t Peek(int64_t Pos) const {
    const size_t Byte = size_t(Pos >> 3);
    uint64_t Word = Byte < FWholeWords ? LoadBigEndian64(FData + Byte) : Tail(Byte);
    if constexpr (Reversed) Word = ReverseBitsOfBytes(Word);
    return Word << (Pos & 7);
  }

  int Bit(int64_t Pos) const { return int(Peek(Pos) >> 63); }

  // First position from Pos on that holds a one, or End().
  int64_t NextOne(int64_t Pos) const {
    for (const int64_t Limit = End(); Pos < Limit; Pos = (Pos & ~int64_t(7)) + 64) {
      const uint64_t Word = Peek(Pos);
      if (Word) return std::min(Pos + std::countl_zero(Word), Limit);
    }
    return End();
  }

private:
  uint64_t Tail(size_t Byte) const {
    uint64_t Word = 0;
    for (size_t I = 0; I < 8; ++I)
      Word = Word << 8 | (Byte < FSize && I < FSize - Byte ? FData[Byte + I] : 0);
    return Word;
  }
  static uint64_t ReverseBitsOfBytes(uint64_t W) {
    W = (W >> 1 & 0x5555555555555555ull) | (W & 0x5555555555555555ull) << 1;
    W = (W >> 2 & 0x3333333333333333ull) | (W & 0x3333333333333333ull) << 2;
    return (W >> 4 & 0x0F0F0F0F0F0F0F0Full) | (W & 0x0F0F0F0F0F0F0F0Full) << 4;
  }

  const uint8_t* FData;
  size_t FSize;
  size_t FWholeWords; // bytes before which eight whole bytes can be loaded
};

// Reads codes one after another. The next bits stay in a register, loaded
// again from the source only when fewer than 32 of them are left, so that the
// next code's lookup does not wait for a load from the data.
template <class TSource> class TBitReader {
public:
  TBitReader(const TSource& Src, int64_t Pos) : FSrc(Src) { Seek(Pos); }

  void Seek(int64_t Pos) {
    FPos = Pos;
    FWindow = FSrc.Peek(Pos);
    FValid = 64 - int(Pos & 7);
  }

  // N is at most 32, the longest code.
  void Skip(int N) {
    FPos += N;
    FValid -= N;
    FWindow <<= N;
    if (FValid < 32) Seek(FPos);
  }

  // The bits from Pos() on, most significant first; at least 32 of them valid.
  uint64_t Window() const { return FWindow; }
  int64_t Pos() const { return FPos; }

private:
  const TSource FSrc;
  uint64_t FWindow;
  int64_t FPos;
  int FValid;
};

constexpr int RowWhite = 1; // pf1bw: a set bit is white

[[gnu::noinline]] void BlackenLong(uint8_t* Row, int X0, int X1) {
  const int First = X0 >> 3, Last = (X1 - 1) >> 3;
  Row[First] &= uint8_t(~(0xFF >> (X0 & 7)));
  std::memset(Row + First + 1, 0, size_t(Last - First - 1));
  Row[Last] &= uint8_t(0xFF >> (((X1 - 1) & 7) + 1));
}

// Makes pixels X0..X1-1 (X0 < X1) black; the row is padded, so a run within
// one 64-bit word is one masked store.
inline void Blacken(uint8_t* Row, int X0, int X1) {
  uint8_t* At = Row + (X0 >> 3);
  const int Shift = X0 & 7, Span = Shift + (X1 - X0);
  if (Span > 64) return BlackenLong(Row, X0, X1);
  const uint64_t Mask = (~uint64_t(0) << (64 - (X1 - X0))) >> Shift;
  const uint64_t Word = __builtin_bswap64(LoadBigEndian64(At) & ~Mask);
  std::memcpy(At, &Word, 8);
}

// The row being decoded: its padded pf1bw pixels and its changing elements as
// the codes place them. A run of length zero still has a changing element at
// each end, both at one place: the encoder that wrote it counts them when it
// codes the next row, and the pixels cannot show them.
class TRowWriter {
public:
  // Capacity holds Width + 1 places for what Rise adds, and the room Change checks.
  TRowWriter(uint8_t* Bits, int* Changes, int Capacity, int Width)
      : FBits(Bits), FChanges(Changes), FNext(Changes), FEnd(Changes + Capacity - (Width + 1)),
        FWidth(Width) {}

  void Black(int64_t From, int64_t To) {
    const int X0 = int(std::max<int64_t>(From, 0)), X1 = int(std::min<int64_t>(To, FWidth));
    if (X0 < X1) Blacken(FBits, X0, X1);
  }

  // A run ends at At and the colour switches there. Callers keep the list
  // ascending: a code that moves back disorders the row instead. Past FEnd,
  // where Rise may already have gone, only Rise's places are left.
  void Change(int64_t At) {
    if (FNext >= FEnd) return Disorder();
    *FNext++ = int(std::clamp<int64_t>(At, 0, FWidth));
  }

  // A change right of a0 (At >= 0). Until the row moves back, which starts the
  // list afresh, these rise strictly within 0..Width: the Width + 1 places kept
  // for them always hold them, so they need no room check.
  void Rise(int At) { *FNext++ = std::min(At, FWidth); }

  // The pixels no longer follow the list: it starts afresh, only to keep the
  // room checks sound, and the row's changes are counted from its pixels.
  void Disorder() {
    FOrdered = false;
    FNext = FChanges;
  }

  const uint8_t* Bits() const { return FBits; }
  bool Ordered() const { return FOrdered; }
  int ChangeCount() const { return int(FNext - FChanges); }

private:
  uint8_t* FBits;
  int* FChanges;
  int* FNext;
  int* FEnd;
  int FWidth;
  bool FOrdered = true;
};

// Changing elements of a line: ascending positions where the colour differs
// from the pixel before (white before the line), then Width several times.
// Two places before the list hold INT_MIN, so that a search moving back needs
// no bound.
constexpr int ChangeSentinels = 4;
constexpr int LeadingSentinels = 2;

void EndChanges(int* Changes, int Count, int Width) {
  for (int I = 0; I < ChangeSentinels; ++I) Changes[Count + I] = Width;
}

// Changes of a padded pf1bw row.
void ScanChanges(const uint8_t* Row, int Width, int* Changes) {
  int Count = 0;
  for (int Pos = 0, Colour = 0;; Colour ^= 1) {
    Pos = FindBit(Row, Pos, Width, Colour ^ 1 ^ RowWhite);
    if (Pos >= Width) break;
    Changes[Count++] = Pos;
  }
  EndChanges(Changes, Count, Width);
}

// A row has at most Width changes and one where its last run ends at Width;
// as many again leave room for zero-length runs beside them. A row that codes
// still more falls back to the changes its pixels show.
int ChangeCapacity(int Width) {
  return int(std::min<int64_t>(2 * (int64_t(Width) + 1), INT_MAX - ChangeSentinels));
}

// What one thread's decoder keeps between rows: padded rows, and the changes
// of the row it handed out last, which is normally the next reference line,
// with where in which data that row ended.
struct TScratch {
  std::vector<uint8_t> Cur, Ref, Last;
  std::vector<int> CurStore, RefStore; // lists behind their leading sentinels
  int* CurChanges() { return CurStore.data() + LeadingSentinels; }
  int* RefChanges() { return RefStore.data() + LeadingSentinels; }
  int LastWidth = -1;
  const uint8_t* LastData = nullptr;
  int64_t LastEnd = -1;
};

TScratch& Scratch(int Width) {
  thread_local TScratch S;
  const size_t Size = RowBytesFor(Width) + RowPadding;
  const size_t Changes = size_t(ChangeCapacity(Width)) + ChangeSentinels + LeadingSentinels;
  if (S.Cur.size() < Size) S.Cur.resize(Size), S.Ref.resize(Size), S.Last.resize(Size);
  if (S.CurStore.size() < Changes) {
    S.CurStore.resize(Changes, INT_MIN);
    S.RefStore.resize(Changes, INT_MIN);
  }
  std::memset(S.Cur.data(), 0xFF, Size);
  return S;
}

// The reference line's changes: those of the last row handed out when this
// row continues it in the same data and RefLine is still that row, else
// counted afresh from RefLine's pixels.
const int* ReferenceChanges(TScratch& S, const uint8_t* RefLine, int Width,
                            std::span<const uint8_t> Data, int64_t BitPos) {
  const size_t Bytes = RowBytesFor(Width);
  if (S.LastWidth == Width && S.LastData == Data.data() && S.LastEnd == BitPos &&
      std::memcmp(S.Last.data(), RefLine, Bytes) == 0)
    return S.RefChanges();
  std::memcpy(S.Ref.data(), RefLine, Bytes);
  ScanChanges(S.Ref.data(), Width, S.RefChanges());
  return S.RefChanges();
}

// Keeps the row just decoded, its changes and where it ended, for the next row.
void RememberRow(TScratch& S, const TRowWriter& Row, int Width, std::span<const uint8_t> Data,
                 int64_t End) {
  if (Row.Ordered())
    EndChanges(S.CurChanges(), Row.ChangeCount(), Width);
  else
    ScanChanges(Row.Bits(), Width, S.CurChanges());
  S.CurStore.swap(S.RefStore);
  std::memcpy(S.Last.data(), Row.Bits(), RowBytesFor(Width));
  S.LastWidth = Width;
  S.LastData = Data.data();
  S.LastEnd = End;
}

// One row of one-dimensional code into the (still white) row from Pos; stops
// at the end of the data. Returns the position after the last code taken.
template <class TSource>
int64_t Decode1D(const TFaxTables& T, const TSource& Src, TRowWriter& Out, int Width, int64_t Pos) {
  const int64_t End = Src.End();
  TBitReader In(Src, Pos);
  int X = 0, Colour = 0;
  bool MakeUpPending = false, Consumed = false;
  while ((X < Width || MakeUpPending) && In.Pos() < End) {
    const TRunCode Code = DecodeRun(T, Colour, In.Window());
    switch (Code.Kind) {
    case ckNoCode: {
      // 32 zeros: every start up to 31 bits before the next one is no code either.
      const int64_t One = Src.NextOne(In.Pos() + 32);
      In.Seek(One >= End ? End : std::max(In.Pos() + 1, One - 31));
      continue;
    }
    case ckEol:
      In.Skip(Code.Len);
      if (!Consumed) {
        Consumed = true;
        continue;
      }
      if (Colour) Out.Black(X, Width);
      return In.Pos();
    case ckIgnored:
      In.Skip(Code.Len);
      Consumed = MakeUpPending = true;
      continue;
    default:
      if (Colour) Out.Black(X, int64_t(X) + Code.Run);
      X = int(std::min<int64_t>(int64_t(X) + Code.Run, Width));
      In.Skip(Code.Len);
      Consumed = true;
      MakeUpPending = Code.Kind == ckMakeUp;
      if (Code.Kind == ckTerminating) {
        Out.Change(X);
        Colour ^= 1;
      }
    }
  }
  // The data ended while black was due: the rest stays white.
  if (Colour && X < Width) Out.Change(X);
  return In.Pos();
}

// The sum of the run values of one horizontal-mode run, up to its terminating
// code; false (one bit skipped) when a code matches nothing.
template <class TReader>
bool DecodeLongRunLength(const TFaxTables& T, TReader& In, int Colour, int64_t& Sum) {
  Sum = 0;
  while (true) {
    const TRunCode Code = DecodeRun(T, Colour, In.Window());
    if (Code.Kind == ckNoCode) {
      In.Skip(1);
      return false;
    }
    In.Skip(Code.Len);
    Sum += Code.Run;
    if (Code.Kind == ckTerminating) return true;
  }
}

// Most runs are one terminating code.
template <class TReader>
inline bool DecodeRunLength(const TFaxTables& T, TReader& In, int Colour, int64_t& Sum) {
  const TRunCode Code = DecodeRun(T, Colour, In.Window());
  if (Code.Kind != ckTerminating) return DecodeLongRunLength(T, In, Colour, Sum);
  In.Skip(Code.Len);
  Sum = Code.Run;
  return true;
}

// Mode codes that begin with six zeros: the extensions, EOL, or fill.
[[gnu::noinline]] TModeCode DecodeLongMode(uint64_t Window) {
  if (Window >> 54 == 0b0000001111) return {mdUncompressed2D, 10};
  const uint64_t Twelve = Window >> 52;
  if (Twelve == 0b000000001111) return {mdUncompressed1D, 12};
  if (Twelve == 0b000000000001) return {mdEol, 12};
  return {mdFill, 12};
}

inline TModeCode DecodeMode(const TFaxTables& T, uint64_t Window) {
  const TModeCode Short = T.Modes[Window >> (64 - ModeLookupBits)];
  return Short.Len ? Short : DecodeLongMode(Window);
}

// Decodes the T.4 uncompressed mode from X; returns the position where it ends.
// Colour becomes that of the run the exit code announces.
template <class TSource>
int64_t DecodeUncompressed(const TSource& Src, TRowWriter& Out, int Width, int64_t Pos, int& X,
                           int& Colour) {
  const int64_t End = Src.End();
  while (Pos < End && X < Width) {
    const int Zeros = std::countl_zero(Src.Peek(Pos));
    if (Zeros <= 4) {
      Out.Black(X + Zeros, X + Zeros + 1);
      X += Zeros + 1;
      Pos += Zeros + 1;
    } else if (Zeros == 5) {
      X += 5;
      Pos += 6;
    } else if (Zeros <= 10) {
      X += Zeros - 6;
      Colour = Src.Bit(Pos + Zeros + 1);
      return Pos + Zeros + 2;
    } else {
      break;
    }
  }
  return Pos;
}

// Finds b1 and b2 in the reference line's changes for a0 and the current
// colour. K remembers where the last search ended: a0 mostly moves forward.
class TChangeCursor {
public:
  explicit TChangeCursor(const int* Changes) : FChanges(Changes) {}

  // b1 is the first change past a0 into the other colour: at an even index
  // (white to black) while the colour is white, at an odd one while black.
  void Find(int A0, int Colour, int& B1, int& B2) {
    FK ^= (FK ^ Colour) & 1;
    while (FChanges[FK] <= A0) FK += 2;
    while (FChanges[FK - 2] > A0) FK -= 2;
    B1 = FChanges[FK];
    B2 = FChanges[FK + 1];
  }

private:
  const int* FChanges;
  int FK = 0;
};

template <class TSource>
int64_t Decode2D(const TFaxTables& T, const TSource& Src, TRowWriter& Out, const int* Ref,
                 bool FillBits, int Width, int64_t Pos) {
  const int64_t End = Src.End();
  TBitReader In(Src, Pos);
  TChangeCursor Cursor(Ref);
  int A0 = -1, Colour = 0, B1, B2;
  bool First = true;
  while (A0 < Width && In.Pos() < End) {
    const int64_t CodeStart = In.Pos();
    TModeCode Mode = DecodeMode(T, In.Window());
    In.Skip(Mode.Len);
    if (Mode.Mode == mdFill && FillBits) {
      In.Seek(std::min(Src.NextOne(In.Pos()) + 1, End));
      Mode.Mode = mdEol;
    }
    const bool WasFirst = First;
    First = false;
    // Most codes are vertical: they go first, without the jump table.
    if (Mode.Mode >= mdVertical0 - 3 && Mode.Mode <= mdVertical0 + 3) {
      Cursor.Find(A0, Colour, B1, B2);
      const int A1 = B1 + Mode.Mode - mdVertical0;
      if (A1 > A0)
        Out.Rise(A1);
      else if (A1 == A0)
        Out.Change(A1);
      else
        Out.Disorder();
      if (Colour) Out.Black(A0, A1);
      A0 = A1;
      Colour ^= 1;
      continue;
    }
    switch (Mode.Mode) {
    case mdPass:
      Cursor.Find(A0, Colour, B1, B2);
      if (Colour) Out.Black(A0, B2);
      A0 = B2;
      break;
    case mdHorizontal: {
      int64_t Run1, Run2;
      if (!DecodeRunLength(T, In, Colour, Run1) || !DecodeRunLength(T, In, Colour ^ 1, Run2)) break;
      if (Run1 < 0 || Run2 < 0) break;
      const int64_t Start = std::max(A0, 0);
      if (Colour)
        Out.Black(Start, Start + Run1);
      else
        Out.Black(Start + Run1, Start + Run1 + Run2);
      Out.Change(Start + Run1);
      Out.Change(Start + Run1 + Run2);
      A0 = int(std::min<int64_t>(Start + Run1 + Run2, Width));
      break;
    }
    case mdUncompressed2D:
    case mdUncompressed1D: {
      // Its pixels come one by one, and its exit code sets a colour of its own.
      Out.Disorder();
      int X = std::max(A0, 0);
      In.Seek(DecodeUncompressed(Src, Out, Width, In.Pos(), X, Colour));
      A0 = X;
      break;
    }
    case mdEol:
      if (WasFirst) {
        const bool OneDimensional = In.Window() >> 63;
        In.Skip(1);
        if (OneDimensional) return Decode1D(T, Src, Out, Width, In.Pos());
        break;
      }
      if (Colour) Out.Black(A0, Width);
      return CodeStart;
    case mdFill:
      break;
    }
  }
  // The data ended while black was due: the rest stays white.
  if (Colour && A0 < Width) Out.Change(A0);
  return In.Pos();
}

// Calls Decode with the bit source that reads in FillOrder.
template <class TDecode>
int64_t WithSource(std::span<const uint8_t> Data, int FillOrder, TDecode Decode) {
  return FillOrder == 1 ? Decode(TBitSource<false>(Data)) : Decode(TBitSource<true>(Data));
}

int64_t ClampPosition(int64_t Pos, std::span<const uint8_t> Data) {
  return std::clamp<int64_t>(Pos, 0, int64_t(Data.size()) * 8);
}

} // namespace

int FaxDecodeRowMH(uint8_t* Row, std::span<const uint8_t> Data, int Width, int FillOrder) {
  if (!UsableWidth(Width)) return 0;
  TScratch& S = Scratch(Width);
  TRowWriter Out(S.Cur.data(), S.CurChanges(), ChangeCapacity(Width), Width);
  const int64_t Pos = WithSource(
      Data, FillOrder, [&](const auto& Src) { return Decode1D(Tables(), Src, Out, Width, 0); });
  std::memcpy(Row, S.Cur.data(), RowBytesFor(Width));
  return int(std::min<int64_t>((Pos + 7) / 8, int64_t(Data.size())));
}

int64_t FaxDecodeRow1D(uint8_t* Row, std::span<const uint8_t> StripData, int Width, int FillOrder,
                       int64_t BitPos) {
  BitPos = ClampPosition(BitPos, StripData);
  if (!UsableWidth(Width)) return BitPos;
  TScratch& S = Scratch(Width);
  TRowWriter Out(S.Cur.data(), S.CurChanges(), ChangeCapacity(Width), Width);
  const int64_t Pos = WithSource(StripData, FillOrder, [&](const auto& Src) {
    return Decode1D(Tables(), Src, Out, Width, BitPos);
  });
  std::memcpy(Row, S.Cur.data(), RowBytesFor(Width));
  return ClampPosition(Pos, StripData);
}

int64_t FaxDecodeRow2D(uint8_t* Row, std::span<const uint8_t> StripData, bool FillBits,
                       int FillOrder, int64_t BitPos, uint8_t* RefLine, int Width) {
  BitPos = ClampPosition(BitPos, StripData);
  if (!UsableWidth(Width)) return BitPos;
  TScratch& S = Scratch(Width);
  const int* RefChanges = ReferenceChanges(S, RefLine, Width, StripData, BitPos);
  TRowWriter Out(S.Cur.data(), S.CurChanges(), ChangeCapacity(Width), Width);
  const int64_t Pos = WithSource(StripData, FillOrder, [&](const auto& Src) {
    return Decode2D(Tables(), Src, Out, RefChanges, FillBits, Width, BitPos);
  });
  const int64_t End = ClampPosition(Pos, StripData);
  RememberRow(S, Out, Width, StripData, End);
  const size_t Bytes = RowBytesFor(Width);
  std::memcpy(Row, S.Cur.data(), Bytes);
  std::memcpy(RefLine, S.Cur.data(), Bytes);
  return End;
}

} // namespace vellora
