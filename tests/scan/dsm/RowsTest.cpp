/*
 * Checks the two steps a scanned line goes through: CheckFrame accepts or refuses the device's
 * parameters, and ConvertLine turns a raw line into an output row laid out by RowFormatOf. Both
 * tests run over tables, and the case name is printed on a mismatch. The conversion cases pass
 * through CheckFrame first, so they need parameters it accepts.
 */
#include "scan/dsm/Rows.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellora::dsm {
namespace {

SANE_Parameters Parameters(SANE_Frame Format, int Depth, int Width, int BytesPerLine, int Lines) {
  SANE_Parameters P{};
  P.format = Format;
  P.last_frame = SANE_TRUE;
  P.depth = Depth;
  P.pixels_per_line = Width;
  P.bytes_per_line = BytesPerLine;
  P.lines = Lines;
  return P;
}

struct TFrameCase {
  const char* Name;
  SANE_Parameters Parameters;
  bool Accepted;
};

// Refused cases mostly break one rule and keep the others. Depth 64 comes with the full 80 bytes
// for 10 pixels, so the depth itself is refused, while 29 bytes fall one short of 10 pixels in
// three colours. A width of 100000 passes and 100001 does not; -1 lines means unknown, but -2 is
// an error.
TEST(CheckFrame, RefusesWhatNoRowCanHold) {
  const TFrameCase Cases[] = {
      {"one-bit grey", Parameters(SANE_FRAME_GRAY, 1, 10, 2, 5), true},
      {"16-bit colour", Parameters(SANE_FRAME_RGB, 16, 10, 60, 5), true},
      {"unknown length", Parameters(SANE_FRAME_GRAY, 8, 10, 10, -1), true},
      {"padded lines", Parameters(SANE_FRAME_GRAY, 8, 10, 138, 5), true},
      {"one colour per frame", Parameters(SANE_FRAME_RED, 8, 10, 10, 5), false},
      {"one-bit colour", Parameters(SANE_FRAME_RGB, 1, 10, 4, 5), false},
      {"depth 64", Parameters(SANE_FRAME_GRAY, 64, 10, 80, 5), false},
      {"depth 0", Parameters(SANE_FRAME_GRAY, 0, 10, 10, 5), false},
      {"no width", Parameters(SANE_FRAME_GRAY, 8, 0, 0, 5), false},
      {"width beyond any scanner", Parameters(SANE_FRAME_GRAY, 8, 100001, 100001, 5), false},
      {"line shorter than its pixels", Parameters(SANE_FRAME_RGB, 8, 10, 29, 5), false},
      {"line of 2 GB", Parameters(SANE_FRAME_GRAY, 8, 10, 0x7FFFFFFF, 5), false},
      {"no lines", Parameters(SANE_FRAME_GRAY, 8, 10, 10, 0), false},
      {"negative lines", Parameters(SANE_FRAME_GRAY, 8, 10, 10, -2), false},
      {"100000 x 100000", Parameters(SANE_FRAME_GRAY, 8, 100000, 100000, 100000), true},
      {"lines beyond any page", Parameters(SANE_FRAME_GRAY, 8, 10, 10, 1000001), false},
  };
  for (const TFrameCase& Case : Cases)
    EXPECT_EQ(CheckFrame(Case.Parameters).has_value(), Case.Accepted) << Case.Name;
}

struct TLineCase {
  const char* Name;
  SANE_Parameters Parameters;
  TW_UINT16 Flavor;
  std::vector<uint8_t> In;
  std::vector<uint8_t> Out;
};

TEST(ConvertLine, PadsCutsAndFlavours) {
  // Copied in the machine's own byte order, so the high bytes 0xAB and 0x01 are expected on either
  // endianness.
  uint16_t High = 0xAB12, Low = 0x0155;
  std::vector<uint8_t> Sixteen(4);
  std::memcpy(Sixteen.data(), &High, 2);
  std::memcpy(Sixteen.data() + 2, &Low, 2);
  // Rows are padded with zeros to a multiple of four bytes: 6 colour bytes become 8. Ten one-bit
  // pixels use two bits of the second byte, so 0xFF becomes 0xC0 in vanilla. Grey goes the other
  // way round: vanilla inverts it, 128 to 127, yet its padding stays 0.
  const TLineCase Cases[] = {
      // SANE's one-bit 1 is black; chocolate wants black 0. Bits past the
      // last pixel stay zero either way.
      {"one bit vanilla",
       Parameters(SANE_FRAME_GRAY, 1, 10, 2, 1),
       TWPF_VANILLA,
       {0xF0, 0xFF},
       {0xF0, 0xC0, 0, 0}},
      {"one bit chocolate",
       Parameters(SANE_FRAME_GRAY, 1, 10, 2, 1),
       TWPF_CHOCOLATE,
       {0xF0, 0xFF},
       {0x0F, 0x00, 0, 0}},
      {"grey chocolate",
       Parameters(SANE_FRAME_GRAY, 8, 3, 3, 1),
       TWPF_CHOCOLATE,
       {0, 128, 255},
       {0, 128, 255, 0}},
      {"grey vanilla",
       Parameters(SANE_FRAME_GRAY, 8, 3, 3, 1),
       TWPF_VANILLA,
       {0, 128, 255},
       {255, 127, 0, 0}},
      {"grey padded by the device",
       Parameters(SANE_FRAME_GRAY, 8, 2, 5, 1),
       TWPF_CHOCOLATE,
       {7, 8, 9, 9, 9},
       {7, 8, 0, 0}},
      {"16-bit grey keeps the high byte",
       Parameters(SANE_FRAME_GRAY, 16, 2, 4, 1),
       TWPF_CHOCOLATE,
       Sixteen,
       {0xAB, 0x01, 0, 0}},
      {"colour stays red, green, blue",
       Parameters(SANE_FRAME_RGB, 8, 2, 6, 1),
       TWPF_CHOCOLATE,
       {1, 2, 3, 4, 5, 6},
       {1, 2, 3, 4, 5, 6, 0, 0}},
  };
  for (const TLineCase& Case : Cases) {
    TSaneFrame Frame = *CheckFrame(Case.Parameters);
    TRowFormat Format = RowFormatOf(Frame, Case.Flavor);
    // Stops the test on a wrong stride, before a row of the wrong size is converted.
    ASSERT_EQ(Format.Stride, Case.Out.size()) << Case.Name;
    // The 0xEE filler exposes a byte that ConvertLine leaves unwritten, padding included.
    std::vector<uint8_t> Out(Format.Stride, 0xEE);
    ConvertLine(Frame, Format, Case.In.data(), Out.data());
    EXPECT_EQ(Out, Case.Out) << Case.Name;
  }
}

} // namespace
} // namespace vellora::dsm
