#include "imageio/render/ChildRender.h"

#include "imageio/Progress.h"
#include "imageio/Stream.h"
#include "imageio/render/RenderProtocol.h"
#include "platform/FileDescriptor.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "raster/RasterBitmap.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/mman.h>

namespace vellora {

namespace {

using TClock = std::chrono::steady_clock;
using namespace render;

constexpr int PipeBytes = 1 << 20;
constexpr size_t ReadBlock = PipeBytes;
constexpr size_t CopyBlock = size_t(1) << 20;
constexpr int CpuSecondsBeyondTime = 1;
constexpr auto IdleInterval = std::chrono::milliseconds(20);

// What the fonts' library, and in checked builds the sanitizers, read; the
// rest of the caller's environment is none of the child's business.
constexpr const char* PassedVariables[] = {
    "HOME",          "XDG_CACHE_HOME",  "XDG_CONFIG_HOME", "XDG_DATA_HOME",
    "XDG_DATA_DIRS", "FONTCONFIG_FILE", "FONTCONFIG_PATH", "ASAN_OPTIONS",
    "UBSAN_OPTIONS", "LSAN_OPTIONS",
};

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> Environment;
  for (const char* Name : PassedVariables)
    if (const char* Value = getenv(Name)) Environment.push_back(std::string(Name) + "=" + Value);
  return Environment;
}

// The program of each kind's library family; a kind no program knows is
// refused by the first, with its reason.
struct TRendererProgram {
  std::string_view Kind;
  const char* Program;
};

constexpr TRendererProgram RendererPrograms[] = {
    {"pdf", "vellora-render"},
    {"wmf", "vellora-render-media"},
    {"emf", "vellora-render-media"},
    {"avi", "vellora-render-media"},
};

const char* RendererFor(const std::string& Kind) {
  for (const TRendererProgram& Row : RendererPrograms)
    if (Row.Kind == Kind) return Row.Program;
  return RendererPrograms[0].Program;
}

std::string RendererName(const std::string& Kind) {
  std::string Name = Kind;
  std::transform(Name.begin(), Name.end(), Name.begin(),
                 [](unsigned char C) { return char(std::toupper(C)); });
  return "the " + Name + " renderer";
}

std::string Seconds(int Milliseconds) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%g", Milliseconds / 1000.0);
  return Text;
}

std::string SignalName(int Signal) {
  const char* Abbreviation = sigabbrev_np(Signal);
  return Abbreviation ? std::string("SIG") + Abbreviation : "number " + std::to_string(Signal);
}

// A failure of the caller's side, before the child could answer.
class EChildFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The whole stream into Fd, the stream left where it stood.
void CopyStream(TStream& Stream, int Fd) {
  const int64_t Position = Stream.Position();
  if (!Stream.Seek(0)) throw EChildFailure("the document cannot be read");
  std::vector<uint8_t> Block(CopyBlock);
  while (size_t Got = Stream.Read(Block.data(), Block.size()))
    if (!WriteAll(Fd, reinterpret_cast<const char*>(Block.data()), Got))
      throw EChildFailure("no room for a copy of the document: " + std::string(strerror(errno)));
  Stream.Seek(Position);
}

// The document as the child's standard input: a file stream's own
// descriptor, else a sealed in-memory copy that nobody can change under it.
class TDocumentDescriptor {
public:
  explicit TDocumentDescriptor(TStream& Stream) {
    if (const auto* File = dynamic_cast<const TFileStream*>(&Stream)) {
      FFd = File->Descriptor();
      return;
    }
    FCopy =
        std::make_unique<TFd>(memfd_create("vellora-document", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!FCopy->Valid())
      throw EChildFailure("no room for a copy of the document: " + std::string(strerror(errno)));
    CopyStream(Stream, FCopy->Get());
    if (fcntl(FCopy->Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL))
      throw EChildFailure("the copy of the document cannot be sealed");
    FFd = FCopy->Get();
  }
  int Get() const { return FFd; }

private:
  std::unique_ptr<TFd> FCopy;
  int FFd = -1;
};

// The read end of the child's standard output, read with the deadline in
// large blocks: each wait for the pipe is a switch between the two processes.
// The caller's Idle runs between the waits, and between blocks when a child
// trickles its answer.
class TAnswerPipe {
public:
  TAnswerPipe(int Fd, TClock::time_point Deadline, const std::function<void()>& Idle)
      : FFd(Fd), FDeadline(Deadline), FIdle(Idle), FBuffer(new uint8_t[ReadBlock]) {}

  // The next line without its newline; nothing at the end, past the
  // deadline, or for a line longer than MaxLineBytes.
  std::optional<std::string> Line() {
    for (;;) {
      const uint8_t* Begin = FBuffer.get() + FStart;
      const uint8_t* End =
          std::find(Begin, static_cast<const uint8_t*>(FBuffer.get() + FEnd), uint8_t('\n'));
      if (End != FBuffer.get() + FEnd) {
        FStart += size_t(End - Begin) + 1;
        return std::string(Begin, End);
      }
      if (Pending() >= MaxLineBytes) {
        FOverlong = true;
        return std::nullopt;
      }
      if (!Fill()) return std::nullopt;
    }
  }

  // Exactly Count bytes into To; false when the answer ends first.
  bool Bytes(uint8_t* To, size_t Count) {
    while (Count > 0) {
      if (Pending() == 0 && !Fill()) return false;
      const size_t Taken = std::min(Count, Pending());
      std::memcpy(To, FBuffer.get() + FStart, Taken);
      FStart += Taken;
      To += Taken;
      Count -= Taken;
    }
    return true;
  }

  // True when nothing follows.
  bool AtEnd() { return Pending() == 0 && !Fill(); }
  bool Late() const { return FLate; }
  bool Overlong() const { return FOverlong; }

private:
  size_t Pending() const { return FEnd - FStart; }

  // More bytes after those pending, once the pipe has some; false at its
  // end or the deadline.
  bool Fill() {
    std::memmove(FBuffer.get(), FBuffer.get() + FStart, Pending());
    FEnd = Pending();
    FStart = 0;
    int Ready;
    int64_t Left;
    do {
      IdleWhenDue();
      Left =
          std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
      const int64_t Wait = FIdle ? std::min<int64_t>(Left, IdleInterval.count()) : Left;
      pollfd Poll{FFd, POLLIN, 0};
      Ready = Left > 0 ? poll(&Poll, 1, int(std::min<int64_t>(Wait, INT32_MAX))) : 0;
    } while ((Ready < 0 && errno == EINTR) || (Ready == 0 && Left > 0 && FIdle));
    if (Ready == 0) {
      FLate = true;
      return false;
    }
    ssize_t Got;
    do Got = read(FFd, FBuffer.get() + FEnd, ReadBlock - FEnd);
    while (Got < 0 && errno == EINTR);
    if (Got <= 0) return false;
    FEnd += size_t(Got);
    return true;
  }

  void IdleWhenDue() {
    if (!FIdle || TClock::now() < FNextIdle) return;
    FIdle();
    FNextIdle = TClock::now() + IdleInterval;
  }

  int FFd;
  TClock::time_point FDeadline;
  const std::function<void()>& FIdle;
  TClock::time_point FNextIdle = TClock::now() + IdleInterval;
  std::unique_ptr<uint8_t[]> FBuffer;
  size_t FStart = 0;
  size_t FEnd = 0;
  bool FLate = false;
  bool FOverlong = false;
};

// How the answer went: Complete, or the child said why not (Refused), or
// it stopped short (Short: its exit tells more), or it broke the protocol.
enum class TAnswerEnd { Complete, Refused, Short, Broken };

struct TAnswer {
  TAnswerEnd End = TAnswerEnd::Short;
  std::string Reason;
};

std::vector<std::string> Words(const std::string& Line, size_t Count) {
  std::vector<std::string> Result;
  size_t Start = 0;
  while (Result.size() + 1 < Count) {
    const size_t Space = Line.find(' ', Start);
    if (Space == std::string::npos) break;
    Result.push_back(Line.substr(Start, Space - Start));
    Start = Space + 1;
  }
  Result.push_back(Line.substr(Start));
  return Result;
}

template <typename T> bool Number(const std::string& Text, T& Value) {
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return Error == std::errc() && End == Text.data() + Text.size();
}

// The request asks for what Name names alone ({"facts", "only"}).
bool AsksOnly(const TRenderRequest& Request, std::string_view Name) {
  for (const auto& [Key, Value] : Request.Options)
    if (Key == Name) return Value == "only";
  return false;
}

TPixelFormat StoreFormat(int Bits) {
  switch (Bits) {
  case 1:
    return pf1bw;
  case 8:
    return pf8gray;
  default:
    return pf24bgr;
  }
}

// Reads the child's answer into Image and Bitmap.
class TAnswerReader {
public:
  TAnswerReader(TAnswerPipe& Pipe, const TRenderRequest& Request, TRenderedImage& Image,
                TRasterBitmap& Bitmap)
      : FPipe(Pipe), FRequest(Request), FImage(Image), FBitmap(Bitmap),
        FName(RendererName(Request.Kind)) {}

  TAnswer Read() {
    while (std::optional<std::string> Line = FPipe.Line()) {
      const std::vector<std::string> Parts = Words(*Line, 2);
      if (Parts[0] == FactWord && Parts.size() == 2) {
        if (!Fact(Parts[1])) return Broken("told too many facts");
      } else if (Parts[0] == ErrorWord && Parts.size() == 2) {
        return {TAnswerEnd::Refused, Parts[1]};
      } else if (Parts[0] == ImageWord && Parts.size() == 2) {
        return Pixels(Parts[1]);
      } else if (Parts[0] == TextWord && Parts.size() == 2 && AsksOnly(FRequest, "text")) {
        return PageText(Parts[1]);
      } else if (*Line == DoneWord) {
        return Ending();
      } else {
        return Broken("answered what is not understood");
      }
    }
    if (FPipe.Overlong()) return Broken("answered a line too long");
    return Short();
  }

private:
  bool Fact(const std::string& Text) {
    if (FImage.Facts.size() >= size_t(MaxFacts)) return false;
    const std::vector<std::string> Parts = Words(Text, 2);
    FImage.Facts.emplace_back(Parts[0], Parts.size() == 2 ? Parts[1] : std::string());
    return true;
  }

  TAnswer Pixels(const std::string& Header) {
    const std::vector<std::string> Parts = Words(Header, 5);
    int Width = 0, Height = 0, Bits = 0;
    double DpiX = 0, DpiY = 0;
    if (Parts.size() != 5 || !Number(Parts[0], Width) || !Number(Parts[1], Height) ||
        !Number(Parts[2], Bits) || !Number(Parts[3], DpiX) || !Number(Parts[4], DpiY) ||
        Width <= 0 || Height <= 0 || !IsBitsPerPixel(Bits) || !std::isfinite(DpiX) ||
        !std::isfinite(DpiY) || DpiX < 0 || DpiY < 0)
      return Broken("promised an image that cannot be");
    if (int64_t(Width) * Height > FRequest.MaxPixels)
      return Broken("promised " + std::to_string(Width) + " x " + std::to_string(Height) +
                    " pixels, more than " + std::to_string(FRequest.MaxPixels));
    if (!Allocate(Width, Height, Bits))
      return {TAnswerEnd::Broken, "there is no room for the " + std::to_string(Width) + " x " +
                                      std::to_string(Height) + " image"};
    if (!Rows(Bits)) return Short();
    FImage.Width = Width;
    FImage.Height = Height;
    FImage.BitsPerPixel = Bits;
    FImage.DpiX = DpiX;
    FImage.DpiY = DpiY;
    return AfterBody("the image");
  }

  // The text's bytes are not looked into: a length beyond the limit is
  // refused before any room is made for it.
  TAnswer PageText(const std::string& Length) {
    size_t Bytes = 0;
    if (!Number(Length, Bytes)) return Broken("promised a text that cannot be");
    if (Bytes > MaxTextBytes)
      return Broken("promised " + Length + " bytes of text, more than " +
                    std::to_string(MaxTextBytes));
    FImage.Text.resize(Bytes);
    if (!FPipe.Bytes(reinterpret_cast<uint8_t*>(FImage.Text.data()), Bytes)) return Short();
    FTextTold = true;
    return AfterBody("the text");
  }

  // Only the end of the answer may follow What the child promised.
  TAnswer AfterBody(const std::string& What) {
    const std::optional<std::string> Last = FPipe.Line();
    if (!Last) return Short();
    if (*Last != DoneWord) return Broken("sent more than " + What + " it promised");
    return Ending();
  }

  bool Allocate(int Width, int Height, int Bits) {
    if (!FBitmap.TryAllocate(Width, Height, StoreFormat(Bits))) return false;
    if (Bits != 32) return true;
    try {
      FBitmap.AlphaChannel();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // Each row straight into its store; the alignment bytes after it zeroed,
  // so that no byte of the store is left as the heap gave it.
  bool Rows(int Bits) {
    const size_t Bytes = size_t(RowBytes(FBitmap.Width(), Bits));
    const size_t Stored = size_t(RowBytes(FBitmap.Width(), FBitmap.BitCount()));
    std::vector<uint8_t> WithAlpha(Bits == 32 ? Bytes : 0);
    for (int Y = 0; Y < FBitmap.Height(); ++Y) {
      if (Bits == 32) {
        if (!FPipe.Bytes(WithAlpha.data(), Bytes)) return false;
        SplitAlpha(WithAlpha.data(), Y);
      } else if (!FPipe.Bytes(FBitmap.Scanline(Y), Bytes)) {
        return false;
      }
      uint8_t* Row = FBitmap.Scanline(Y);
      std::fill(Row + Stored, Row + FBitmap.RowLen(), uint8_t(0));
    }
    return true;
  }

  void SplitAlpha(const uint8_t* From, int Y) {
    uint8_t* Alpha = FBitmap.AlphaChannel().Scanline(Y);
    std::fill(Alpha + FBitmap.Width(), Alpha + FBitmap.AlphaChannel().RowLen(), uint8_t(0));
    for (int X = 0; X < FBitmap.Width(); ++X) Alpha[X] = From[4 * X + 3];
    uint8_t* Colour = FBitmap.Scanline(Y);
    for (int X = 0; X < FBitmap.Width(); ++X) std::memcpy(Colour + 3 * X, From + 4 * X, 3);
  }

  TAnswer Ending() {
    if (!FPipe.AtEnd()) return Broken("sent more than its answer");
    if (FPipe.Late()) return Short();
    if (AsksOnly(FRequest, "text")) {
      if (!FTextTold) return Broken("answered without the page's text");
    } else if (FImage.Width == 0 && !AsksOnly(FRequest, "facts")) {
      return Broken("answered without an image");
    }
    return {TAnswerEnd::Complete, {}};
  }

  TAnswer Short() const { return {TAnswerEnd::Short, {}}; }
  TAnswer Broken(const std::string& What) const { return {TAnswerEnd::Broken, FName + " " + What}; }

  TAnswerPipe& FPipe;
  const TRenderRequest& FRequest;
  TRenderedImage& FImage;
  TRasterBitmap& FBitmap;
  std::string FName;
  bool FTextTold = false;
};

std::vector<std::string> ChildArguments(const TRenderRequest& Request) {
  const int CpuSeconds = (std::max(Request.TimeLimitMs, 0) + 999) / 1000 + CpuSecondsBeyondTime;
  std::vector<std::string> Arguments{
      Request.Kind,
      std::string(MaxPixelsOption) + "=" + std::to_string(Request.MaxPixels),
      std::string(CpuSecondsOption) + "=" + std::to_string(CpuSeconds),
  };
  for (const auto& [Name, Value] : Request.Options) Arguments.push_back(Name + "=" + Value);
  return Arguments;
}

// The reason a child gives by how it ended, when its answer stopped short.
std::string EndingReason(const std::string& Name, const TProcessResult& Ended,
                         const TRenderRequest& Request) {
  if (Ended.Outcome == TProcessOutcome::TimedOut || Ended.Signal == SIGXCPU)
    return Name + " took longer than " + Seconds(Request.TimeLimitMs) + " s";
  if (Ended.Signal) return Name + " was ended by signal " + SignalName(Ended.Signal);
  if (Ended.ExitStatus) return Name + " failed with status " + std::to_string(Ended.ExitStatus);
  return Name + " ended its answer early";
}

TRenderedImage Failed(TRasterBitmap& Bitmap, std::string Reason) {
  Bitmap.Allocate(0, 0, pfNoFormat);
  TRenderedImage Image;
  Image.Reason = std::move(Reason);
  return Image;
}

TRenderedImage RunChild(const std::string& Program, const TRenderRequest& Request,
                        TRasterBitmap& Bitmap) {
  const std::string Name = RendererName(Request.Kind);
  if (!Request.Document) throw EChildFailure("there is no document to render");
  const TDocumentDescriptor Document(*Request.Document);
  int Ends[2];
  if (pipe2(Ends, O_CLOEXEC) != 0)
    throw EChildFailure(Name + " could not be started: " + strerror(errno));
  const TFd Reading(Ends[0]);
  std::optional<TFd> Writing(std::in_place, Ends[1]);
  // Room for a megabyte of rows at a time, where the system allows it: each
  // wait for the pipe is a switch between the two processes.
  fcntl(Ends[1], F_SETPIPE_SZ, PipeBytes);

  TProcessSpec Spec;
  Spec.Program = Program;
  Spec.Arguments = ChildArguments(Request);
  Spec.Environment = ChildEnvironment();
  Spec.StandardInput = Document.Get();
  Spec.StandardOutput = Writing->Get();
  const TClock::time_point Deadline =
      TClock::now() + std::chrono::milliseconds(std::max(Request.TimeLimitMs, 0));
  TChildProcess Child(Spec);
  Writing.reset();
  if (Child.StartError())
    throw EChildFailure(Name + " could not be started: " + strerror(Child.StartError()));

  TRenderedImage Image;
  TAnswerPipe Pipe(Reading.Get(), Deadline, Request.Idle);
  const TAnswer Answer = TAnswerReader(Pipe, Request, Image, Bitmap).Read();
  if (Answer.End == TAnswerEnd::Broken) return Failed(Bitmap, Answer.Reason);
  const TProcessResult Ended = Child.Wait(Pipe.Late() ? TClock::now() : Deadline, Request.Idle);
  if (Answer.End == TAnswerEnd::Refused) return Failed(Bitmap, Answer.Reason);
  if (Answer.End == TAnswerEnd::Short || Ended.Outcome != TProcessOutcome::Ended || Ended.Signal ||
      Ended.ExitStatus)
    return Failed(Bitmap, EndingReason(Name, Ended, Request));
  Image.Ok = true;
  return Image;
}

} // namespace

std::string TRenderedImage::Fact(const std::string& Name) const {
  for (const auto& [Key, Value] : Facts)
    if (Key == Name) return Value;
  return {};
}

std::function<void()> IdleReporting(const TProgressRec& Progress) {
  if (!Progress.Handler || !*Progress.Handler) return {};
  return [&Progress] { Progress.Report(0); };
}

TRenderedImage RenderInChild(const TRenderRequest& Request, TRasterBitmap& Bitmap) {
  return RenderInChildProgram(ProgramFolder() + "/" + RendererFor(Request.Kind), Request, Bitmap);
}

TRenderedImage RenderInChildProgram(const std::string& Program, const TRenderRequest& Request,
                                    TRasterBitmap& Bitmap) {
  try {
    return RunChild(Program, Request, Bitmap);
  } catch (const EChildFailure& Failure) {
    return Failed(Bitmap, Failure.what());
  }
}

} // namespace vellora
