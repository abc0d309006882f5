#pragma once
// Layout facts shared by the TGA reader and writer.

#include <cstddef>
#include <cstdint>

namespace vellora {

inline constexpr size_t TgaHeaderSize = 18;
inline constexpr size_t TgaFooterSize = 26;
inline constexpr size_t TgaExtensionSize = 495;
inline constexpr char TgaSignature[] = "TRUEVISION-XFILE."; // then a zero byte
inline constexpr size_t TgaSignatureSize = sizeof TgaSignature - 1;

// Offsets inside the extension area.
inline constexpr size_t TgaExtAuthor = 2;
inline constexpr size_t TgaExtDate = 367;
inline constexpr size_t TgaExtJobName = 379;
inline constexpr size_t TgaExtKeyColour = 470;
inline constexpr size_t TgaExtAspect = 474;
inline constexpr size_t TgaExtGamma = 478;
inline constexpr size_t TgaExtTextSize = 41; // 40 characters and a zero

// Descriptor bits.
inline constexpr uint8_t TgaAlpha8 = 0x08; // eight alpha bits
inline constexpr uint8_t TgaRightToLeft = 0x10;
inline constexpr uint8_t TgaTopDown = 0x20;

enum TTgaImageType : uint8_t {
  ttColourMapped = 1,
  ttTrueColour = 2,
  ttGrey = 3,
  ttRunLength = 8, // added to one of the above
};

struct TTgaDateTime {
  int Month = 0, Day = 0, Year = 0, Hour = 0, Minute = 0, Second = 0;
};

// Date stamps count days since 30 December 1899 with the time of day as the
// fraction. False when the fields are not a real date and time.
bool TgaEncodeDate(const TTgaDateTime& Fields, double& Stamp);
// False (Fields untouched) for a stamp outside years 1 to 9999.
bool TgaDecodeDate(double Stamp, TTgaDateTime& Fields);

} // namespace vellora
