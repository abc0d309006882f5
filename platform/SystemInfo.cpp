/*
 * Answers each question afresh from /proc, the scheduler or the environment, keeping nothing
 * between calls and falling back to a fixed value when the system gives no answer.
 */
#include "platform/SystemInfo.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <thread>

namespace vellora {

int64_t AvailablePhysicalMemory() {
  std::ifstream Info("/proc/meminfo");
  std::string Line;
  while (std::getline(Info, Line)) {
    if (Line.rfind("MemAvailable:", 0) != 0) continue;
    // 13 is the length of "MemAvailable:"; the number after it is in KiB, so 2048 returns 2097152.
    std::istringstream Fields(Line.substr(13));
    int64_t KiB = 0;
    Fields >> KiB;
    return KiB > 0 ? KiB * 1024 : 0;
  }
  return 0;
}

int UsableProcessors() {
  cpu_set_t Allowed;
  if (sched_getaffinity(0, sizeof Allowed, &Allowed) == 0) return std::max(CPU_COUNT(&Allowed), 1);
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(int(std::thread::hardware_concurrency()), 1);
}

static std::string Trimmed(const char* Value) {
  std::string Text = Value ? Value : "";
  // Taking unsigned char keeps UTF-8 bytes above 127 from comparing as negative and being trimmed.
  auto Blank = [](unsigned char C) { return C <= ' ' || C == 127; };
  size_t First = 0, Last = Text.size();
  while (First < Last && Blank(Text[First])) ++First;
  while (Last > First && Blank(Text[Last - 1])) --Last;
  return Text.substr(First, Last - First);
}

std::string TempFolder() {
  std::string Folder = Trimmed(std::getenv("TEMP"));
  if (Folder.empty()) Folder = Trimmed(std::getenv("TMPDIR"));
  return Folder.empty() ? "/tmp" : Folder;
}

// With TEMP set to " /data " this keeps both blanks, while TempFolder returns "/data".
std::string ScanTempFolder() {
  const char* Temp = std::getenv("TEMP");
  return Temp && *Temp ? std::string(Temp) : TempFolder();
}

} // namespace vellora
