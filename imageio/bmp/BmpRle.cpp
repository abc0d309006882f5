/*
 * Run-length coding of BMP rows in both directions. For decoding, DecodeRle reads two-byte codes
 * and moves a TRlePen over the raster until the data ends, an end code comes, the progress handler
 * stops it or the pen leaves the image. For encoding, EncodeRleRow splits one row into runs of
 * equal indices and the literal stretches between them, which FlushLiteral8 or FlushLiteral4
 * writes through a TRleOut. Encoded rows end with an end-of-line code; the end-of-bitmap code is
 * left to the caller.
 */
#include "imageio/ByteReader.h"
#include "imageio/bmp/Bmp.h"
#include "imageio/bmp/BmpFormat.h"

#include <algorithm>
#include <array>

namespace vellora {

namespace {

// The decoder's pen: a row counter from the bottom and a column that never
// writes past the row's end (pixels beyond it are dropped).
class TRlePen {
public:
  TRlePen(TRasterBitmap& Bitmap, int TopDownOffset, std::span<const TBgr> ColorMap)
      : FBitmap(Bitmap), FWidth(Bitmap.Width()), FHeight(Bitmap.Height()), FOffset(TopDownOffset),
        FLut(PaletteLut(ColorMap)), FY(FHeight - 1) {
    FetchRow();
  }

  bool Inside() const { return FLine != nullptr; }
  int64_t Y() const { return FY; }

  // Call only while Inside() holds: FLine is not checked here.
  void Put(uint8_t Index) {
    if (FX >= FWidth) return;
    PutBgr(FLine + 3 * FX++, FLut[Index]);
  }
  // Stopping at the width keeps later columns on the row out of reach until NewLine.
  void Skip(int64_t Columns) { FX = std::min<int64_t>(FX + Columns, FWidth); }
  void MoveUp(int64_t Rows) {
    FY -= Rows;
    FetchRow();
  }
  void NewLine() {
    FX = 0;
    MoveUp(1);
  }

private:
  // Leaves FLine null once the counter has left the image.
  void FetchRow() {
    // The distance from the offset serves both directions. With 10 rows FY runs 9, 8, 7: offset 0
    // gives rows 9, 8, 7 and offset 9 gives rows 0, 1, 2.
    int64_t Row = FOffset > FY ? FOffset - FY : FY - FOffset;
    FLine = FY >= 0 && Row < FHeight ? FBitmap.Scanline(int(Row)) : nullptr;
  }

  TRasterBitmap& FBitmap;
  // Must stay declared ahead of FY, whose first value is computed from FHeight.
  const int64_t FWidth, FHeight, FOffset;
  const std::array<TBgr, 256> FLut;
  int64_t FY;
  int64_t FX = 0;
  uint8_t* FLine = nullptr;
};

// Shared by both depths: they differ only in how a run's byte becomes pixels.
template <bool Four>
void DecodeRle(TRasterBitmap& Bitmap, std::span<const uint8_t> Data, int TopDownOffset,
               const TProgressRec& Progress, std::span<const TBgr> ColorMap) {
  if (Bitmap.PixelFormat() != pf24bgr || !Bitmap.HasPixels()) return;
  const int Height = Bitmap.Height();
  TRlePen Pen(Bitmap, TopDownOffset, ColorMap);
  TByteReader Reader(Data);
  while (Pen.Inside() && Reader.Remaining() >= 2) {
    const uint8_t Count = Reader.U8();
    const uint8_t Value = Reader.U8();
    if (Count > 0) {
      for (size_t I = 0; I < Count; ++I) Pen.Put(Four ? Nibble(Value, I) : Value);
    } else if (Value == 0) {
      Pen.NewLine();
      if (!Pen.Inside() || !Progress.Report(double(Height - Pen.Y()))) return;
    } else if (Value == 1) {
      return;
    } else if (Value == 2) {
      const uint8_t Dx = Reader.U8();
      const uint8_t Dy = Reader.U8();
      // Checked after both bytes are read, so a delta cut short moves nothing.
      if (Reader.Short()) return;
      Pen.Skip(Dx);
      Pen.MoveUp(Dy);
    } else {
      // An absolute run is padded to a 16-bit boundary.
      const size_t Bytes = Four ? (Value + 1) / 2 : Value;
      // A run cut short still draws the pixels it has, then decoding ends. Five 4-bit pixels need
      // 3 bytes; with 2 present, 4 are drawn.
      const size_t Present = std::min(Bytes, Reader.Remaining());
      auto Run = Reader.Take(Present);
      const size_t Pixels = std::min<size_t>(Value, Four ? 2 * Present : Present);
      for (size_t I = 0; I < Pixels; ++I) Pen.Put(Four ? Nibble(Run[I / 2], I) : Run[I]);
      if (Present < Bytes) return;
      if (Bytes % 2) Reader.Skip(1);
    }
  }
}

// The encoder's output: the capacity check is made once, up front, against
// the largest a row can need (two bytes per pixel plus the end of line).
class TRleOut {
public:
  explicit TRleOut(std::span<uint8_t> Out) : FOut(Out) {}
  void Put(uint8_t Byte) { FOut[FLen++] = Byte; }
  size_t Length() const { return FLen; }

private:
  std::span<uint8_t> FOut;
  size_t FLen = 0;
};

void FlushLiteral8(std::span<const uint8_t> Pending, TRleOut& Out) {
  while (!Pending.empty()) {
    const size_t C = std::min<size_t>(Pending.size(), 255);
    if (C <= 2) {
      // Short literals are cheaper as runs of one.
      for (size_t I = 0; I < C; ++I) {
        Out.Put(1);
        Out.Put(Pending[I]);
      }
    } else {
      // After a zero byte the values 0, 1 and 2 are escape codes, so a literal stretch must hold
      // at least 3 pixels.
      Out.Put(0);
      Out.Put(uint8_t(C));
      for (size_t I = 0; I < C; ++I) Out.Put(Pending[I]);
      if (C % 2) Out.Put(0);
    }
    Pending = Pending.subspan(C);
  }
}

void FlushLiteral4(std::span<const uint8_t> Pending, TRleOut& Out) {
  while (!Pending.empty()) {
    const size_t C = std::min<size_t>(Pending.size(), 255);
    if (C == 1) {
      Out.Put(1);
      Out.Put(uint8_t(Pending[0] << 4));
    } else if (C == 2) {
      // A run's two nibbles alternate, so two different pixels fit one code: 3 and 7 become 02 37.
      Out.Put(2);
      Out.Put(uint8_t(Pending[0] << 4 | (Pending[1] & 0x0F)));
    } else {
      Out.Put(0);
      Out.Put(uint8_t(C));
      for (size_t I = 0; I < C; I += 2) {
        const uint8_t Low = I + 1 < C ? Pending[I + 1] & 0x0F : 0;
        Out.Put(uint8_t(Pending[I] << 4 | Low));
      }
      // The padding goes by bytes, not pixels: 5 pixels fill 3 bytes and need one more.
      if (((C + 1) / 2) % 2) Out.Put(0);
    }
    Pending = Pending.subspan(C);
  }
}

template <bool Four>
size_t EncodeRleRow(std::span<const uint8_t> Index, std::span<uint8_t> Buffer) {
  if (Buffer.size() < RleRowCapacity(Index.size())) return 0;
  TRleOut Out(Buffer);
  auto Flush = [&](size_t From, size_t To) {
    auto Pending = Index.subspan(From, To - From);
    Four ? FlushLiteral4(Pending, Out) : FlushLiteral8(Pending, Out);
  };
  const size_t N = Index.size();
  // Lit to Pos is the stretch read but not yet written. It must be flushed before a run goes out,
  // or the pixels would change order.
  size_t Pos = 0, Lit = 0;
  while (Pos < N) {
    if (Pos - Lit > 255) {
      Flush(Lit, Pos);
      Lit = Pos;
    }
    if (Pos + 1 < N && Index[Pos] == Index[Pos + 1]) {
      Flush(Lit, Pos);
      // The count is one byte, so 300 equal pixels become runs of 255 and 45.
      size_t J = Pos + 2;
      while (J < N && Index[J] == Index[Pos] && J - Pos < 255) ++J;
      Out.Put(uint8_t(J - Pos));
      const uint8_t Value = Index[Pos];
      // Multiplying by 17 copies the low nibble into both halves: 5 becomes 0x55.
      Out.Put(Four ? uint8_t((Value & 0x0F) * 17) : Value);
      Lit = Pos = J;
    } else {
      ++Pos;
    }
  }
  Flush(Lit, N);
  // The end of line; for an empty row it is the whole output, which is why that needs room for 2
  // bytes.
  Out.Put(0);
  Out.Put(0);
  return Out.Length();
}

} // namespace

void DecodeRle8(TRasterBitmap& Bitmap, std::span<const uint8_t> Data, int TopDownOffset,
                const TProgressRec& Progress, std::span<const TBgr> ColorMap) {
  DecodeRle<false>(Bitmap, Data, TopDownOffset, Progress, ColorMap);
}

void DecodeRle4(TRasterBitmap& Bitmap, std::span<const uint8_t> Data, int TopDownOffset,
                const TProgressRec& Progress, std::span<const TBgr> ColorMap) {
  DecodeRle<true>(Bitmap, Data, TopDownOffset, Progress, ColorMap);
}

size_t EncodeRle8Row(std::span<const uint8_t> Indices, std::span<uint8_t> Out) {
  return EncodeRleRow<false>(Indices, Out);
}

size_t EncodeRle4Row(std::span<const uint8_t> Indices, std::span<uint8_t> Out) {
  return EncodeRleRow<true>(Indices, Out);
}

} // namespace vellora
