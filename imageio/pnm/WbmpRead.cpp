#include "imageio/Stream.h"
#include "imageio/pnm/Pnm.h"

#include <string>
#include <vector>

namespace vellora {

namespace {

// A multi-byte integer: seven bits a byte, the high bit set on all but the
// last. Four bytes carry 28 bits, more than any side a raster can have; a
// longer one, or one the data cut, reads as -1.
int64_t MultiByte(TByteReader& Reader) {
  constexpr int MaxBytes = 4;
  int64_t Value = 0;
  for (int I = 0; I < MaxBytes; ++I) {
    if (Reader.Remaining() == 0) return -1;
    const uint8_t Byte = Reader.U8();
    Value = Value << 7 | (Byte & 0x7F);
    if (!(Byte & 0x80)) return Value;
  }
  return -1;
}

std::string HeaderFault(int64_t Type, int64_t Fixed, int64_t Width, int64_t Height, size_t Left) {
  if (Type != 0) return "type " + std::to_string(Type) + " is not 0";
  if (Fixed != 0) return "the fixed header byte is " + std::to_string(Fixed) + ", not 0";
  if (Width < 1 || Height < 1) return "the size is not a positive width and height";
  // Every row is in the file: the data bound what is allocated.
  const uint64_t Needed = (uint64_t(Width) + 7) / 8 * uint64_t(Height);
  if (Needed > Left)
    return std::to_string(Width) + " x " + std::to_string(Height) + " pixels need " +
           std::to_string(Needed) + " bytes, " + std::to_string(Left) + " follow the header";
  return {};
}

} // namespace

void ReadWbmp(TStream& Stream, TRasterBitmap& Bitmap, int64_t Budget, TIOParams& Params,
              TProgressRec& Progress, bool ParamsOnly) {
  std::vector<uint8_t> Copy;
  TByteReader Reader(ImageBytes(Stream, Budget, Copy));
  const int64_t Type = MultiByte(Reader);
  const int64_t Fixed = Reader.Remaining() ? Reader.U8() : -1;
  const int64_t Width = MultiByte(Reader), Height = MultiByte(Reader);
  if (const std::string Fault = HeaderFault(Type, Fixed, Width, Height, Reader.Remaining());
      !Fault.empty())
    return Progress.Fail("WBMP: " + Fault);
  Params.FreeColorMap();
  Params.BitsPerSample = 1;
  Params.SamplesPerPixel = 1;
  Params.Width = int32_t(Width);
  Params.Height = int32_t(Height);
  Params.SetDpiX(DefaultDpiX());
  Params.SetDpiY(DefaultDpiY());
  if (ParamsOnly) return;
  Bitmap.Allocate(Params.Width, Params.Height, pf1bw);
  const size_t RowBytes = (size_t(Width) + 7) / 8;
  Progress.PerUnit = 100.0 / double(Height);
  for (int Y = 0; Y < Params.Height; ++Y) {
    Reader.Read(Bitmap.Scanline(Y), RowBytes);
    if (!Progress.Report(Y)) return;
  }
}

} // namespace vellora
