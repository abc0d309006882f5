#pragma once
// Makes the temporary file of a file-backed buffer fail the way a full or
// broken disk does, by pointing its open descriptor at another file.

#include "raster/RasterBitmap.h"

#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace vellora {

class TFileFault {
public:
  // Device and Flags as for open(): "/dev/full" with O_RDWR refuses every
  // write with ENOSPC; "/dev/null" with O_WRONLY refuses every read.
  TFileFault(TRasterBitmap& Bitmap, const char* Device, int Flags) {
    Bitmap.ReleaseFileRows();
    FFd = DescriptorOf(Bitmap.FileBuffer().FileName());
    FSaved = dup(FFd);
    int Replacement = open(Device, Flags | O_CLOEXEC);
    if (FSaved < 0 || Replacement < 0 || dup2(Replacement, FFd) < 0)
      throw std::runtime_error("cannot redirect the temporary file");
    close(Replacement);
  }
  ~TFileFault() { Repair(); }
  TFileFault(const TFileFault&) = delete;
  TFileFault& operator=(const TFileFault&) = delete;

  // Gives the buffer its own file back.
  void Repair() {
    if (FSaved < 0) return;
    dup2(FSaved, FFd);
    close(FSaved);
    FSaved = -1;
  }

private:
  static int DescriptorOf(const std::string& FileName) {
    for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code Error;
      if (std::filesystem::read_symlink(Entry.path(), Error) == FileName)
        return std::stoi(Entry.path().filename().string());
    }
    throw std::runtime_error("no descriptor for " + FileName);
  }

  int FFd = -1;
  int FSaved = -1;
};

} // namespace vellora
