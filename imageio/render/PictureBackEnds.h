#pragma once
// What the renderer's two metafile back ends share.
//
// Their options: "dpix", "dpiy" (the resolution the file's own size is
// given at), "width", "height" (the canvas), "background" ("R,G,B", the
// canvas colour), "alpha" ("yes": a second drawing on red 3, green 2, blue 1
// gives an alpha channel, 0 where that colour stayed, 255 elsewhere). Facts:
// "width" and "height", the file's own size at dpix and dpiy.

#include "imageio/render/RenderBackend.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vellora::render {

// Rows from the top, three bytes a pixel: red, green, blue.
struct TRgbPicture {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;
};

struct TRgb {
  uint8_t R = 0, G = 0, B = 0;
};

// A canvas of that size, first filled with Background.
struct TMetafileCanvas {
  int Width = 0, Height = 0;
  TRgb Background;
};

struct TPictureSize {
  int Width = 0, Height = 0;
};

// Each fails with ERenderFailure.
using TMetafileOwnSize = TPictureSize (*)(std::span<const uint8_t> File, int DpiX, int DpiY);
using TMetafileDraw = TRgbPicture (*)(std::span<const uint8_t> File, const TMetafileCanvas& Canvas);

void AnswerMetafile(const TBackendRequest& Request, TRenderAnswer& Answer, TMetafileOwnSize OwnSize,
                    TMetafileDraw Draw);

// Value x Numerator / Denominator rounded half away from zero, as the
// platform scales a metafile's frame to pixels; 0 for an empty or reversed
// frame, at most INT32_MAX.
int ScaledExtent(int64_t Value, int64_t Numerator, int64_t Denominator);

} // namespace vellora::render
