// A PDF renderer that takes its time over every page: page 1 comes a row
// every few milliseconds, never silent for long, and any other page fails
// after a silence.

#include "imageio/render/RenderBackend.h"

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

namespace vellora::render {

namespace {

constexpr int Side = 100;

void Raw(const std::string& Bytes) {
  if (write(STDOUT_FILENO, Bytes.data(), Bytes.size()) < 0) _exit(4);
}

void SlowPage(const TBackendRequest& Request, TRenderAnswer&) {
  if (Request.Option("page") != "1") {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    throw ERenderFailure("the slow renderer gave up on the page");
  }
  Raw("image " + std::to_string(Side) + " " + std::to_string(Side) + " 8 72 72\n");
  for (int Y = 0; Y < Side; ++Y) {
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    Raw(std::string(Side, '\x80'));
  }
  Raw("done\n");
  _exit(0);
}

constexpr TBackendRow Backends[] = {{"pdf", SlowPage}};

} // namespace

} // namespace vellora::render

int main(int ArgC, char** ArgV) {
  return vellora::render::RenderMain(ArgC, ArgV, vellora::render::Backends);
}
