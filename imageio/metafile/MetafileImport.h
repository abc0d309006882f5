#pragma once
// Windows metafiles and enhanced metafiles, drawn by the renderer onto a
// canvas of the size the caller asks for, or the file's own.

#include "imageio/CodecRegistry.h"

namespace vellora {

// The page colour of the main window, which the drawing's untouched canvas shows.
inline constexpr TBgr MainWindowBackground{128, 0, 0};

// The canvas a metafile of OwnWidth x OwnHeight is drawn at when the caller
// asks for Width x Height (below 0: not given; both not given: the own size).
struct TMetafileCanvasSize {
  enum TOutcome {
    Draw,         // Width x Height, at most 16000 a side
    NothingAsked, // a width or height of 0 was given: the import does nothing
    ZeroSize,     // the file or the arithmetic gives no pixels: a failure
  } Outcome = ZeroSize;
  int Width = 0, Height = 0;
};
TMetafileCanvasSize MetafileCanvasSize(int OwnWidth, int OwnHeight, int Width, int Height);

struct TMetafileImport {
  int Width = -1, Height = -1; // below 0: not given
  bool WithAlpha = true;
  TBgr Background = MainWindowBackground;
  // What a file whose first bytes name neither kind is taken for (ftWmf or ftEmf).
  int32_t Named = ftWmf;
};

// Draws the metafile at Read's stream (from its start) into Read.Bitmap and
// fills Params; failures go through Read.Progress. With alpha, the alpha
// channel is 0 where the drawing left the canvas untouched, 255 elsewhere.
int ImportMetafile(const TCodecRead& Read, const TMetafileImport& Import);
// Params as ImportMetafile with the file's own size gives them, nothing drawn.
int DescribeMetafile(const TCodecRead& Read, int32_t Named);

} // namespace vellora
