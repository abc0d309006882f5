#pragma once
// What the running system tells about itself.

#include <cstdint>
#include <string>

namespace vellora {

// MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read.
int64_t AvailablePhysicalMemory();

// The processors this process may run on (its CPU affinity, which taskset,
// a container or a batch system may narrow); at least 1.
int UsableProcessors();

// The temporary folder: TEMP, else TMPDIR, each with leading and trailing
// blanks and control characters removed; "/tmp" when both are empty.
std::string TempFolder();
// Where a scan leaves its files: TEMP as it stands when it is set, as the
// scan command always took it; otherwise TempFolder().
std::string ScanTempFolder();

} // namespace vellora
