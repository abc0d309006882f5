#pragma once
// What the OCR benchmarks share: the engines' CPU time, a stand-in engine
// that answers at once, and the times kept for the closing ratios.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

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

// Keeps each benchmark's time per iteration for the closing ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& R : Runs)
      if (!R.error_occurred && R.run_type == Run::RT_Iteration) {
        const std::string& Name = R.run_name.function_name;
        Wall[Name] = R.GetAdjustedRealTime();
        const auto Child = R.counters.find("child_cpu_ms");
        Cpu[Name] = R.GetAdjustedCPUTime() + (Child != R.counters.end() ? Child->second.value : 0);
      }
    ConsoleReporter::ReportRuns(Runs);
  }
  void PrintWallRatio(const char* What, const char* Part, const char* Whole) {
    if (Wall.count(Part) && Wall.count(Whole))
      std::printf("%s: %.3f (%.0f ms / %.0f ms)\n", What, Wall[Part] / Wall[Whole], Wall[Part],
                  Wall[Whole]);
  }
  // Milliseconds: elapsed, and CPU of this process plus its children.
  std::map<std::string, double> Wall, Cpu;
};

} // namespace vellora
