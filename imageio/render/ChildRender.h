#pragma once
// Documents whose libraries are too large to trust with the program (PDF
// pages; metafiles and video frames) are rendered by a child process beside
// the program: a document that crashes, hangs or exhausts its library ends
// as a reason, never as a crash or a freeze of the caller.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vellora {

class TStream;
class TRasterBitmap;
struct TProgressRec;

using TRenderOptions = std::vector<std::pair<std::string, std::string>>;

struct TRenderRequest {
  // The back end: "pdf", "wmf", "emf", "avi".
  std::string Kind;
  // The whole document, from its start, wherever the stream stands (and
  // stays). A file stream is handed to the child as its descriptor, any
  // other stream as a sealed in-memory copy.
  TStream* Document = nullptr;
  // For the back end, e.g. {"page", "3"}, {"dpi", "300"}, {"colour", "auto"};
  // {"facts", "only"} asks for the facts without an image, {"text", "only"}
  // for the facts and the page's own text.
  TRenderOptions Options;
  // Wall time from the start until the child has answered and ended.
  int TimeLimitMs = 60000;
  // The most pixels an answer may have; the back end refuses larger images
  // before it renders them, and the caller refuses a child that promises more.
  int64_t MaxPixels = int64_t(1) << 28;
  // Called on the caller's thread while it waits for the child, about every
  // 20 ms however the child answers, so that a window keeps painting; none
  // for a caller that may simply block.
  std::function<void()> Idle = {};
};

struct TRenderedImage {
  // Ok: the bitmap holds the image (every pixel written), or the request
  // asked for facts or text only. Otherwise Reason says why and the bitmap is empty.
  bool Ok = false;
  // "the PDF renderer was ended by signal SIGSEGV", "the PDF renderer took
  // longer than 60 s", or the back end's own reason ("the PDF is protected by
  // a password").
  std::string Reason;
  int Width = 0;
  int Height = 0;
  // 1 (pf1bw), 8 (pf8gray), 24 (pf24bgr), 32 (pf24bgr with an alpha channel).
  int BitsPerPixel = 0;
  double DpiX = 0;
  double DpiY = 0;
  // What the back end tells besides the image, e.g. {"pages", "38"}.
  TRenderOptions Facts;
  // The page's own text, UTF-8, when the request asked for it.
  std::string Text;

  // The fact Name's value, empty when the back end did not tell it.
  std::string Fact(const std::string& Name) const;
};

// The Idle of a load that reports to Progress: a render may take seconds,
// and whoever follows the load (a window that keeps painting) hears from it
// meanwhile. None when nobody follows, so that such a caller simply waits.
std::function<void()> IdleReporting(const TProgressRec& Progress);

// Renders through the renderer of Kind's libraries in the running program's
// folder: vellora-render (PDF) or vellora-render-media (metafiles, video).
TRenderedImage RenderInChild(const TRenderRequest& Request, TRasterBitmap& Bitmap);
// The same through the child program Program (a full path).
TRenderedImage RenderInChildProgram(const std::string& Program, const TRenderRequest& Request,
                                    TRasterBitmap& Bitmap);

} // namespace vellora
