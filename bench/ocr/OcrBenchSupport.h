#pragma once
// What the OCR benchmarks share: the engines' CPU time and a stand-in
// engine that answers at once.

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace vellora {

// CPU seconds of the children reaped so far: the engines' own work, which
// other programs running on the machine do not inflate as they do elapsed time.
inline double ChildSeconds() {
  rusage Usage{};
  getrusage(RUSAGE_CHILDREN, &Usage);
  return Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec +
         (Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

// Adds the children's CPU time over its own lifetime to the benchmark as
// "child_cpu_ms" per iteration.
class TChildCpu {
public:
  explicit TChildCpu(benchmark::State& State) : FState(State), FBefore(ChildSeconds()) {}
  ~TChildCpu() {
    FState.counters["child_cpu_ms"] =
        benchmark::Counter((ChildSeconds() - FBefore) * 1e3, benchmark::Counter::kAvgIterations);
  }
  TChildCpu(const TChildCpu&) = delete;
  TChildCpu& operator=(const TChildCpu&) = delete;

private:
  benchmark::State& FState;
  double FBefore;
};

// An engine folder whose engine writes one word at once, with English
// language data for the language check.
inline void WriteStandInEngine(const std::string& Folder) {
  std::filesystem::create_directories(Folder + "/tessdata");
  std::ofstream(Folder + "/tessdata/eng.traineddata") << "eng";
  std::ofstream(Folder + "/tesseract") << "#!/bin/sh\necho text > output.txt\n";
  chmod((Folder + "/tesseract").c_str(), 0700);
}

} // namespace vellora
