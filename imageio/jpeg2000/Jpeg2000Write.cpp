/*
 * Saves a bitmap as a JPEG 2000 file or a bare codestream through OpenJPEG. WriteJpeg2000 checks
 * the request, brings pixels that are not 1-bit to 24-bit BGR, copies them into the library's
 * separate integer planes and hands those to the encoder. SaveFault and Encode answer with a
 * reason text, empty for success, which WriteJpeg2000 turns into a failure on the progress record.
 * The stream is first used once the planes are filled, so a refused or stopped save writes
 * nothing.
 */
#include "imageio/jpeg2000/Jpeg2000.h"
#include "imageio/jpeg2000/Jpeg2000Library.h"
#include "raster/Conversions.h"

#include <cmath>
#include <sstream>
#include <string>

namespace vellora {

using namespace jpeg2000;

namespace {

constexpr int MaxBits = 16;
// Counts resolutions, not splits: five wavelet splits leave six.
constexpr int MaxResolutions = 6;

std::string Reason(const std::string& What) {
  return "JPEG 2000: " + What;
}

std::string Decimal(double Value) {
  std::ostringstream Text;
  Text << Value;
  return Text.str();
}

// The reason a save cannot start, or "" when it can.
std::string SaveFault(const TRasterBitmap& Bitmap, const TIOParams& Params) {
  if (!Bitmap.HasPixels() || Bitmap.Width() < 1 || Bitmap.Height() < 1)
    return "there is no image to write";
  if (Params.J2kPhotometric > 2)
    return "photometric " + std::to_string(Params.J2kPhotometric) +
           " is none of 0 (grey), 1 (RGB) and 2 (YCbCr)";
  if (Params.BitsPerSample < 1 || Params.BitsPerSample > MaxBits)
    return std::to_string(Params.BitsPerSample) + " bits per sample cannot be written; 1 to " +
           std::to_string(MaxBits) + " can";
  // Asking for "not above 0" instead of "0 or less" refuses NaN as well; infinity passes that test
  // and is caught by isfinite.
  if (!(Params.J2kRate > 0) || !std::isfinite(Params.J2kRate))
    return "rate " + Decimal(Params.J2kRate) + " is not a fraction above 0";
  return {};
}

// The wavelet levels the smaller side has room for, up to the usual five.
int Resolutions(int Width, int Height) {
  // One resolution means no split, and each halving of the smaller side adds one. A side of 5 goes
  // 5, 2, 1 and gives 3; a side of 480 stops at the limit of 6.
  int Levels = 1;
  for (int Side = std::min(Width, Height); Side > 1 && Levels < MaxResolutions; Side /= 2) ++Levels;
  return Levels;
}

TImagePtr MakeImage(int Width, int Height, int Components, int Bits) {
  // All three entries are filled whatever Components is, and the library reads the first
  // Components of them. The zeroed sgnd field makes the samples unsigned.
  opj_image_cmptparm_t Parameters[3] = {};
  for (auto& P : Parameters) {
    P.dx = P.dy = 1;
    P.w = OPJ_UINT32(Width);
    P.h = OPJ_UINT32(Height);
    P.prec = OPJ_UINT32(Bits);
  }
  TImagePtr Image(opj_image_create(OPJ_UINT32(Components), Parameters,
                                   Components == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
  if (Image) {
    // opj_image_create sizes the planes but leaves the image area on the reference grid empty;
    // without these corners the encoder would have nothing to code.
    Image->x1 = OPJ_UINT32(Width);
    Image->y1 = OPJ_UINT32(Height);
  }
  return Image;
}

// Samples of each row: 0..maxval scaled down from 8-bit bytes, or the bits of
// a 1-bit buffer as they are. False when the progress handler stopped the work.
bool FillSamples(const TRasterBitmap& Source, opj_image_t& Image, TProgressRec& Progress) {
  const int Width = Source.Width();
  const int64_t MaxVal = (int64_t(1) << Image.comps[0].prec) - 1;
  // The division rounds down: byte 128 becomes 7 at 4 bits (1920 / 255) and 32896 at 16 bits. At 1
  // bit only 255 gives 1.
  auto Scale = [MaxVal](int Byte) { return OPJ_INT32(Byte * MaxVal / 255); };
  Progress.PerUnit = 100.0 / Source.Height();
  for (int Y = 0; Y < Source.Height(); ++Y) {
    if (!Progress.Report(Y)) return false;
    const uint8_t* Row = Source.Scanline(Y);
    const size_t At = size_t(Y) * size_t(Width);
    for (int X = 0; X < Width; ++X) {
      if (Source.PixelFormat() == pf1bw) {
        // The leftmost pixel is the top bit of its byte: X = 10 takes bit 5 of Row[1].
        Image.comps[0].data[At + X] = (Row[X / 8] >> (7 - X % 8)) & 1;
      } else if (Image.numcomps == 1) {
        Image.comps[0].data[At + X] = Scale(L8(Row[3 * X + 2], Row[3 * X + 1], Row[3 * X]));
      } else {
        // Rows are stored blue, green, red, so plane 0 takes the byte at offset 2.
        for (int C = 0; C < 3; ++C) Image.comps[C].data[At + X] = Scale(Row[3 * X + 2 - C]);
      }
    }
  }
  return true;
}

// The rate is the coded size as a fraction of the uncompressed one; the
// library asks for the inverse, a compression ratio. A rate of 1 or more
// codes the reversible wavelet without loss.
opj_cparameters_t CodingParameters(const TIOParams& Params, int Width, int Height, int Components) {
  opj_cparameters_t P;
  opj_set_default_encoder_parameters(&P);
  P.tcp_numlayers = 1;
  P.cp_disto_alloc = 1;
  const bool Lossless = Params.J2kRate >= 1;
  // A rate of 0.1 asks for a ratio of 10. For OpenJPEG a ratio of 0 means no size limit, which
  // together with the reversible wavelet keeps every bit.
  P.tcp_rates[0] = Lossless ? 0.0f : float(1.0 / Params.J2kRate);
  P.irreversible = Lossless ? 0 : 1;
  // The colour transform mixes three planes, so it must stay off for grey.
  P.tcp_mct = Components == 3 ? 1 : 0;
  P.numresolution = Resolutions(Width, Height);
  if (Params.J2kProgression == 0) P.prog_order = OPJ_LRCP;
  if (Params.J2kProgression == 1) P.prog_order = OPJ_RLCP;
  return P;
}

// Empty when the image went out whole, else why not.
std::string Encode(TStream& Stream, opj_image_t& Image, opj_cparameters_t& P, TJpeg2000Kind Kind) {
  // Declared before the codec, and Window before Out, so that each outlives the object created
  // with it.
  TLibraryMessages Messages;
  TCodecPtr Codec =
      MakeCodec(Kind == TJpeg2000Kind::File ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K, true, Messages);
  if (!Codec || !opj_setup_encoder(Codec.get(), &P, &Image))
    return Messages.Text("the encoder cannot be set up");
  TWriteWindow Window{Stream, Stream.Position()};
  TStreamPtr Out = MakeWriteStream(Window);
  if (!Out) return "the output cannot be set up";
  const bool Done = opj_start_compress(Codec.get(), &Image, Out.get()) &&
                    opj_encode(Codec.get(), Out.get()) && opj_end_compress(Codec.get(), Out.get());
  return Done ? std::string() : Messages.Text("the file could not be written in full");
}

} // namespace

void WriteJpeg2000(TStream& Stream, TRasterBitmap& Bitmap, TIOParams& Params, TJpeg2000Kind Kind,
                   TProgressRec& Progress) {
  if (Bitmap.PixelFormat() == pf1bw) {
    // Done before SaveFault, so a depth or photometric value meant for colour cannot refuse a
    // 1-bit bitmap. The caller's Params keep these values afterwards.
    Params.BitsPerSample = 1;
    Params.J2kPhotometric = 0;
  }
  if (const std::string Fault = SaveFault(Bitmap, Params); !Fault.empty())
    return Progress.Fail(Reason(Fault));
  // Holds the converted bitmap if one is made; Source may refer to it, so it has to live until the
  // samples are copied.
  std::unique_ptr<TRasterBitmap> Copy;
  const TRasterBitmap& Source =
      Bitmap.PixelFormat() == pf1bw ? Bitmap : InPixelFormat(Bitmap, pf24bgr, Copy);
  const int Width = Source.Width(), Height = Source.Height();
  const int Components = Params.J2kPhotometric == 0 ? 1 : 3;
  TImagePtr Image = MakeImage(Width, Height, Components, Params.BitsPerSample);
  if (!Image)
    return Progress.Fail(Reason("no memory for " + std::to_string(Width) + " x " +
                                std::to_string(Height) + " samples"));
  if (!FillSamples(Source, *Image, Progress)) return;
  opj_cparameters_t P = CodingParameters(Params, Width, Height, Components);
  if (const std::string Fault = Encode(Stream, *Image, P, Kind); !Fault.empty())
    Progress.Fail(Reason(Fault));
}

} // namespace vellora
