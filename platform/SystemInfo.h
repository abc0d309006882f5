#pragma once
// What the running system tells about itself.

#include <cstdint>
#include <string>

namespace vellora {

// MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read.
int64_t AvailablePhysicalMemory();

// The temporary folder: TEMP, else TMPDIR, each with leading and trailing
// blanks and control characters removed; "/tmp" when both are empty.
std::string TempFolder();
// Where a scan leaves its files: TEMP as it stands when it is set, as the
// scan command always took it; otherwise TempFolder().
std::string ScanTempFolder();

} // namespace vellora
