#pragma once
// What every benchmark program here prints: Google Benchmark's console report, then for each pair of
// benchmarks that ran the same job ("BM_Ours/job" and "BM_Reference/job") the ratio of their times, so
// that one run gives the figure.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

struct BenchRatio {
  const char* numerator;    // benchmark function name, e.g. "BM_Converter"
  const char* denominator;  // e.g. "BM_DirectSws"
  const char* label;        // printed as "ratio <label> <job>: <value>"
};

// Keeps one time per benchmark and job: the median aggregate when repetitions were asked for, else the
// single run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only for a terminal: a redirected report stays plain text.
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) == 1 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) {
        continue;
      }
      const std::string& name = run.run_name.function_name;
      const size_t slash = name.find('/');
      if (slash == std::string::npos) {
        continue;
      }
      Time& time = m_times[name.substr(slash + 1)][name.substr(0, slash)];
      if (median || !time.median) {
        time.value = run.GetAdjustedRealTime();
        time.median = median;
      }
    }
  }

  void printRatio(const BenchRatio& ratio) const {
    for (const auto& [job, times] : m_times) {
      const auto numerator = times.find(ratio.numerator);
      const auto denominator = times.find(ratio.denominator);
      if (numerator != times.end() && denominator != times.end() && denominator->second.value > 0) {
        std::printf("ratio %s %s: %.3f (time of %s over %s: below 1, ours is faster; lower is better)\n", ratio.label,
                    job.c_str(), numerator->second.value / denominator->second.value, ratio.numerator,
                    ratio.denominator);
      }
    }
  }

 private:
  struct Time {
    double value = 0;
    bool median = false;
  };
  std::map<std::string, std::map<std::string, Time>> m_times;
};

// The body of a benchmark program's main: runs what the command line asks for and prints the ratios.
inline int runBenchmarksWithRatios(int argc, char** argv, const std::vector<BenchRatio>& ratios) {
  av_log_set_level(AV_LOG_ERROR);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const BenchRatio& ratio : ratios) {
    reporter.printRatio(ratio);
  }
  benchmark::Shutdown();
  return 0;
}
