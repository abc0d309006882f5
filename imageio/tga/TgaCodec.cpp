// The TGA row of the codec registry.

#include "imageio/CodecRegistry.h"
#include "imageio/Sniff.h"
#include "imageio/tga/Tga.h"

namespace vellora {

namespace {

// An 18-byte header of a type, depth and size this system reads; never a PNM header.
bool IsTgaHeader(TStream& Stream) {
  auto Head = PeekBytes(Stream, 18);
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

int ReadTgaImage(const TCodecRead& Read) {
  ReadTga(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, false, Read.Mask,
          false);
  return 1;
}

int ReadTgaParams(const TCodecRead& Read) {
  ReadTga(Read.Stream, Read.Bitmap, Read.Budget, Read.Params, Read.Progress, true, Read.Mask,
          false);
  return 1;
}

} // namespace

// LoadFile and SaveFile route ".win" here while the format table and the
// open dialog list "pix": both as the table of formats has always had them.
void RegisterTgaCodec() {
  RegisterCodec(
      {.FileType = ftTga,
       .Name = "TGA",
       .Description = "Targa Bitmap",
       .Extensions =
           {{"tga"}, {"targa"}, {"vda"}, {"icb"}, {"vst"}, {"pix", euListed}, {"win", euRouted}},
       .TablePlace = 11,
       .OfferedToOpen = true,
       .StreamTag = "TGA",
       .Sniffers = {{130, IsTgaHeader}},
       .Read = ReadTgaImage,
       .ReadParams = ReadTgaParams,
       .Write = WriteTga});
}

} // namespace vellora
