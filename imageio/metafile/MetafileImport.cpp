#include "imageio/metafile/MetafileImport.h"

#include "imageio/ByteReader.h"
#include "imageio/render/ChildRender.h"
#include "imageio/render/NumberFact.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace vellora {

namespace {

constexpr int64_t MaxCanvasSide = 16000;

constexpr uint32_t PlaceableKey = 0x9AC6CDD7;
constexpr uint32_t EnhancedSignature = 0x464D4520; // " EMF"

// The kind the file's first bytes name, as the platform tells the two apart
// whatever the file is called: an enhanced metafile's header record names
// itself, a Windows metafile opens with its placeable header or with a
// header of 9 words. Bytes that name neither are read as Named says.
const char* KindOf(TStream& Stream, int32_t Named) {
  uint8_t Head[44] = {};
  const size_t Got = Stream.Seek(0) ? Stream.Read(Head, sizeof Head) : 0;
  Stream.Seek(0);
  TByteReader Reader(std::span<const uint8_t>(Head, Got));
  const uint32_t First = Reader.U32LE();
  Reader.Seek(40);
  if (First == 1 && Reader.U32LE() == EnhancedSignature) return "emf";
  const uint32_t Type = First & 0xFFFF;
  const bool WindowsHeader = (Type == 1 || Type == 2) && First >> 16 == 9;
  if (First == PlaceableKey || WindowsHeader) return "wmf";
  return Named == ftEmf ? "emf" : "wmf";
}

const char* FormatName(const char* Kind) {
  return Kind[0] == 'e' ? "EMF" : "WMF";
}

std::string ColourOption(TBgr Colour) {
  return std::to_string(Colour.R) + "," + std::to_string(Colour.G) + "," + std::to_string(Colour.B);
}

// The file's own size at the default resolution, asked of the renderer;
// false, with the reason given, when it cannot tell.
bool OwnSize(const TCodecRead& Read, const char* Kind, int& Width, int& Height) {
  TRasterBitmap Nothing;
  const TRenderedImage Answer = RenderInChild({.Kind = Kind,
                                               .Document = &Read.Stream,
                                               .Options = {{"facts", "only"},
                                                           {"dpix", std::to_string(DefaultDpiX())},
                                                           {"dpiy", std::to_string(DefaultDpiY())}},
                                               .Idle = IdleReporting(Read.Progress)},
                                              Nothing);
  Width = NumberFact(Answer, "width").value_or(-1);
  Height = NumberFact(Answer, "height").value_or(-1);
  if (Answer.Ok && Width >= 0 && Height >= 0) return true;
  Read.Progress.Fail(std::string(FormatName(Kind)) + ": " +
                     (Answer.Ok ? "the renderer told no size" : Answer.Reason));
  return false;
}

// Asked is given (>= 0) or scaled from the other side, as the file's proportions give it.
int64_t Side(int Asked, int64_t Other, int64_t OwnSide, int64_t OwnOther, bool OtherGiven) {
  if (Asked >= 0) return Asked;
  if (!OtherGiven) return OwnSide;
  return OwnOther > 0 ? Other * OwnSide / OwnOther : 0;
}

// The code names what the bytes are, whichever name routed the file here.
void FillParams(TIOParams& Params, const char* Kind, int Width, int Height) {
  Params.FileType = std::string_view(Kind) == "emf" ? ftEmf : ftWmf;
  Params.BitsPerSample = 8;
  Params.SamplesPerPixel = 3;
  Params.Width = Width;
  Params.Height = Height;
  Params.SetDpiX(DefaultDpiX());
  Params.SetDpiY(DefaultDpiY());
  Params.FreeColorMap();
}

// The canvas for Import, or nothing to draw (a failure said when there is one).
std::optional<TMetafileCanvasSize> CanvasFor(const TCodecRead& Read, const char* Kind,
                                             const TMetafileImport& Import) {
  int OwnWidth = 0, OwnHeight = 0;
  if ((Import.Width < 0 || Import.Height < 0) && !OwnSize(Read, Kind, OwnWidth, OwnHeight))
    return std::nullopt;
  const TMetafileCanvasSize Canvas =
      MetafileCanvasSize(OwnWidth, OwnHeight, Import.Width, Import.Height);
  if (Canvas.Outcome == TMetafileCanvasSize::Draw) return Canvas;
  if (Canvas.Outcome == TMetafileCanvasSize::ZeroSize)
    Read.Progress.Fail(std::string(FormatName(Kind)) + ": the metafile has no size");
  return std::nullopt;
}

} // namespace

TMetafileCanvasSize MetafileCanvasSize(int OwnWidth, int OwnHeight, int Width, int Height) {
  if (Width == 0 || Height == 0) return {TMetafileCanvasSize::NothingAsked};
  int64_t W = Side(Width, Height, OwnWidth, OwnHeight, Height >= 0);
  int64_t H = Side(Height, Width, OwnHeight, OwnWidth, Width >= 0);
  if (W <= 0 || H <= 0) return {TMetafileCanvasSize::ZeroSize};
  if (W > MaxCanvasSide || H > MaxCanvasSide) {
    if (W < H) {
      W = W * MaxCanvasSide / H;
      H = MaxCanvasSide;
    } else {
      H = H * MaxCanvasSide / W;
      W = MaxCanvasSide;
    }
  }
  // A sliver scaled down to the cap keeps one pixel rather than none.
  return {TMetafileCanvasSize::Draw, int(std::max<int64_t>(W, 1)), int(std::max<int64_t>(H, 1))};
}

int DescribeMetafile(const TCodecRead& Read, int32_t Named) {
  const char* Kind = KindOf(Read.Stream, Named);
  const std::optional<TMetafileCanvasSize> Canvas = CanvasFor(Read, Kind, TMetafileImport{});
  if (!Canvas) return 0;
  FillParams(Read.Params, Kind, Canvas->Width, Canvas->Height);
  return 1;
}

int ImportMetafile(const TCodecRead& Read, const TMetafileImport& Import) {
  const char* Kind = KindOf(Read.Stream, Import.Named);
  const std::optional<TMetafileCanvasSize> Canvas = CanvasFor(Read, Kind, Import);
  if (!Canvas) return 0;
  TRenderOptions Options = {{"width", std::to_string(Canvas->Width)},
                            {"height", std::to_string(Canvas->Height)},
                            {"background", ColourOption(Import.Background)}};
  if (Import.WithAlpha) Options.emplace_back("alpha", "yes");
  const TRenderedImage Answer = RenderInChild({.Kind = Kind,
                                               .Document = &Read.Stream,
                                               .Options = Options,
                                               .Idle = IdleReporting(Read.Progress)},
                                              Read.Bitmap);
  if (!Answer.Ok) {
    Read.Progress.Fail(std::string(FormatName(Kind)) + ": " + Answer.Reason);
    return 0;
  }
  FillParams(Read.Params, Kind, Read.Bitmap.Width(), Read.Bitmap.Height());
  return 1;
}

} // namespace vellora
