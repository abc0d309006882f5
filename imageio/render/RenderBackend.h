#pragma once
// The renderer's side: what a back end is handed and how it answers. A back
// end is one function in a file of its own, listed under the kind the caller
// names in the table of the program that links its library (RenderMain.cpp,
// MediaRenderMain.cpp), and that kind under its program in ChildRender.cpp.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellora::render {

struct TBackendRequest {
  std::span<const uint8_t> Document;
  std::vector<std::pair<std::string, std::string>> Options;
  // Refuse, before rendering, an image of more pixels than this.
  int64_t MaxPixels = 0;

  // The first value given for Name, else Default.
  std::string Option(std::string_view Name, std::string_view Default = {}) const;
  // Only the facts are asked for ({"facts", "only"}): no image.
  bool FactsOnly() const { return Option("facts") == "only"; }
  // The page's own text is asked for ({"text", "only"}): no image.
  bool TextOnly() const { return Option("text") == "only"; }
};

// A failure the back end names: its text is the reason the caller gets.
class ERenderFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The answer on standard output (RenderProtocol.h for the bytes). A back end
// tells its facts, then either returns (facts only), tells the page's text,
// or begins one image and hands over every one of its rows, top first.
class TRenderAnswer {
public:
  explicit TRenderAnswer(int Fd) : FFd(Fd) {}
  ~TRenderAnswer();
  TRenderAnswer(const TRenderAnswer&) = delete;
  TRenderAnswer& operator=(const TRenderAnswer&) = delete;

  void Fact(std::string_view Name, std::string_view Value);
  void BeginImage(int Width, int Height, int BitsPerPixel, double DpiX, double DpiY);
  // RowBytes(Width, BitsPerPixel) bytes of the next row.
  void Row(const uint8_t* Bytes);
  // Refused with a reason beyond MaxTextBytes.
  void Text(std::string_view Utf8);

  // For the renderer's main: ends the answer with success or with Reason.
  void Succeed();
  void Fail(std::string_view Reason);

private:
  void Line(std::string_view Text);
  void Put(const void* Bytes, size_t Count);
  void Flush();

  int FFd;
  std::vector<uint8_t> FPending;
  bool FImageBegun = false;
  bool FTextTold = false;
  int64_t FRowBytes = 0;
  int64_t FRowsLeft = 0;
};

using TRenderBackend = void (*)(const TBackendRequest& Request, TRenderAnswer& Answer);

struct TBackendRow {
  std::string_view Kind;
  TRenderBackend Render;
};

// The renderer's main over its table of back ends: limits itself, maps the
// document, runs the back end the first argument names and answers.
int RenderMain(int ArgC, char** ArgV, std::span<const TBackendRow> Backends);

} // namespace vellora::render
