/*
 * Answers a metafile request by calling the two functions a back end passes in, one that measures
 * the file and one that draws it. A facts-only request reports the measured size and draws
 * nothing. Otherwise the canvas is built from the options and checked against the limits before
 * the first drawing, then the picture is sent row by row. When alpha is asked for, the file is
 * drawn a second time on AlphaCanvas, and comparing pixels with that colour gives the fourth
 * channel.
 */
#include "imageio/render/PictureBackEnds.h"

#include <charconv>
#include <climits>

namespace vellora::render {

namespace {

// The canvas of the alpha drawing: where this colour stays, the drawing left the canvas bare.
constexpr TRgb AlphaCanvas{3, 2, 1};
// The largest canvas side a metafile is drawn at.
constexpr int MaxCanvasSide = 16000;

// The whole text must be one number: a missing option reads as empty text and fails, as does
// "12px". Zero and negative numbers pass, so range checks are left to the caller.
int NumberOption(const TBackendRequest& Request, std::string_view Name) {
  const std::string Text = Request.Option(Name);
  int Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size())
    throw ERenderFailure("the renderer was given no " + std::string(Name));
  return Value;
}

TRgb ColourOption(const TBackendRequest& Request) {
  const std::string Text = Request.Option("background", "255,255,255");
  int Parts[3] = {};
  const char* At = Text.data();
  const char* End = Text.data() + Text.size();
  for (int I = 0; I < 3; ++I) {
    // A comma is taken only before the second and third parts, and the At == End test keeps
    // "10,20" from being read past its end.
    if (I > 0 && (At == End || *At++ != ','))
      throw ERenderFailure("the renderer was given no background colour");
    const auto [Next, Error] = std::from_chars(At, End, Parts[I]);
    if (Error != std::errc() || Parts[I] < 0 || Parts[I] > 255)
      throw ERenderFailure("the renderer was given no background colour");
    At = Next;
  }
  if (At != End) throw ERenderFailure("the renderer was given no background colour");
  return {uint8_t(Parts[0]), uint8_t(Parts[1]), uint8_t(Parts[2])};
}

TMetafileCanvas CanvasOf(const TBackendRequest& Request) {
  TMetafileCanvas Canvas{NumberOption(Request, "width"), NumberOption(Request, "height"),
                         ColourOption(Request)};
  if (Canvas.Width <= 0 || Canvas.Height <= 0 || Canvas.Width > MaxCanvasSide ||
      Canvas.Height > MaxCanvasSide)
    throw ERenderFailure("a metafile is drawn at 1 to 16000 pixels a side");
  if (int64_t(Canvas.Width) * Canvas.Height > Request.MaxPixels)
    throw ERenderFailure("the metafile's canvas is larger than the caller takes");
  return Canvas;
}

bool IsAlphaCanvas(const uint8_t* Rgb) {
  return Rgb[0] == AlphaCanvas.R && Rgb[1] == AlphaCanvas.G && Rgb[2] == AlphaCanvas.B;
}

// A null OnAlphaCanvas selects 24 bits a pixel, otherwise 32. Both pictures are read at the same
// offsets, so they must have equal dimensions.
void SendRows(const TRgbPicture& Shown, const TRgbPicture* OnAlphaCanvas, TRenderAnswer& Answer) {
  const int Channels = OnAlphaCanvas ? 4 : 3;
  Answer.BeginImage(Shown.Width, Shown.Height, Channels * 8, 0, 0);
  std::vector<uint8_t> Row(size_t(Shown.Width) * Channels);
  for (int Y = 0; Y < Shown.Height; ++Y) {
    const size_t RowStart = size_t(Y) * Shown.Width * 3;
    for (int X = 0; X < Shown.Width; ++X) {
      const uint8_t* From = &Shown.Rgb[RowStart + size_t(X) * 3];
      uint8_t* To = &Row[size_t(X) * Channels];
      // The picture holds red first, the answer wants blue first.
      To[0] = From[2];
      To[1] = From[1];
      To[2] = From[0];
      if (OnAlphaCanvas)
        To[3] = IsAlphaCanvas(&OnAlphaCanvas->Rgb[RowStart + size_t(X) * 3]) ? 0 : 255;
    }
    Answer.Row(Row.data());
  }
}

} // namespace

int ScaledExtent(int64_t Value, int64_t Numerator, int64_t Denominator) {
  if (Value <= 0 || Numerator <= 0 || Denominator <= 0) return 0;
  // Checked by division, since the product itself could overflow; the Denominator taken off leaves
  // room for the half added below.
  if (Value > (INT64_MAX - Denominator) / Numerator) return INT32_MAX;
  // Adding half the denominator rounds to nearest: 7 x 3 / 2 is (21 + 1) / 2 = 11.
  const int64_t Scaled = (Value * Numerator + Denominator / 2) / Denominator;
  return Scaled > INT32_MAX ? INT32_MAX : int(Scaled);
}

void AnswerMetafile(const TBackendRequest& Request, TRenderAnswer& Answer, TMetafileOwnSize OwnSize,
                    TMetafileDraw Draw) {
  if (Request.FactsOnly()) {
    const TPictureSize Size =
        OwnSize(Request.Document, NumberOption(Request, "dpix"), NumberOption(Request, "dpiy"));
    Answer.Fact("width", std::to_string(Size.Width));
    Answer.Fact("height", std::to_string(Size.Height));
    return;
  }
  const TMetafileCanvas Canvas = CanvasOf(Request);
  const TRgbPicture Shown = Draw(Request.Document, Canvas);
  if (Request.Option("alpha") != "yes") return SendRows(Shown, nullptr, Answer);
  const TRgbPicture OnAlphaCanvas =
      Draw(Request.Document, {Canvas.Width, Canvas.Height, AlphaCanvas});
  SendRows(Shown, &OnAlphaCanvas, Answer);
}

} // namespace vellora::render
