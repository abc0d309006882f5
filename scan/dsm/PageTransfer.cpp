/*
 * Hands one scanned page to the application, either in strips of whole rows or as a single DIB in
 * memory. Begin copies the page's frame and settings and resets the progress, and the transfers
 * then pull lines from the page through NextRow, which converts each one into its output row. A
 * failure is remembered until the next Begin, so later calls report it instead of reading on.
 */
#include "scan/dsm/PageTransfer.h"

#include "scan/dsm/Containers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vellora::dsm {

namespace {

// A native transfer larger than this is refused rather than allocated.
constexpr uint64_t MaxNativeBytes = uint64_t(1) << 30;
constexpr uint32_t PreferredMemoryBytes = 64 << 10;
constexpr uint32_t MaxMemoryBytes = 1 << 20;

#pragma pack(push, 2)
struct TDibHeader {
  uint32_t Size;
  int32_t Width;
  int32_t Height;
  uint16_t Planes;
  uint16_t BitCount;
  uint32_t Compression;
  uint32_t SizeImage;
  int32_t XPelsPerMeter;
  int32_t YPelsPerMeter;
  uint32_t ClrUsed;
  uint32_t ClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(TDibHeader) == 40);

// Why a page could not be offered.
TW_UINT16 ConditionOf(const TSanePage& Page) {
  // Tested ahead of the SANE status, so a page that is stalled or still reading reports the device
  // as offline whatever its status says.
  if (Page.State() == TPageState::Reading || Page.Stalled()) return TWCC_CHECKDEVICEONLINE;
  switch (Page.Status()) {
  case SANE_STATUS_JAMMED:
    return TWCC_PAPERJAM;
  case SANE_STATUS_NO_MEM:
    return TWCC_LOWMEMORY;
  default:
    return TWCC_OPERATIONERROR;
  }
}

int32_t PelsPerMetre(double Dpi) {
  // 300 dpi gives 11811 pixels per metre.
  return int32_t(std::lround(Dpi * 100 / 2.54));
}

} // namespace

// The page itself is not kept, so the caller passes the same one to each transfer that follows.
void TPageTransfer::Begin(const TSanePage& Page, TW_UINT16 Flavor, double XDpi, double YDpi) {
  FFrame = Page.Frame();
  FFormat = RowFormatOf(FFrame, Flavor);
  FFlavor = Flavor;
  FXDpi = XDpi;
  FYDpi = YDpi;
  FRowsDone = 0;
  FStarted = false;
  FFailed = Page.State() != TPageState::Ready;
  FFailure = FFailed ? ConditionOf(Page) : TWCC_SUCCESS;
}

TW_UINT16 TPageTransfer::Fail(TW_UINT16 Reason, TW_UINT16& Condition) {
  Condition = Reason;
  return TWRC_FAILURE;
}

TW_UINT16 TPageTransfer::ImageInfo(TW_IMAGEINFO& Info, double UnitsPerInch,
                                   TW_UINT16& Condition) const {
  if (FFailed) {
    Condition = FFailure;
    return TWRC_FAILURE;
  }
  Info = {};
  Info.XResolution = AsFix32(FXDpi * UnitsPerInch);
  Info.YResolution = AsFix32(FYDpi * UnitsPerInch);
  Info.ImageWidth = FFrame.Width;
  Info.ImageLength = FFrame.Lines;
  Info.SamplesPerPixel = TW_INT16(FFormat.SamplesPerPixel);
  for (int I = 0; I < FFormat.SamplesPerPixel; ++I)
    Info.BitsPerSample[I] = TW_INT16(FFormat.BitsPerPixel / FFormat.SamplesPerPixel);
  Info.BitsPerPixel = TW_INT16(FFormat.BitsPerPixel);
  Info.Planar = TW_FALSE;
  Info.PixelType = TW_INT16(FFormat.PixelType);
  Info.Compression = TWCP_NONE;
  return TWRC_SUCCESS;
}

void TPageTransfer::SetupMemory(TW_SETUPMEMXFER& Setup, bool PageKnown) const {
  // Whole rows only; before a page is known any buffer will do.
  uint32_t Stride = PageKnown && FFormat.Stride > 0 ? uint32_t(FFormat.Stride) : 4;
  // With a stride of 2552 this gives 25 rows, so Preferred is 63800 bytes and MaxBufSize is 410
  // rows, or 1046320 bytes. A stride above PreferredMemoryBytes still gets one row, and one above
  // MaxMemoryBytes makes the division below give 0, where std::max falls back to Preferred.
  uint32_t Rows = std::max<uint32_t>(1, PreferredMemoryBytes / Stride);
  Setup.MinBufSize = Stride;
  Setup.Preferred = Rows * Stride;
  Setup.MaxBufSize = std::max(Setup.Preferred, MaxMemoryBytes / Stride * Stride);
}

// A line the device did not deliver fails the page for good.
bool TPageTransfer::NextRow(TSanePage& Page, uint8_t* Out) {
  if (FFailed || Page.NextLine(FLine) != TLineResult::Line) {
    FFailed = true;
    FFailure = TWCC_OPERATIONERROR;
    return false;
  }
  ConvertLine(FFrame, FFormat, FLine.data(), Out);
  return true;
}

TW_UINT16 TPageTransfer::MemoryTransfer(TSanePage& Page, TW_IMAGEMEMXFER& Transfer,
                                        TW_UINT16& Condition) {
  if (FFailed) return Fail(FFailure, Condition);
  size_t Lines = size_t(FFrame.Lines);
  if (FRowsDone >= Lines) return Fail(TWCC_SEQERROR, Condition);
  if (!Transfer.Memory.TheMem || Transfer.Memory.Length < FFormat.Stride)
    return Fail(TWCC_BADVALUE, Condition);
  // A buffer for 25 rows takes a page of 60 lines in strips of 25, 25 and 10, with YOffset 0, 25
  // and 50; the last one returns TWRC_XFERDONE. Buffer space beyond the last whole row stays
  // unused.
  size_t Rows = std::min(Transfer.Memory.Length / FFormat.Stride, Lines - FRowsDone);
  auto* Out = static_cast<uint8_t*>(Transfer.Memory.TheMem);
  FStarted = true;
  // Stays 0 when a row fails partway, and FRowsDone does not move either, so a broken strip is
  // never counted as delivered.
  Transfer.BytesWritten = 0;
  for (size_t Row = 0; Row < Rows; ++Row)
    if (!NextRow(Page, Out + Row * FFormat.Stride)) return Fail(TWCC_OPERATIONERROR, Condition);
  Transfer.Compression = TWCP_NONE;
  Transfer.BytesPerRow = TW_UINT32(FFormat.Stride);
  Transfer.Columns = TW_UINT32(FFrame.Width);
  Transfer.Rows = TW_UINT32(Rows);
  Transfer.XOffset = 0;
  Transfer.YOffset = TW_UINT32(FRowsDone);
  Transfer.BytesWritten = TW_UINT32(Rows * FFormat.Stride);
  FRowsDone += Rows;
  return FRowsDone == Lines ? TWRC_XFERDONE : TWRC_SUCCESS;
}

TW_UINT16 TPageTransfer::NativeTransfer(TSanePage& Page, TW_HANDLE& Handle, TW_UINT16& Condition) {
  Handle = nullptr;
  if (FFailed) return Fail(FFailure, Condition);
  // Palette entries: none for RGB, 2 for black and white, 256 for grey. A grey page therefore has
  // its pixels at offset 40 + 4 * 256 = 1064.
  uint32_t Colours = FFormat.PixelType == TWPT_RGB ? 0 : FFormat.PixelType == TWPT_BW ? 2 : 256;
  uint64_t Bits = uint64_t(FFormat.Stride) * uint64_t(FFrame.Lines);
  uint64_t Offset = sizeof(TDibHeader) + 4 * uint64_t(Colours);
  // Worked out in 64 bits and checked before the casts below, which keeps both the allocation size
  // and the header's SizeImage within 32 bits.
  if (Offset + Bits > MaxNativeBytes) return Fail(TWCC_LOWMEMORY, Condition);
  auto* Dib = static_cast<uint8_t*>(std::malloc(size_t(Offset + Bits)));
  if (!Dib) return Fail(TWCC_LOWMEMORY, Condition);

  TDibHeader Header{40,
                    FFrame.Width,
                    FFrame.Lines,
                    1,
                    uint16_t(FFormat.BitsPerPixel),
                    0,
                    uint32_t(Bits),
                    PelsPerMetre(FXDpi),
                    PelsPerMetre(FYDpi),
                    Colours,
                    0};
  std::memcpy(Dib, &Header, sizeof Header);
  // The rows hold what the pixel flavor says; the palette tells it to the reader.
  bool ZeroIsBlack = FFlavor == TWPF_CHOCOLATE;
  for (uint32_t I = 0; I < Colours; ++I) {
    uint8_t Level = uint8_t(I * 255 / (Colours - 1));
    if (!ZeroIsBlack) Level = uint8_t(255 - Level);
    uint8_t Entry[4] = {Level, Level, Level, 0};
    std::memcpy(Dib + sizeof Header + 4 * I, Entry, 4);
  }
  for (size_t Row = 0; Row < size_t(FFrame.Lines); ++Row) {
    // A DIB stores its bottom row first, so of 100 lines row 0 goes to position 99 and row 99 to
    // position 0.
    uint8_t* Out = Dib + Offset + (size_t(FFrame.Lines) - 1 - Row) * FFormat.Stride;
    if (!NextRow(Page, Out)) {
      std::free(Dib);
      return Fail(TWCC_OPERATIONERROR, Condition);
    }
    // A DIB wants blue first, so the outer two samples of each pixel trade places.
    if (FFormat.PixelType == TWPT_RGB)
      for (int X = 0; X < FFrame.Width; ++X) std::swap(Out[3 * X], Out[3 * X + 2]);
  }
  // Counts the whole page as handed over, so a MemoryTransfer after this one ends in
  // TWCC_SEQERROR.
  FRowsDone = size_t(FFrame.Lines);
  FStarted = true;
  // Set last, so the application receives the block only when it is complete, and a failed
  // transfer leaves the handle null.
  Handle = Dib;
  return TWRC_XFERDONE;
}

} // namespace vellora::dsm
