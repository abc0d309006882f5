// The row of AVI videos: a file load reads the first frame of the video
// stream, drawn by the renderer.

#include "imageio/CodecRegistry.h"
#include "imageio/render/ChildRender.h"
#include "imageio/render/NumberFact.h"

namespace vellora {

namespace {

// The frame's description; the frame itself only when Bitmap is to be filled.
int ReadFrame(const TCodecRead& Read, bool FactsOnly) {
  TRenderOptions Options;
  if (FactsOnly) Options.emplace_back("facts", "only");
  const TRenderedImage Answer = RenderInChild({.Kind = "avi",
                                               .Document = &Read.Stream,
                                               .Options = Options,
                                               .Idle = IdleReporting(Read.Progress)},
                                              Read.Bitmap);
  if (!Answer.Ok) {
    Read.Progress.Fail("AVI: " + Answer.Reason);
    return 0;
  }
  Read.Params.Width = FactsOnly ? NumberFact(Answer, "width").value_or(0) : Read.Bitmap.Width();
  Read.Params.Height = FactsOnly ? NumberFact(Answer, "height").value_or(0) : Read.Bitmap.Height();
  Read.Params.BitsPerSample = 8;
  Read.Params.SamplesPerPixel = 3;
  // A video gives no resolution.
  Read.Params.SetDpiX(DefaultDpiX());
  Read.Params.SetDpiY(DefaultDpiY());
  Read.Params.FreeColorMap();
  return 1;
}

int ReadFirstFrame(const TCodecRead& Read) {
  return ReadFrame(Read, false);
}

int ReadFrameParams(const TCodecRead& Read) {
  return ReadFrame(Read, true);
}

} // namespace

void RegisterVideoCodec() {
  RegisterCodec({.FileType = ftAvi,
                 .Name = "AVI",
                 .Description = "AVI Video",
                 .Extensions = {{"avi"}},
                 .Routes = roLoad,
                 .Read = ReadFirstFrame,
                 .ReadParams = ReadFrameParams});
}

} // namespace vellora
