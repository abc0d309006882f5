#include "imageio/pnm/Pnm.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace vellora {

namespace {

constexpr int MaxSampleValue = 65535;

// The parameter is unsigned because std::isalnum is undefined for negative values, which a plain
// char above 127 could be.
bool IsAlnum(uint8_t Byte) {
  return std::isalnum(Byte) != 0;
}

// Reads at most Limit bytes of the stream through a small buffer; restores
// the position when done.
class TBufferedBytes {
public:
  TBufferedBytes(TStream& Stream, size_t Limit)
      : FStream(Stream), FStart(Stream.Position()), FLeft(Limit) {}
  ~TBufferedBytes() { FStream.Seek(FStart); }
  TBufferedBytes(const TBufferedBytes&) = delete;
  TBufferedBytes& operator=(const TBufferedBytes&) = delete;

  bool Next(uint8_t& Byte) {
    if (FPos == FLen) {
      FLen = FStream.Read(FBuffer, std::min(sizeof(FBuffer), FLeft));
      FLeft -= FLen;
      FPos = 0;
      if (FLen == 0) return false;
    }
    Byte = FBuffer[FPos++];
    return true;
  }

private:
  TStream& FStream;
  int64_t FStart;
  size_t FLeft;
  uint8_t FBuffer[4096];
  size_t FLen = 0, FPos = 0;
};

// The next anymap header token: "#" for a comment line, else a run of letters
// and digits (kept to its first characters: no header value needs more).
std::string SniffedToken(TBufferedBytes& Bytes) {
  constexpr size_t MaxKept = 16;
  uint8_t Byte = 0;
  do {
    if (!Bytes.Next(Byte)) return {};
  } while (!IsAlnum(Byte) && Byte != '#');
  if (Byte == '#') {
    while (Bytes.Next(Byte) && Byte != '\r' && Byte != '\n') {
    }
    return "#";
  }
  std::string Token(1, char(Byte));
  while (Bytes.Next(Byte) && IsAlnum(Byte))
    if (Token.size() < MaxKept) Token += char(Byte);
  return Token;
}

// A decimal number, or -1 for anything else (including values beyond 9 digits).
int SniffedNumber(const std::string& Token) {
  if (Token.empty() || Token.size() > 9) return -1;
  int Value = 0;
  for (char C : Token) {
    if (C < '0' || C > '9') return -1;
    Value = Value * 10 + (C - '0');
  }
  return Value;
}

// A decimal number, or -1 for anything else (including values beyond 9 digits).
int64_t Number(const std::string& Token) {
  // Nine digits keep sizes below 10^9, which LeastBytes relies on. The length counts leading zeros
  // too.
  if (Token.empty() || Token.size() > 9) return -1;
  int64_t Value = 0;
  for (char C : Token) {
    if (C < '0' || C > '9') return -1;
    Value = Value * 10 + (C - '0');
  }
  return Value;
}

std::string Trimmed(const std::string& Text) {
  const auto First = Text.find_first_not_of(" \t\f\v");
  if (First == std::string::npos) return {};
  return Text.substr(First, Text.find_last_not_of(" \t\f\v") - First + 1);
}

// The -1 defaults mean absent or unreadable; MaxValue keeps it for P1 and P4, whose headers have
// no such field.
struct THeader {
  std::string Magic;
  int64_t Width = -1, Height = -1, MaxValue = -1;
};

// The next token that is not a comment; comments go to Comments.
std::string NextValue(TByteReader& Reader, TStringList& Comments) {
  for (;;) {
    std::string Token = ReadPnmToken(Reader);
    if (Token.empty() || Token[0] != '#') return Token;
    Comments.push_back(Token.substr(1));
  }
}

bool Bilevel(const std::string& Magic) {
  return Magic == "P1" || Magic == "P4";
}

THeader ReadHeader(TByteReader& Reader, TStringList& Comments) {
  THeader H;
  H.Magic = NextValue(Reader, Comments);
  H.Width = Number(NextValue(Reader, Comments));
  H.Height = Number(NextValue(Reader, Comments));
  if (!Bilevel(H.Magic)) H.MaxValue = Number(NextValue(Reader, Comments));
  return H;
}

// Bytes per sample of the binary forms: two (big-endian) above 255.
size_t SampleBytes(const THeader& H) {
  return H.MaxValue > 255 ? 2 : 1;
}

// The least the data must hold for the header's pixels: a byte per pixel of
// the plain forms, the rows of the binary ones. Sizes are at most 9 digits,
// so the products fit 64 bits.
uint64_t LeastBytes(const THeader& H) {
  // Sizes must have been checked as positive, since a -1 would turn into a huge unsigned value. A
  // P4 image of 10 x 3 needs 2 bytes per row, 6 in all; the same size as P6 with maximum 1023
  // needs 3 * 30 * 2 = 180.
  const uint64_t Pixels = uint64_t(H.Width) * uint64_t(H.Height);
  if (H.Magic == "P1" || H.Magic == "P2") return Pixels;
  if (H.Magic == "P3") return 3 * Pixels;
  if (H.Magic == "P4") return (uint64_t(H.Width) + 7) / 8 * uint64_t(H.Height);
  if (H.Magic == "P5") return Pixels * SampleBytes(H);
  return 3 * Pixels * SampleBytes(H);
}

// Returns an empty string for a usable header. The order matters: the magic is settled before the
// maximum is judged, and the size is known to be positive before LeastBytes multiplies it.
std::string HeaderFault(const THeader& H, size_t Left) {
  const bool Known =
      H.Magic.size() == 2 && H.Magic[0] == 'P' && H.Magic[1] >= '1' && H.Magic[1] <= '6';
  if (!Known) return "the magic \"" + H.Magic.substr(0, 16) + "\" is none of P1 to P6";
  if (H.Width < 1 || H.Height < 1) return "the size is not a positive width and height";
  if (!Bilevel(H.Magic) && (H.MaxValue < 1 || H.MaxValue > MaxSampleValue))
    return "the maximum sample value is not between 1 and 65535";
  // The width limit keeps the int arithmetic on 3 * X in the row code from overflowing.
  if (H.Width > INT_MAX / 4 || LeastBytes(H) > Left)
    return std::to_string(H.Width) + " x " + std::to_string(H.Height) + " pixels need " +
           std::to_string(LeastBytes(H)) + " bytes, " + std::to_string(Left) + " follow the header";
  return {};
}

uint8_t Scaled(int64_t Value, int64_t MaxValue) {
  // Rounds down and clips samples above the maximum: 512 of 1023 gives 127. MaxValue must be at
  // least 1, which HeaderFault ensures.
  return Value >= MaxValue ? 255 : uint8_t(Value * 255 / MaxValue);
}

void PutGrey(uint8_t* Out, int X, uint8_t Grey) {
  std::memset(Out + 3 * X, Grey, 3);
}

void SetBit(uint8_t* Row, int X, bool White) {
  // The leftmost pixel is the highest bit: X = 10 is bit 0x20 of byte 1.
  const uint8_t Bit = uint8_t(0x80 >> (X & 7));
  Row[X >> 3] = White ? Row[X >> 3] | Bit : Row[X >> 3] & ~Bit;
}

// Rows of the header's form; each call fills one raster row.
class TRowReader {
public:
  TRowReader(TByteReader& Reader, const THeader& H, TStringList& Comments)
      : FReader(Reader), FH(H), FWidth(int(H.Width)), FComments(Comments) {}

  // False when the data end before the row does.
  bool Read(uint8_t* Out) {
    // HeaderFault has already limited the second character to 1 to 6, so the default case means P5
    // or P6.
    switch (FH.Magic[1]) {
    case '1':
      return PlainBits(Out);
    case '2':
      return PlainSamples(Out, 1);
    case '3':
      return PlainSamples(Out, 3);
    case '4':
      return PackedBits(Out);
    default:
      return BinarySamples(Out, FH.Magic == "P6" ? 3 : 1);
    }
  }

private:
  bool PlainBits(uint8_t* Out) {
    for (int X = 0; X < FWidth;) {
      if (FReader.Remaining() == 0) return false;
      const uint8_t C = FReader.U8();
      // Digits may stand together or apart, as other bytes are passed over without advancing X. In
      // the file 0 is white, in the raster a set bit is.
      if (C == '0' || C == '1') SetBit(Out, X++, C == '0');
    }
    return true;
  }

  uint8_t PlainSample() {
    // A token that is not a number, or none at all, counts as 0 and so gives black.
    return Scaled(std::max<int64_t>(Number(NextValue(FReader, FComments)), 0), FH.MaxValue);
  }

  bool PlainSamples(uint8_t* Out, int Samples) {
    for (int X = 0; X < FWidth; ++X) {
      if (FReader.Remaining() == 0) return false;
      if (Samples == 1) {
        PutGrey(Out, X, PlainSample());
        continue;
      }
      // Separate declarators are evaluated left to right, which keeps the file's order of red,
      // green, blue; arguments of one call would not guarantee that.
      const uint8_t R = PlainSample(), G = PlainSample(), B = PlainSample();
      Out[3 * X] = B;
      Out[3 * X + 1] = G;
      Out[3 * X + 2] = R;
    }
    return true;
  }

  bool PackedBits(uint8_t* Out) {
    const size_t Bytes = (size_t(FWidth) + 7) / 8;
    if (!FReader.Read(Out, Bytes)) return false;
    // The file marks black with 1 and the raster marks white with 1, so every bit is flipped,
    // padding included.
    for (size_t I = 0; I < Bytes; ++I) Out[I] = uint8_t(~Out[I]);
    return true;
  }

  bool BinarySamples(uint8_t* Out, int Samples) {
    const size_t Wide = SampleBytes(FH), Count = size_t(FWidth) * size_t(Samples);
    const auto In = FReader.Take(Count * Wide);
    // Width is at least 1, so an empty span cannot be a valid empty row.
    if (In.empty()) return false;
    for (int X = 0; X < FWidth; ++X)
      for (int S = 0; S < Samples; ++S) {
        const size_t At = (size_t(X) * size_t(Samples) + size_t(S)) * Wide;
        // Two-byte samples have the high byte first: 0x01 0x02 is 258.
        const int64_t V = Wide == 2 ? In[At] << 8 | In[At + 1] : In[At];
        // Red first in the file, blue first in the raster.
        Out[3 * X + (Samples == 3 ? 2 - S : 0)] = Scaled(V, FH.MaxValue);
        if (Samples == 1) PutGrey(Out, X, Out[3 * X]);
      }
    return true;
  }

  TByteReader& FReader;
  // A reference to ReadPnm's header, which has to outlive the row reader.
  const THeader& FH;
  int FWidth;
  TStringList& FComments;
};

void SetParams(const THeader& H, TIOParams& Params) {
  Params.FreeColorMap();
  Params.Width = int32_t(H.Width);
  Params.Height = int32_t(H.Height);
  Params.SetDpiX(DefaultDpiX());
  Params.SetDpiY(DefaultDpiY());
  // Describes the raster rather than the file: samples of up to 16 bits are scaled to 8 on
  // reading.
  Params.BitsPerSample = Bilevel(H.Magic) ? 1 : 8;
  Params.SamplesPerPixel = H.Magic == "P3" || H.Magic == "P6" ? 3 : 1;
}

} // namespace

// "P1" .. "P6" followed by a positive width and height.
bool IsPnmStream(TStream& Stream) {
  constexpr int MaxTokens = 501;
  // A header is a few dozen bytes; 4 KiB leaves room for comment lines, and
  // a stream of endless blanks or an endless comment still ends the test.
  constexpr size_t MaxHeaderBytes = 4096;
  TBufferedBytes Bytes(Stream, MaxHeaderBytes);
  std::string Magic;
  int Values[3] = {-1, -1, -1};
  int Wanted = 0, Got = 0;
  for (int Read = 0; Read < MaxTokens; ++Read) {
    std::string Token = SniffedToken(Bytes);
    if (Token == "#") continue;
    if (Magic.empty()) {
      if (Token.size() != 2 || Token[0] != 'P' || Token[1] < '1' || Token[1] > '6') return false;
      Magic = Token;
      Wanted = Magic == "P1" || Magic == "P4" ? 2 : 3;
      continue;
    }
    Values[Got++] = SniffedNumber(Token);
    if (Got == Wanted) break;
  }
  return Values[0] > 0 && Values[1] > 0;
}

std::string ReadPnmToken(TByteReader& Reader) {
  uint8_t Byte = 0;
  do {
    if (Reader.Remaining() == 0) return {};
    Byte = Reader.U8();
  } while (!IsAlnum(Byte) && Byte != '#');
  std::string Token(1, char(Byte));
  if (Byte == '#') {
    std::string Comment;
    // Consumes the line end as well. After a carriage return, a following line feed is left for
    // the next call, which skips it.
    while (Reader.Remaining() && (Byte = Reader.U8()) != '\r' && Byte != '\n')
      Comment += char(Byte);
    return Token + Trimmed(Comment);
  }
  while (Reader.Remaining() && IsAlnum(Byte = Reader.U8())) Token += char(Byte);
  // The byte that ends the token is consumed with it. The binary forms depend on this: after the
  // maximum value, one white-space byte is gone and the next byte is the first sample.
  return Token;
}

void ReadPnm(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
             TProgressRec& Progress, bool ParamsOnly) {
  std::vector<uint8_t> Copy;
  TByteReader Reader(ImageBytes(Stream, Budget, Copy));
  Params.ExtraStrings.clear();
  const THeader H = ReadHeader(Reader, Params.ExtraStrings);
  if (const std::string Fault = HeaderFault(H, Reader.Remaining()); !Fault.empty())
    return Progress.Fail("PNM: " + Fault);
  SetParams(H, Params);
  if (ParamsOnly) return;
  Bitmap.Allocate(Params.Width, Params.Height, Bilevel(H.Magic) ? pf1bw : pf24bgr);
  Progress.PerUnit = 100.0 / H.Height;
  TRowReader Rows(Reader, H, Params.ExtraStrings);
  // The plain forms may end at any pixel: what they do not reach is white.
  const size_t RowLen = size_t(Bitmap.RowLen());
  bool Ended = false;
  for (int Y = 0; Y < Params.Height; ++Y) {
    uint8_t* Row = Bitmap.Scanline(Y);
    std::memset(Row, 0xFF, RowLen);
    if (!Ended) Ended = !Rows.Read(Row);
    if (!Progress.Report(Y + 1)) return;
  }
}

} // namespace vellora
