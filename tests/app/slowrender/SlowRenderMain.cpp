// A renderer that takes its time: built twice, as the PDF renderer and as
// the media renderer. PDF page 1, a Windows metafile's drawing and a video's
// frame come a row every few milliseconds, never silent for long; any other
// PDF page, and an enhanced metafile's size, fail after a silence; a video
// that says "slow size" tells its size after a silence.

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

[[noreturn]] void GiveUpAfterSilence(const std::string& Reason) {
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  throw ERenderFailure(Reason);
}

[[noreturn]] void SlowImage(int Bits) {
  Raw("image " + std::to_string(Side) + " " + std::to_string(Side) + " " + std::to_string(Bits) +
      " 72 72\n");
  for (int Y = 0; Y < Side; ++Y) {
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
    Raw(std::string(size_t(Side * Bits / 8), '\x80'));
  }
  Raw("done\n");
  _exit(0);
}

void SlowPage(const TBackendRequest& Request, TRenderAnswer&) {
  if (Request.Option("page") != "1") GiveUpAfterSilence("the slow renderer gave up on the page");
  SlowImage(8);
}

void TellSize(TRenderAnswer& Answer) {
  Answer.Fact("width", std::to_string(Side));
  Answer.Fact("height", std::to_string(Side));
}

void SlowDrawing(const TBackendRequest& Request, TRenderAnswer& Answer) {
  if (Request.FactsOnly()) return TellSize(Answer);
  SlowImage(Request.Option("alpha") == "yes" ? 32 : 24);
}

void SlowSize(const TBackendRequest&, TRenderAnswer&) {
  GiveUpAfterSilence("the slow renderer gave up on the size");
}

// A video whose file says so is slow to tell its size and quick with its frame.
void SlowFrame(const TBackendRequest& Request, TRenderAnswer& Answer) {
  const std::string_view Document(reinterpret_cast<const char*>(Request.Document.data()),
                                  Request.Document.size());
  const bool SlowSize = Document == "slow size";
  if (SlowSize && Request.FactsOnly()) std::this_thread::sleep_for(std::chrono::milliseconds(600));
  if (Request.FactsOnly()) return TellSize(Answer);
  if (!SlowSize) SlowImage(24);
  const std::string Row(size_t(Side) * 3, '\x80');
  Answer.BeginImage(Side, Side, 24, 72, 72);
  for (int Y = 0; Y < Side; ++Y) Answer.Row(reinterpret_cast<const uint8_t*>(Row.data()));
}

constexpr TBackendRow Backends[] = {
    {"pdf", SlowPage}, {"wmf", SlowDrawing}, {"emf", SlowSize}, {"avi", SlowFrame}};

} // namespace

} // namespace vellora::render

int main(int ArgC, char** ArgV) {
  return vellora::render::RenderMain(ArgC, ArgV, vellora::render::Backends);
}
