#include "app/RtfWriter.h"

#include <cstdint>

namespace vellora {

namespace {

// Next code point of UTF-8 Text at Pos; a broken sequence yields U+FFFD for one byte.
char32_t NextCodePoint(const std::string& Text, size_t& Pos) {
  const auto Byte = [&](size_t I) { return uint8_t(Text[I]); };
  const uint8_t Lead = Byte(Pos);
  const int Length = Lead < 0x80       ? 1
                     : Lead >> 5 == 6  ? 2
                     : Lead >> 4 == 14 ? 3
                     : Lead >> 3 == 30 ? 4
                                       : 0;
  if (Length == 1) return Text[Pos++];
  if (Length == 0 || Pos + Length > Text.size()) {
    ++Pos;
    return 0xFFFD;
  }
  char32_t Code = Lead & (0x7F >> Length);
  for (int I = 1; I < Length; ++I) {
    if ((Byte(Pos + I) & 0xC0) != 0x80) {
      ++Pos;
      return 0xFFFD;
    }
    Code = Code << 6 | (Byte(Pos + I) & 0x3F);
  }
  Pos += Length;
  return Code;
}

// RTF's \u takes a signed 16-bit number; characters beyond it go as a surrogate pair.
void AppendUnicode(std::string& Rtf, char32_t Code) {
  const auto Unit = [&](uint32_t U) { Rtf += "\\u" + std::to_string(int16_t(uint16_t(U))) + "?"; };
  if (Code < 0x10000) return Unit(Code);
  Code -= 0x10000;
  Unit(0xD800 + (Code >> 10));
  Unit(0xDC00 + (Code & 0x3FF));
}

} // namespace

std::string RtfDocument(const std::string& Text, const std::string& FontName, int PixelSize) {
  // Half-points at 96 pixels per inch: 13 pixels are 9.75 points, rounded to 19.5 -> 20.
  const int HalfPoints = (PixelSize * 72 * 2 + 48) / 96;
  std::string Rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 " +
                    FontName + ";}}\n\\uc1\\pard\\f0\\fs" + std::to_string(HalfPoints) + " ";
  for (size_t Pos = 0; Pos < Text.size();) {
    const char32_t Code = NextCodePoint(Text, Pos);
    if (Code == '\r' && Pos < Text.size() && Text[Pos] == '\n') continue;
    if (Code == '\r' || Code == '\n')
      Rtf += "\\par\n";
    else if (Code == '\\' || Code == '{' || Code == '}')
      Rtf += {'\\', char(Code)};
    else if (Code == '\t')
      Rtf += "\\tab ";
    else if (Code >= 0x20 && Code < 0x80)
      Rtf += char(Code);
    else if (Code >= 0x80)
      AppendUnicode(Rtf, Code);
  }
  return Rtf + "\\par\n}\n";
}

} // namespace vellora
