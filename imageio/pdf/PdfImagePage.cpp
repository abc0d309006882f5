#include "imageio/pdf/PdfImagePage.h"

#include "imageio/ImageIO.h"
#include "imageio/jpeg/Jpeg.h"
#include "imageio/jpeg2000/Jpeg2000Library.h"
#include "imageio/pdf/PdfFile.h"
#include "platform/FileError.h"
#include "raster/Conversions.h"

#include <cstring>
#include <new>

namespace vellora {

namespace {

constexpr uint8_t AdobeMarker = 0xEE;

bool HasAdobeMarker(const TIOParams& Params) {
  for (const TJpegMarker& Marker : Params.JpegMarkers)
    if (Marker.Marker == AdobeMarker && Marker.Data.size() >= 5 &&
        std::memcmp(Marker.Data.data(), "Adobe", 5) == 0)
      return true;
  return false;
}

// The document's bytes from where its JPEG begins (a few bytes of junk may
// come first) or, for JPEG 2000, from its start.
std::vector<uint8_t> CodedBytes(const std::string& Document, bool Jpeg) {
  TFileStream Stream(Document, TFileMode::Read);
  const int64_t Start = Jpeg ? FindJpegStart(Stream) : 0;
  const std::span<const uint8_t> Whole = Stream.Contents();
  if (Start < 0 || uint64_t(Start) > Whole.size()) return {};
  return {Whole.begin() + Start, Whole.end()};
}

// Adobe's CMYK JPEGs hold their samples inverted, and say so with their marker.
TCodedImage JpegFileImage(std::vector<uint8_t> Bytes, const TRasterBitmap& Bitmap,
                          const TIOParams& Params) {
  TCodedImage Image{.Width = Bitmap.Width(), .Height = Bitmap.Height(), .Filter = "DCTDecode"};
  if (Params.SamplesPerPixel == 1) {
    Image.ColourSpace = "/DeviceGray";
    Image.Decode = "[0 1]";
  } else if (Params.SamplesPerPixel == 4) {
    Image.ColourSpace = "/DeviceCMYK";
    Image.Decode = HasAdobeMarker(Params) ? "[1 0 1 0 1 0 1 0]" : "[0 1 0 1 0 1 0 1]";
  } else {
    Image.ColourSpace = "/DeviceRGB";
    Image.Decode = "[0 1 0 1 0 1]";
    // Components that the reader took for R, G, B rather than YCbCr.
    if (Params.JpegPhotometric == 0) Image.DecodeParms = "<< /ColorTransform 0 >>";
  }
  Image.Data = std::move(Bytes);
  return Image;
}

// The colour space and depth come from the JPEG 2000 data themselves.
TCodedImage Jpeg2000FileImage(std::vector<uint8_t> Bytes, const TRasterBitmap& Bitmap) {
  return {.Width = Bitmap.Width(),
          .Height = Bitmap.Height(),
          .BitsPerComponent = 0,
          .Filter = "JPXDecode",
          .Data = std::move(Bytes)};
}

bool FullSizeUnsigned(const opj_image_t& Image) {
  for (OPJ_UINT32 C = 0; C < Image.numcomps; ++C) {
    const opj_image_comp_t& Component = Image.comps[C];
    if (Component.dx != 1 || Component.dy != 1 || Component.sgnd ||
        Component.prec != Image.comps[0].prec || Component.prec > 16)
      return false;
  }
  return true;
}

// Viewers show a JPEG 2000 file as our reader does only when it is plain: a
// JP2 file (which names its colour space) of one or three components, each
// of the image's size and unsigned. A bare code stream names no colour space,
// and subsampled, signed or extra components are shown differently from
// viewer to viewer, so such a page is coded from its decoded pixels instead.
bool ShownAlikeEverywhere(std::span<const uint8_t> Jp2) {
  jpeg2000::TLibraryMessages Messages;
  jpeg2000::TReadWindow Window{Jp2};
  const jpeg2000::TCodecPtr Codec = jpeg2000::MakeCodec(OPJ_CODEC_JP2, false, Messages);
  const jpeg2000::TStreamPtr Stream = jpeg2000::MakeReadStream(Window);
  opj_dparameters_t Parameters;
  opj_set_default_decoder_parameters(&Parameters);
  if (!Codec || !Stream || !opj_setup_decoder(Codec.get(), &Parameters)) return false;
  opj_image_t* Header = nullptr;
  const bool Read = opj_read_header(Stream.get(), Codec.get(), &Header);
  const jpeg2000::TImagePtr Image(Header);
  return Read && Image && (Image->numcomps == 1 || Image->numcomps == 3) &&
         FullSizeUnsigned(*Image);
}

// How the page's pixels go into the PDF; nothing when they cannot be coded.
std::optional<TCodedImage> PageImage(const std::string& Document, TImageIO& IO, bool Turned,
                                     TProgressRec& Progress) {
  TRasterBitmap& Bitmap = *IO.Bitmap();
  const TIOParams& Params = IO.Params;
  const bool Jpeg = Params.FileType == ftJpeg;
  if (Jpeg && Params.JpegWarningCount == 0 && !Turned)
    if (std::vector<uint8_t> Bytes = CodedBytes(Document, true); !Bytes.empty())
      return JpegFileImage(std::move(Bytes), Bitmap, Params);
  if (Params.FileType == ftJp2 && !IsTransparent(Bitmap) && !Turned)
    if (std::vector<uint8_t> Bytes = CodedBytes(Document, false); ShownAlikeEverywhere(Bytes))
      return Jpeg2000FileImage(std::move(Bytes), Bitmap);
  if (Bitmap.PixelFormat() != pf1bw && Bitmap.PixelFormat() != pf24bgr)
    Bitmap.ConvertPixelFormat(pf24bgr);
  // A damaged JPEG stays a JPEG, of what the reader made of it.
  return CodeImage(Bitmap, Params, Jpeg ? icJpeg : icLossless, TLosslessFilter::Flate, Progress);
}

// A file without a resolution reads as the screen's; a JFIF file without
// one as 1 (its density is then only the pixels' shape).
bool ResolutionGiven(int DpiX, int DpiY) {
  if (DpiX <= 1 || DpiY <= 1) return false;
  return DpiX != DefaultDpiX() || DpiY != DefaultDpiY();
}

std::optional<TPdfImagePage> WritePage(const std::string& Document, int Page, TStream& Out,
                                       int AssumedDpi, int Angle, std::string& Reason) {
  if (Page < 1) {
    Reason = "there is no page " + std::to_string(Page);
    return std::nullopt;
  }
  if (AssumedDpi <= 0) {
    Reason = "a page cannot be placed at " + std::to_string(AssumedDpi) + " dpi";
    return std::nullopt;
  }
  TImageIO IO;
  const int Pages = IO.ReadDocumentParams(Document, Page);
  if (Pages == 0) {
    Reason = IO.FailureReason();
    return std::nullopt;
  }
  if (Page > Pages) {
    Reason = "the document has " + std::to_string(Pages) + (Pages == 1 ? " page" : " pages");
    return std::nullopt;
  }
  IO.LoadDocumentPage(Document, Page);
  TRasterBitmap& Bitmap = *IO.Bitmap();
  if (IO.Aborting) {
    Reason = IO.FailureReason();
    return std::nullopt;
  }
  if (!Bitmap.HasPixels()) {
    Reason = "the page has no pixels";
    return std::nullopt;
  }
  const bool Turned = Angle % 360 != 0;
  RotatePage(Bitmap, Angle);
  bool Aborting = false;
  TProgressRec Progress{.Aborting = &Aborting, .Reason = &Reason};
  const std::optional<TCodedImage> Image = PageImage(Document, IO, Turned, Progress);
  if (!Image) return std::nullopt;

  TPdfImagePage Facts{.DpiX = IO.Params.DpiX(), .DpiY = IO.Params.DpiY(), .Filter = Image->Filter};
  if (Angle % 180 != 0) std::swap(Facts.DpiX, Facts.DpiY);
  if (!ResolutionGiven(Facts.DpiX, Facts.DpiY)) {
    Facts.DpiX = Facts.DpiY = AssumedDpi;
    Facts.DpiAssumed = true;
  }
  Facts.WidthPoints = Bitmap.Width() * 72.0 / Facts.DpiX;
  Facts.HeightPoints = Bitmap.Height() * 72.0 / Facts.DpiY;
  if (!WriteImagePdf(Out, *Image, Facts.WidthPoints, Facts.HeightPoints,
                     {.Width = Facts.WidthPoints, .Height = Facts.HeightPoints})) {
    Reason = "the PDF could not be written in full";
    return std::nullopt;
  }
  return Facts;
}

} // namespace

std::optional<TPdfImagePage> WritePdfImagePage(const std::string& Document, int Page, TStream& Out,
                                               int AssumedDpi, std::string& Reason, int Angle) {
  Reason.clear();
  try {
    return WritePage(Document, Page, Out, AssumedDpi, Angle, Reason);
  } catch (const EFileError& Error) {
    Reason = Error.what();
  } catch (const ERasterError& Error) {
    Reason = Error.what();
  } catch (const std::bad_alloc&) {
    Reason = "not enough memory for the page";
  }
  return std::nullopt;
}

} // namespace vellora
