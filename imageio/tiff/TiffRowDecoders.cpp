// One row decoder per compression, and what every decoded row goes
// through before its conversion: the predictor and the spreading of samples.

#include "imageio/ByteReader.h"
#include "imageio/fax/Fax.h"
#include "imageio/packbits/PackBits.h"
#include "imageio/tiff/TiffPageInternal.h"

#include <algorithm>
#include <cstring>

namespace vellora::tiffpage {

namespace {

// MSB-first samples of Bits bits (1 to 15) each, one per byte: the value
// itself up to 8 bits, its 8 most significant bits above. Reads no byte past
// the last sample.
void SpreadSamples(const uint8_t* Packed, int64_t Count, int Bits, uint8_t* Out) {
  const uint32_t Mask = (1u << Bits) - 1;
  const int Drop = std::max(Bits - 8, 0);
  int64_t BitPos = 0;
  for (int64_t I = 0; I < Count; ++I, BitPos += Bits) {
    const uint8_t* Byte = Packed + (BitPos >> 3);
    const int Shift = int(BitPos & 7), End = Shift + Bits;
    uint32_t Word = uint32_t(Byte[0]) << 16;
    if (End > 8) Word |= uint32_t(Byte[1]) << 8;
    if (End > 16) Word |= Byte[2];
    Out[I] = uint8_t((Word >> (24 - End) & Mask) >> Drop);
  }
}

} // namespace

// Rows are counted from 1, as a user counts them; Plane is -1 on chunky pages.
void TPageDecoder::RowFailed(int Row, int Plane, const TRowSource& Source) {
  const std::string Where = (Plane >= 0 ? "plane " + Number(Plane + 1) + " of " : std::string()) +
                            BlockName(FBlock) + " at row " + Number(int64_t(Row) + 1);
  switch (V.Compression) {
  case tcLzw:
    FProgress.Fail("LZW data is damaged in " + Where);
    return;
  case tcPackBits:
    FProgress.Fail("PackBits data end early in " + Where);
    return;
  case tcNone:
    FProgress.Fail("the data end early in " + Where);
    return;
  case tcAdobeDeflate:
  case tcDeflate:
    FProgress.Fail((Source.Inflater->State() == TRowInflater::isDamaged
                        ? "Deflate data is damaged in "
                        : "Deflate data end early in ") +
                   Where);
    return;
  default:
    FProgress.Fail("CCITT data end early in " + Where);
  }
}

// The next row of the block, Length bytes; nullptr when the block's data end
// before it or the decoder fails. Lengths of coded rows fit an int (Undecodable).
const uint8_t* TPageDecoder::Decompress(TRowSource& Source, int Width, int64_t Length,
                                        uint8_t* Row) {
  const auto& Data = Source.Data;
  switch (V.Compression) {
  case tcNone: {
    if (uint64_t(Length) > Data.size() - Source.BytePos) return nullptr;
    const uint8_t* Start = Data.data() + Source.BytePos;
    Source.BytePos += size_t(Length);
    if (V.BitsPerSample >= 8) return Start;
    std::memcpy(Row, Start, size_t(Length));
    return Row;
  }
  case tcCcittRle: {
    if (Source.BytePos >= Data.size()) return nullptr;
    const int Used = FaxDecodeRowMH(Row, Data.subspan(Source.BytePos), Width, V.FillOrder);
    Source.BytePos = Used > 0 ? std::min(Data.size(), Source.BytePos + Used) : Data.size();
    return Row;
  }
  case tcCcittFax3:
  case tcCcittFax4: {
    if (!Source.BitsLeft()) return nullptr;
    const int64_t Before = Source.BitPos;
    if (V.Compression == tcCcittFax3 && !(V.T4Options & T4Option2D))
      Source.BitPos = FaxDecodeRow1D(Row, Data, Width, V.FillOrder, Source.BitPos);
    else
      Source.BitPos = FaxDecodeRow2D(Row, Data, V.T4Options & T4OptionFillBits, V.FillOrder,
                                     Source.BitPos, Source.RefLine.data(), Width);
    // A decoder that does not move on has met the end of its data.
    if (Source.BitPos <= Before) Source.BitPos = int64_t(Data.size()) * 8;
    return Row;
  }
  case tcLzw: {
    const uint8_t* Decoded = Source.Lzw(Data.data(), Data.size(), int(Length), Source.LzwState);
    if (!Decoded) return nullptr;
    std::memcpy(Row, Decoded, size_t(Length));
    return Row;
  }
  case tcAdobeDeflate:
  case tcDeflate:
    return Source.Inflater->NextRow(Row, size_t(Length)) ? Row : nullptr;
  case tcPackBits: {
    TByteReader Reader(Data);
    Reader.Seek(Source.BytePos);
    const int Produced = DecodePackBits(Reader, Row, int(Length));
    Source.BytePos = Reader.Position();
    return Produced == Length ? Row : nullptr;
  }
  default:
    return nullptr;
  }
}

// Predictor, then samples of other depths than 8 and 16 spread to one byte
// each; colour samples below 8 bits are scaled to 0..255 there. LZW and
// Deflate rows are always in Buffer, the only rows the predictor applies to.
const uint8_t* TPageDecoder::PostProcess(const uint8_t* Row, uint8_t* Buffer, int Width,
                                         int Samples) {
  if (V.Predictor == 2 && (V.Compression == tcLzw || IsDeflate(V.Compression)))
    UndoPredictor(Buffer, Width, Samples);
  const int B = V.BitsPerSample;
  if (!IsSpreadDepth(B) || FConversion == TConversion::Bilevel) return Row;
  const int64_t Count = int64_t(Samples) * Width;
  SpreadSamples(Row, Count, B, FSpread.data());
  if (B < 8 && (FConversion == TConversion::Rgb8 || FConversion == TConversion::Cmyk))
    for (int64_t I = 0; I < Count; ++I) FSpread[size_t(I)] = FSampleLevel[FSpread[size_t(I)]];
  return FSpread.data();
}

// Horizontal differencing: each sample was stored as its difference to the
// same sample of the pixel to its left.
void TPageDecoder::UndoPredictor(uint8_t* Row, int Width, int Samples) const {
  const int64_t Count = int64_t(Samples) * Width;
  if (V.BitsPerSample == 8) {
    for (int64_t I = Samples; I < Count; ++I) Row[I] = uint8_t(Row[I] + Row[I - Samples]);
  } else if (V.BitsPerSample == 16) {
    const int Hi = V.LittleEndian ? 1 : 0, Lo = 1 - Hi;
    for (int64_t I = Samples; I < Count; ++I) {
      uint8_t* S = Row + 2 * I;
      const uint8_t* Left = Row + 2 * (I - Samples);
      const int Value = (S[Hi] << 8 | S[Lo]) + (Left[Hi] << 8 | Left[Lo]);
      S[Hi] = uint8_t(Value >> 8);
      S[Lo] = uint8_t(Value);
    }
  }
}

} // namespace vellora::tiffpage
