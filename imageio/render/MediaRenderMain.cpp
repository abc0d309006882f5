// vellora-render-media: the child process that renders metafiles and video
// frames, with the graphics and video libraries a PDF page never needs.
// One row a back end.

#include "imageio/render/RenderBackend.h"

namespace vellora::render {

void RenderWmf(const TBackendRequest& Request, TRenderAnswer& Answer);
void RenderEmf(const TBackendRequest& Request, TRenderAnswer& Answer);
void RenderVideoFrame(const TBackendRequest& Request, TRenderAnswer& Answer);

constexpr TBackendRow Backends[] = {
    {"wmf", RenderWmf},
    {"emf", RenderEmf},
    {"avi", RenderVideoFrame},
};

} // namespace vellora::render

int main(int ArgC, char** ArgV) {
  return vellora::render::RenderMain(ArgC, ArgV, vellora::render::Backends);
}
