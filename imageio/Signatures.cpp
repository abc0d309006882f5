#include "imageio/Signatures.h"

#include "imageio/ByteReader.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace vellora::signature {

namespace {

// Up to Count bytes from the stream's position; the position is put back.
std::vector<uint8_t> Peek(TStream& Stream, size_t Count) {
  int64_t Start = Stream.Position();
  std::vector<uint8_t> Bytes(Count);
  Bytes.resize(Stream.Read(Bytes.data(), Count));
  Stream.Seek(Start);
  return Bytes;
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

bool IsAlnum(uint8_t Byte) {
  return std::isalnum(Byte) != 0;
}

// The next anymap header token: "#" for a comment line, else a run of letters
// and digits (kept to its first characters: no header value needs more).
std::string PnmToken(TBufferedBytes& Bytes) {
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
int PnmNumber(const std::string& Token) {
  if (Token.empty() || Token.size() > 9) return -1;
  int Value = 0;
  for (char C : Token) {
    if (C < '0' || C > '9') return -1;
    Value = Value * 10 + (C - '0');
  }
  return Value;
}

// More than MoreThan bytes from the position, the first of them Prefix.
bool BeginsWith(TStream& Stream, std::string_view Prefix, int64_t MoreThan) {
  if (Stream.Size() - Stream.Position() <= MoreThan) return false;
  auto Head = Peek(Stream, Prefix.size());
  return Head.size() == Prefix.size() && std::equal(Prefix.begin(), Prefix.end(), Head.begin());
}

} // namespace

bool JfifTag(TStream& Stream) {
  return BeginsWith(Stream, {"JFIF\0", 5}, 12);
}

bool Pcx2Tag(TStream& Stream) {
  return BeginsWith(Stream, {"PCX2\0", 5}, 12);
}

bool TiffTag(TStream& Stream) {
  return BeginsWith(Stream, {"TIFF\0", 5}, 12);
}

bool Gif(TStream& Stream) {
  return BeginsWith(Stream, "GIF", 13);
}

bool PcxName(TStream& Stream) {
  return BeginsWith(Stream, {"PCX\0", 4}, 4);
}

bool Bmp(TStream& Stream) {
  return BeginsWith(Stream, "BM", 14);
}

bool PcxBytes(TStream& Stream) {
  if (Stream.Size() - Stream.Position() <= 128) return false;
  auto Head = Peek(Stream, 2);
  return Head.size() == 2 && Head[0] == 10 && Head[1] <= 5;
}

bool TiffByteOrder(TStream& Stream) {
  return BeginsWith(Stream, "II", 8) || BeginsWith(Stream, "MM", 8);
}

bool PngFile(TStream& Stream) {
  return Stream.Size() - Stream.Position() > 8 && Png(Stream);
}

bool Png(TStream& Stream) {
  auto Head = Peek(Stream, 8);
  return Head.size() == 8 && Head[0] == 137 && Head[1] == 'P' && Head[2] == 'N' && Head[3] == 'G';
}

bool IconDirectory(TStream& Stream, uint16_t Type) {
  if (Stream.Size() <= 22) return false;
  int64_t Start = Stream.Position();
  auto Head = Peek(Stream, 6);
  TByteReader Header(Head);
  if (Header.U16LE() != 0 || Header.U16LE() != Type) return false;
  uint16_t Count = Header.U16LE();
  if (Count == 0 || Header.Short()) return false;
  size_t DirectoryBytes = 6 + size_t(Count) * 16;
  if (Stream.Size() - Start < int64_t(DirectoryBytes)) return false;
  auto Entries = Peek(Stream, DirectoryBytes);
  TByteReader Reader(Entries);
  Reader.Skip(6);
  for (int64_t EntryEnd = Start + 6 + 16; Count > 0; --Count, EntryEnd += 16) {
    auto Entry = Reader.Take(16);
    if (Entry.empty()) return false;
    TByteReader Fields(Entry);
    Fields.Skip(3);
    uint8_t Reserved = Fields.U8();
    Fields.Skip(4);
    uint32_t Bytes = Fields.U32LE();
    uint32_t Offset = Fields.U32LE();
    if (Reserved != 0 || Bytes == 0 || int64_t(Offset) < EntryEnd) return false;
  }
  return true;
}

bool Tga(TStream& Stream) {
  auto Head = Peek(Stream, 18);
  if (Head.size() < 18) return false;
  bool PnmLike = Head[0] == 'P' && Head[1] >= '2' && Head[1] <= '6' &&
                 (Head[2] == ' ' || Head[2] == '#' || Head[2] == '\n');
  uint8_t MapType = Head[1], ImageType = Head[2], Depth = Head[16];
  bool TypeOk = (ImageType >= 1 && ImageType <= 3) || (ImageType >= 9 && ImageType <= 11);
  bool DepthOk =
      Depth == 1 || Depth == 4 || Depth == 8 || Depth == 16 || Depth == 24 || Depth == 32;
  // The header carries no signature, so an empty image is taken as a sign of another format.
  bool SizeOk = (Head[12] | Head[13]) != 0 && (Head[14] | Head[15]) != 0;
  return !PnmLike && MapType <= 1 && TypeOk && DepthOk && SizeOk;
}

bool Pnm(TStream& Stream) {
  constexpr int MaxTokens = 501;
  // A header is a few dozen bytes; 4 KiB leaves room for comment lines, and
  // a stream of endless blanks or an endless comment still ends the test.
  constexpr size_t MaxHeaderBytes = 4096;
  TBufferedBytes Bytes(Stream, MaxHeaderBytes);
  std::string Magic;
  int Values[3] = {-1, -1, -1};
  int Wanted = 0, Got = 0;
  for (int Read = 0; Read < MaxTokens; ++Read) {
    std::string Token = PnmToken(Bytes);
    if (Token == "#") continue;
    if (Magic.empty()) {
      if (Token.size() != 2 || Token[0] != 'P' || Token[1] < '1' || Token[1] > '6') return false;
      Magic = Token;
      Wanted = Magic == "P1" || Magic == "P4" ? 2 : 3;
      continue;
    }
    Values[Got++] = PnmNumber(Token);
    if (Got == Wanted) break;
  }
  return Values[0] > 0 && Values[1] > 0;
}

int JpegStart(TStream& Stream) {
  constexpr int Positions = 100;
  auto Head = Peek(Stream, Positions + 2);
  for (size_t At = 0; At + 2 < Head.size() && At < Positions; ++At)
    if (Head[At] == 0xFF && Head[At + 1] == 0xD8 && Head[At + 2] == 0xFF) return int(At);
  return -1;
}

bool Jp2(TStream& Stream) {
  auto Head = Peek(Stream, 12);
  TByteReader Reader(Head);
  bool Ok =
      Reader.U32(false) == 12 && Reader.U32(false) == 0x6A502020 && Reader.U32(false) == 0x0D0A870A;
  return Ok && !Reader.Short();
}

bool J2k(TStream& Stream) {
  auto Head = Peek(Stream, 4);
  TByteReader Reader(Head);
  bool Ok = Reader.U16(false) == 0xFF4F && Reader.U16(false) == 0xFF51;
  return Ok && !Reader.Short();
}

} // namespace vellora::signature
