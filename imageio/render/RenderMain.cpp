// vellora-render: the child process that renders PDF pages. It links the PDF
// library alone, so that each page's process starts in a few milliseconds;
// the back ends of other libraries live in programs of their own
// (MediaRenderMain.cpp). One row a back end.

#include "imageio/render/RenderBackend.h"

namespace vellora::render {

void RenderPdfPage(const TBackendRequest& Request, TRenderAnswer& Answer);

constexpr TBackendRow Backends[] = {
    {"pdf", RenderPdfPage},
};

} // namespace vellora::render

#if defined(__SANITIZE_ADDRESS__)
// The fonts' library keeps what it allocated to the end of the process, past
// the leak check of a checking build.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

int main(int ArgC, char** ArgV) {
  return vellora::render::RenderMain(ArgC, ArgV, vellora::render::Backends);
}
