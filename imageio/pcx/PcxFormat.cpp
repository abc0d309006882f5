/*
 * Translates between PCX header bytes and TPcxHeader, and run-length codes single lines. The two
 * header functions mirror each other's offsets, so a change to one needs the same change in the
 * other. Neither judges the values it moves.
 */
#include "imageio/pcx/PcxFormat.h"

#include "imageio/ByteWriter.h"
#include "imageio/pcx/Pcx.h"

namespace vellora {

namespace {

// Low byte first: 0x80, 0x02 gives 0x0280, or 640.
uint16_t Le16(const uint8_t* P) {
  return uint16_t(P[0] | P[1] << 8);
}

} // namespace

// The caller must supply a full header; no length is checked here.
TPcxHeader DecodePcxHeader(const uint8_t* Bytes) {
  TPcxHeader H;
  H.Manufacturer = Bytes[0];
  H.Version = Bytes[1];
  H.Encoding = Bytes[2];
  H.Bits = Bytes[3];
  H.XMin = Le16(Bytes + 4);
  H.YMin = Le16(Bytes + 6);
  H.XMax = Le16(Bytes + 8);
  H.YMax = Le16(Bytes + 10);
  H.DpiX = Le16(Bytes + 12);
  H.DpiY = Le16(Bytes + 14);
  for (size_t I = 0; I < H.Palette.size(); ++I) {
    const uint8_t* Rgb = Bytes + 16 + 3 * I;
    // The file stores red first, while TBgr is filled blue first.
    H.Palette[I] = {Rgb[2], Rgb[1], Rgb[0]};
  }
  H.Planes = Bytes[65];
  H.BytesPerLine = Le16(Bytes + 66);
  H.PaletteInfo = Le16(Bytes + 68);
  return H;
}

std::array<uint8_t, PcxHeaderSize> EncodePcxHeader(const TPcxHeader& H) {
  // Zeroing first gives the bytes with no field, such as byte 64, a defined value.
  std::array<uint8_t, PcxHeaderSize> Bytes{};
  Bytes[0] = H.Manufacturer;
  Bytes[1] = H.Version;
  Bytes[2] = H.Encoding;
  Bytes[3] = H.Bits;
  PutLe16(&Bytes[4], H.XMin);
  PutLe16(&Bytes[6], H.YMin);
  PutLe16(&Bytes[8], H.XMax);
  PutLe16(&Bytes[10], H.YMax);
  PutLe16(&Bytes[12], H.DpiX);
  PutLe16(&Bytes[14], H.DpiY);
  for (size_t I = 0; I < H.Palette.size(); ++I) {
    uint8_t* Rgb = &Bytes[16 + 3 * I];
    Rgb[0] = H.Palette[I].R;
    Rgb[1] = H.Palette[I].G;
    Rgb[2] = H.Palette[I].B;
  }
  Bytes[65] = H.Planes;
  PutLe16(&Bytes[66], H.BytesPerLine);
  PutLe16(&Bytes[68], H.PaletteInfo);
  return Bytes;
}

// 5, 5, 5, 0xC1 becomes 0xC3, 5, 0xC1, 0xC1.
size_t EncodePcxLine(const uint8_t* First, size_t Count, size_t Stride, uint8_t* Out) {
  uint8_t* Next = Out;
  for (size_t I = 0; I < Count;) {
    const uint8_t Value = First[I * Stride];
    size_t Run = 1;
    while (Run < PcxMaxRun && I + Run < Count && First[(I + Run) * Stride] == Value) ++Run;
    // A lone byte that looks like a count must be coded as a run of one.
    if (Run > 1 || Value >= PcxRunFlag) *Next++ = uint8_t(PcxRunFlag | Run);
    *Next++ = Value;
    I += Run;
  }
  // Zero is below PcxRunFlag, so it needs no count.
  if (Count % 2) *Next++ = 0;
  return size_t(Next - Out);
}

} // namespace vellora
