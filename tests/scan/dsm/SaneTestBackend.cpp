#include "SaneTestBackend.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace vellora::dsm {

namespace {

std::string PrivateFolder() {
  // mkdtemp replaces the six X's in place, so the string then holds the real path.
  std::string Pattern = "/tmp/vellora-dsm-test-XXXXXX";
  if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
  return Pattern;
}

void Write(const std::string& Path, const std::string& Text) {
  std::ofstream(Path) << Text;
}

// Empty until the installation is done, and so also the flag that makes a second call return at
// once.
std::string& Home() {
  static std::string Folder;
  return Folder;
}

// Record is a plain function without an object, so it finds its window here. Only one recording
// window may exist at a time.
TRecordingWindow* Recorder = nullptr;

std::atomic<int> RefusedAsynchronousCancels{0};

// Keeps the backend mapped after sane_exit unloads it, so that a leak report
// can name it.
void PinTestBackend() {
  Dl_info Sane{};
  void* Init = dlsym(RTLD_DEFAULT, "sane_init");
  if (!Init || !dladdr(Init, &Sane) || !Sane.dli_fname) return;
  std::string Folder = Sane.dli_fname;
  // Keeps the slash: /usr/lib/libsane.so.1 becomes /usr/lib/, to which the backend's relative path
  // is added.
  Folder.erase(Folder.rfind('/') + 1);
  dlopen((Folder + "sane/libsane-test.so.1").c_str(), RTLD_NOW | RTLD_NODELETE);
}

// Skips blanks and comments between the header's fields.
int HeaderNumber(std::istream& In) {
  while (true) {
    int C = In.peek();
    if (C == '#')
      In.ignore(1 << 20, '\n');
    else if (std::isspace(C))
      In.get();
    else
      break;
  }
  int Value = -1;
  In >> Value;
  return Value;
}

} // namespace

void InstallSaneTestBackend() {
  if (!Home().empty()) return;
  std::string Sane = PrivateFolder();
  Write(Sane + "/dll.conf", "test\n");
  // Every setting is named: the backend leaves the ones a file omits at zero.
  Write(Sane + "/test.conf", "number_of_devices 2\n"
                             "mode Gray\n"
                             "depth 8\n"
                             "resolution_min 1.0\n"
                             "resolution_max 1200.0\n"
                             "resolution_quant 1.0\n"
                             "resolution 50.0\n"
                             "test-picture \"Grid\"\n"
                             "read-status-code \"Default\"\n"
                             "geometry_min 0.0\n"
                             "geometry_max 200.0\n"
                             "geometry_quant 1.0\n"
                             "tl_x 0.0\n"
                             "tl_y 0.0\n"
                             "br_x 80.0\n"
                             "br_y 100.0\n");
  // Has to be set before SANE is initialised, which is when the configuration is read.
  setenv("SANE_CONFIG_DIR", Sane.c_str(), 1);
  PinTestBackend();
  // Set last, so that an exception earlier on leaves Home empty and a later call starts over.
  Home() = PrivateFolder();
  setenv("XDG_CONFIG_HOME", Home().c_str(), 1);
}

std::string ConfigHome() {
  return Home();
}

int AsynchronousCancelsRefused() {
  return RefusedAsynchronousCancels;
}

std::optional<TPnm> Scanimage(const std::string& Arguments) {
  std::string Command = "scanimage --format=pnm " + Arguments + " 2>/dev/null";
  FILE* Pipe = popen(Command.c_str(), "r");
  if (!Pipe) return std::nullopt;
  std::string Bytes;
  char Buffer[65536];
  size_t Got;
  while ((Got = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Bytes.append(Buffer, Got);
  // popen succeeds even when scanimage is missing; the shell's non-zero exit status reveals it
  // here.
  if (pclose(Pipe) != 0 || Bytes.size() < 2 || Bytes[0] != 'P') return std::nullopt;
  std::istringstream In(Bytes);
  In.ignore(2);
  TPnm Pnm;
  bool Bits = Bytes[1] == '4';
  Pnm.Width = HeaderNumber(In);
  Pnm.Height = HeaderNumber(In);
  int Channels = Bytes[1] == '6' ? 3 : 1;
  // P4 bitmaps have no maximum value in their header, while P5 and P6 do, and it must be skipped.
  if (!Bits) HeaderNumber(In);
  // Exactly one blank separates header and pixels. Skipping more could swallow pixels whose value
  // happens to be a blank.
  In.get();
  // Bitmap rows round up to whole bytes: 10 pixels take 17 / 8 = 2.
  Pnm.RowBytes = Bits ? size_t(Pnm.Width + 7) / 8 : size_t(Pnm.Width) * Channels;
  Pnm.Pixels.resize(Pnm.RowBytes * size_t(Pnm.Height));
  In.read(reinterpret_cast<char*>(Pnm.Pixels.data()), std::streamsize(Pnm.Pixels.size()));
  if (In.gcount() != std::streamsize(Pnm.Pixels.size())) return std::nullopt;
  return Pnm;
}

TRecordingWindow::TRecordingWindow() {
  Recorder = this;
}
TRecordingWindow::~TRecordingWindow() {
  Recorder = nullptr;
}

void TRecordingWindow::Record(TVelloraWindow* Window, uint32_t Message, uint64_t WParam,
                              int64_t LParam) {
  std::lock_guard Guard(Recorder->FLock);
  Recorder->FMessages.push_back({Window, Message, WParam, LParam});
  Recorder->FPosted.notify_all();
}

std::optional<TVelloraMessage> TRecordingWindow::Next() {
  std::unique_lock Guard(FLock);
  // The predicate covers a message posted before the wait began as well as spurious wake-ups.
  if (!FPosted.wait_for(Guard, std::chrono::seconds(30), [&] { return !FMessages.empty(); }))
    return std::nullopt;
  TVelloraMessage Message = FMessages.front();
  FMessages.pop_front();
  return Message;
}

} // namespace vellora::dsm

// SANE's test backend loses its read buffer when a page is cancelled half-way.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this function up by name, hence the C linkage. The pattern matches part of
  // a module name, so it also covers libsane-test.so.1.
  return "leak:libsane-test.so\n";
}

// SANE's test backend ends its reader thread with an asynchronous cancel, at
// the end of every page and when a page is cancelled. A thread cancelled that
// way inside malloc or free leaves the allocator's lock taken for good: the
// next allocation of that size waits forever, a page's read with it, and with
// the sanitizers the leak check at exit too. Here the reader takes its cancel
// at its next cancellation point (its next write to the pipe) or not at all
// when it has already written its last line.
extern "C" int pthread_setcanceltype(int Type, int* Old) {
  using TSetCancelType = int (*)(int, int*);
  static const auto Real =
      reinterpret_cast<TSetCancelType>(dlsym(RTLD_NEXT, "pthread_setcanceltype"));
  if (Type == PTHREAD_CANCEL_ASYNCHRONOUS) {
    ++vellora::dsm::RefusedAsynchronousCancels;
    Type = PTHREAD_CANCEL_DEFERRED;
  }
  return Real(Type, Old);
}
