#pragma once
// Descriptor-level helpers the file layer and the private folders share.

#include <cstddef>
#include <unistd.h>

namespace vellora {

// Closes its descriptor however the function leaves.
class TFd {
public:
  explicit TFd(int Fd) : FFd(Fd) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  // Closes now; false when the close reports an error (a write that did
  // not reach the file).
  bool Close() {
    const int Fd = FFd;
    FFd = -1;
    return Fd < 0 || close(Fd) == 0;
  }

private:
  int FFd;
};

// False with errno set when the file takes fewer bytes than given.
bool WriteAll(int Fd, const char* Data, size_t Count);
// Everything from From's position to its end, appended at To's position.
bool CopyContent(int From, int To);

} // namespace vellora
