/*
 * Runs one back end over the document on standard input and writes its answer to standard output.
 * RenderMain parses the options, sets the process limits, looks up the back end, then maps the
 * document and calls it. TRenderAnswer gathers lines and pixel rows in one buffer, and its flags
 * and row count enforce the order of facts, then one image or text, then the closing line.
 * Exceptions from the back end or from those checks end in Fail and exit code 1.
 */
#include "imageio/render/RenderBackend.h"
#include "imageio/render/RenderProtocol.h"
#include "platform/FileDescriptor.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <new>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellora::render {

namespace {

constexpr size_t FlushBytes = size_t(1) << 20;
// Far above any page or frame worth rendering; the caller's time limit ends
// what this does not.
constexpr rlim_t AddressSpaceLimit = rlim_t(4) << 30;

// The text after Name= in Argument, or nothing.
bool OptionOf(std::string_view Argument, std::string& Name, std::string& Value) {
  const size_t Equals = Argument.find('=');
  // Split at the first equals sign: "a=b=c" gives the value "b=c", while "=b" has no name and is
  // refused.
  if (Equals == std::string_view::npos || Equals == 0) return false;
  Name = Argument.substr(0, Equals);
  Value = Argument.substr(Equals + 1);
  return true;
}

int64_t NumberOr(const std::string& Text, int64_t Default) {
  int64_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  // Text that is empty, has trailing characters, overflows, or is zero or negative gives Default,
  // so a limit read this way is always positive.
  return Error == std::errc() && End == Text.data() + Text.size() && Value > 0 ? Value : Default;
}

// The address space would be the one limit a sanitizer's shadow memory
// cannot live with; its builds keep the time limits only.
void LimitMemory() {
#if !defined(__SANITIZE_ADDRESS__)
  const rlimit Memory{AddressSpaceLimit, AddressSpaceLimit};
  setrlimit(RLIMIT_AS, &Memory);
#endif
}

// A crash dumps no core: the caller reports it, and the document may be private.
void LimitSelf(int64_t CpuSeconds) {
  LimitMemory();
  const rlimit NoCore{0, 0};
  setrlimit(RLIMIT_CORE, &NoCore);
  // Soft and hard limits are equal, so no library code can raise the soft one later.
  const rlimit Cpu{rlim_t(CpuSeconds), rlim_t(CpuSeconds)};
  setrlimit(RLIMIT_CPU, &Cpu);
}

// The document on standard input, mapped: a regular file or a sealed copy.
class TMappedDocument {
public:
  explicit TMappedDocument(int Fd) {
    struct stat Status {};
    if (fstat(Fd, &Status) != 0 || !S_ISREG(Status.st_mode))
      throw ERenderFailure("the document is not a file");
    if (Status.st_size <= 0) throw ERenderFailure("the document is empty");
    FSize = size_t(Status.st_size);
    // If this or an earlier check throws, the destructor does not run, so munmap never sees a
    // failed mapping.
    FAddress = mmap(nullptr, FSize, PROT_READ, MAP_PRIVATE, Fd, 0);
    if (FAddress == MAP_FAILED) throw ERenderFailure("the document cannot be read");
  }
  ~TMappedDocument() { munmap(FAddress, FSize); }
  // A copy would unmap the same pages twice.
  TMappedDocument(const TMappedDocument&) = delete;
  TMappedDocument& operator=(const TMappedDocument&) = delete;

  std::span<const uint8_t> Bytes() const { return {static_cast<const uint8_t*>(FAddress), FSize}; }

private:
  void* FAddress = nullptr;
  size_t FSize = 0;
};

TRenderBackend BackendFor(std::string_view Kind, std::span<const TBackendRow> Backends) {
  for (const TBackendRow& Row : Backends)
    if (Row.Kind == Kind) return Row.Render;
  return nullptr;
}

void Render(TRenderBackend Backend, TBackendRequest& Request, TRenderAnswer& Answer) {
  // The mapping lasts only for this call, and Request.Document points into it, so nothing may read
  // the document after the return. A back end that throws skips Succeed.
  const TMappedDocument Document(STDIN_FILENO);
  Request.Document = Document.Bytes();
  Backend(Request, Answer);
  Answer.Succeed();
}

} // namespace

std::string TBackendRequest::Option(std::string_view Name, std::string_view Default) const {
  // The first match wins even if its value is empty; Default stands in only for a name that was
  // not given.
  for (const auto& [Key, Value] : Options)
    if (Key == Name) return Value;
  return std::string(Default);
}

TRenderAnswer::~TRenderAnswer() {
  Flush();
}

void TRenderAnswer::Fact(std::string_view Name, std::string_view Value) {
  if (FImageBegun || FTextTold) throw std::logic_error("a fact after the image or text");
  std::string Word(Name);
  // A space separates the name from the value on the line, so "page count" goes out as
  // "page-count".
  std::replace(Word.begin(), Word.end(), ' ', '-');
  Line(std::string(FactWord) + " " + Word + " " + std::string(Value));
}

void TRenderAnswer::BeginImage(int Width, int Height, int BitsPerPixel, double DpiX, double DpiY) {
  if (FImageBegun || FTextTold || Width <= 0 || Height <= 0 || !IsBitsPerPixel(BitsPerPixel))
    throw std::logic_error("an image that cannot be sent");
  char Text[MaxLineBytes];
  // Seventeen significant digits let the reader recover each double exactly.
  std::snprintf(Text, sizeof Text, "%s %d %d %d %.17g %.17g", ImageWord.data(), Width, Height,
                BitsPerPixel, DpiX, DpiY);
  Line(Text);
  FImageBegun = true;
  // Rounded up to whole bytes: 10 pixels at 1 bit take 2 bytes.
  FRowBytes = RowBytes(Width, BitsPerPixel);
  FRowsLeft = Height;
}

void TRenderAnswer::Row(const uint8_t* Bytes) {
  if (FRowsLeft <= 0) throw std::logic_error("a row beyond the image");
  --FRowsLeft;
  // The bytes are copied into the buffer, so a back end may reuse one row buffer for the whole
  // image.
  Put(Bytes, size_t(FRowBytes));
}

void TRenderAnswer::Text(std::string_view Utf8) {
  if (FImageBegun || FTextTold) throw std::logic_error("a text after the image or text");
  if (Utf8.size() > MaxTextBytes)
    throw ERenderFailure("the page's text is larger than " + std::to_string(MaxTextBytes >> 20) +
                         " MiB");
  // The length goes ahead of the bytes because the text may itself contain line breaks.
  Line(std::string(TextWord) + " " + std::to_string(Utf8.size()));
  Put(Utf8.data(), Utf8.size());
  FTextTold = true;
}

void TRenderAnswer::Succeed() {
  // Throwing here, before the closing line is written, lets RenderMain turn a short image into a
  // failure.
  if (FImageBegun && FRowsLeft > 0) throw std::logic_error("an image without all its rows");
  Line(DoneWord);
  Flush();
}

void TRenderAnswer::Fail(std::string_view Reason) {
  if (FImageBegun || FTextTold) {
    // The caller counts the rows or the text's bytes and finds them short:
    // no line can follow.
    FPending.clear();
    return;
  }
  Line(std::string(ErrorWord) + " " + std::string(Reason));
  Flush();
}

// Cut to what the caller reads, its own line breaks made blanks.
void TRenderAnswer::Line(std::string_view Text) {
  // One byte is kept for the newline, so 1023 characters of text make a full line of 1024.
  std::string Shown(Text.substr(0, MaxLineBytes - 1));
  std::replace_if(
      Shown.begin(), Shown.end(), [](char C) { return C == '\n' || C == '\r'; }, ' ');
  Shown += '\n';
  Put(Shown.data(), Shown.size());
}

void TRenderAnswer::Put(const void* Bytes, size_t Count) {
  const auto* From = static_cast<const uint8_t*>(Bytes);
  FPending.insert(FPending.end(), From, From + Count);
  // The buffer can pass FlushBytes by the size of the last piece put in; it is then written out
  // whole.
  if (FPending.size() >= FlushBytes) Flush();
}

// A caller that stopped listening ends the child: there is no one to tell.
void TRenderAnswer::Flush() {
  if (FPending.empty()) return;
  // _exit runs no destructors, so ~TRenderAnswer does not try the failed write again.
  if (!WriteAll(FFd, reinterpret_cast<const char*>(FPending.data()), FPending.size())) _exit(3);
  FPending.clear();
}

int RenderMain(int ArgC, char** ArgV, std::span<const TBackendRow> Backends) {
  // Declared outside the try block so that the handlers can still report through it.
  TRenderAnswer Answer(STDOUT_FILENO);
  if (ArgC < 2) {
    Answer.Fail("the renderer was asked for no kind");
    return 2;
  }
  TBackendRequest Request;
  // The kind is argument 1, so options start at 2; an argument without a name and an equals sign
  // is skipped.
  for (int I = 2; I < ArgC; ++I) {
    std::string Name, Value;
    if (OptionOf(ArgV[I], Name, Value)) Request.Options.emplace_back(Name, Value);
  }
  // The limits are in force before the document is mapped or any back end runs; 60 seconds when
  // none is given.
  LimitSelf(NumberOr(Request.Option(CpuSecondsOption), 60));
  // The default is 268,435,456 pixels.
  Request.MaxPixels = NumberOr(Request.Option(MaxPixelsOption), int64_t(1) << 28);
  const std::string_view Kind = ArgV[1];
  const TRenderBackend Backend = BackendFor(Kind, Backends);
  if (!Backend) {
    Answer.Fail("there is no renderer for " + std::string(Kind));
    return 1;
  }
  try {
    Render(Backend, Request, Answer);
    return 0;
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to come before the general one to
    // give this reason.
    Answer.Fail("the renderer ran out of memory");
  } catch (const std::exception& Error) {
    Answer.Fail(Error.what());
  }
  return 1;
}

} // namespace vellora::render
