// A renderer whose back ends misbehave in every way a library or a broken
// child could, for the caller's side to meet, and two honest ones the
// caller's row handling is checked on.

#include "imageio/render/RenderBackend.h"
#include "imageio/render/RenderProtocol.h"

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace vellora::render {

namespace {

void Raw(const std::string& Bytes) {
  if (write(STDOUT_FILENO, Bytes.data(), Bytes.size()) < 0) _exit(4);
}

void Crash(const TBackendRequest&, TRenderAnswer& Answer) {
  Answer.Fact("pages", "1");
  Answer.BeginImage(4, 4, 8, 72, 72);
  // As the system delivers it, past any handler a checking build installed.
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
}

[[noreturn]] void Hang(const TBackendRequest&, TRenderAnswer&) {
  for (;;) pause();
}

// Address space runs out before the machine's memory does: nothing is touched.
[[noreturn]] void Greedy(const TBackendRequest&, TRenderAnswer&) {
  std::vector<std::unique_ptr<char[]>> Blocks;
  for (;;) Blocks.emplace_back(new char[size_t(1) << 30]);
}

void Huge(const TBackendRequest&, TRenderAnswer&) {
  Raw("image 100000 100000 8 300 300\n");
  for (;;) Raw(std::string(65536, '\xff'));
}

void Short(const TBackendRequest&, TRenderAnswer&) {
  Raw("image 4 4 8 72 72\n" + std::string(8, 'x'));
  _exit(0);
}

void Long(const TBackendRequest&, TRenderAnswer&) {
  Raw("image 2 2 8 72 72\n" + std::string(4, 'x') + "done\nmore\n");
  _exit(0);
}

void Garbled(const TBackendRequest&, TRenderAnswer&) {
  Raw("imagine 2 2 8 72 72\n");
  _exit(0);
}

void Endless(const TBackendRequest&, TRenderAnswer&) {
  Raw("fact note ");
  for (;;) Raw(std::string(65536, 'a'));
}

void Negative(const TBackendRequest&, TRenderAnswer&) {
  Raw("image -2 2 8 72 72\n");
  _exit(0);
}

void Empty(const TBackendRequest&, TRenderAnswer&) {}

void Wordy(const TBackendRequest&, TRenderAnswer& Answer) {
  Answer.Fact("long name " + std::string(600, 'n'), std::string(600, 'v') + "\nfact x y");
  Answer.Fact("pages", "2");
  const uint8_t White = 255;
  Answer.BeginImage(1, 1, 8, 72, 72);
  Answer.Row(&White);
}

// Any bytes at all: the text is the page's, not a line of the answer.
const std::string TextTold("line one\n\0 done\nline \xc3\xa9\f", 24);

void Text(const TBackendRequest&, TRenderAnswer& Answer) {
  Answer.Fact("pages", "1");
  Answer.Text(TextTold);
}

void ShortText(const TBackendRequest&, TRenderAnswer&) {
  Raw("text 100\n" + std::string(10, 't'));
  _exit(0);
}

void BoundlessText(const TBackendRequest&, TRenderAnswer&) {
  Raw("text 16777217\n");
  for (;;) Raw(std::string(65536, 't'));
}

void LongText(const TBackendRequest&, TRenderAnswer&) {
  Raw("text 3\nabcdef\ndone\n");
  _exit(0);
}

void NoLength(const TBackendRequest&, TRenderAnswer&) {
  Raw("text -3\nabc\ndone\n");
  _exit(0);
}

void TooMuchText(const TBackendRequest&, TRenderAnswer& Answer) {
  Answer.Text(std::string(MaxTextBytes + 1, 't'));
}

void Failing(const TBackendRequest&, TRenderAnswer&) {
  throw ERenderFailure("the document says no");
}

// Pixel values made from the position and the document's first byte.
uint8_t Value(int X, int Y, int Channel, const TBackendRequest& Request) {
  return uint8_t(X * 7 + Y * 13 + Channel * 50 + Request.Document[0]);
}

template <int Bits> void Pattern(const TBackendRequest& Request, TRenderAnswer& Answer) {
  constexpr int Width = 5, Height = 3, Channels = Bits / 8;
  Answer.Fact("options", std::to_string(Request.Options.size()));
  Answer.Fact("size", std::to_string(Request.Document.size()));
  Answer.BeginImage(Width, Height, Bits, 96, 120);
  std::vector<uint8_t> Row(Width * Channels);
  for (int Y = 0; Y < Height; ++Y) {
    for (int X = 0; X < Width; ++X)
      for (int C = 0; C < Channels; ++C) Row[size_t(X * Channels + C)] = Value(X, Y, C, Request);
    Answer.Row(Row.data());
  }
}

constexpr TBackendRow Backends[] = {
    {"crash", Crash},
    {"hang", Hang},
    {"greedy", Greedy},
    {"huge", Huge},
    {"short", Short},
    {"long", Long},
    {"garbled", Garbled},
    {"endless", Endless},
    {"negative", Negative},
    {"empty", Empty},
    {"failing", Failing},
    {"grey", Pattern<8>},
    {"alpha", Pattern<32>},
    {"wordy", Wordy},
    {"text", Text},
    {"short-text", ShortText},
    {"boundless-text", BoundlessText},
    {"long-text", LongText},
    {"no-length", NoLength},
    {"too-much-text", TooMuchText},
};

} // namespace

} // namespace vellora::render

int main(int ArgC, char** ArgV) {
  return vellora::render::RenderMain(ArgC, ArgV, vellora::render::Backends);
}
