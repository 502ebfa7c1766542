// The benchmark program: runs the agent's benchmarks (Google Benchmark's
// usual flags apply), then prints the budgets and the growth with size, and
// exits 1 when a budget is missed or a benchmark failed.
//
// Budgets: start-up within 3x its own store writes, a poll pass within 2x,
// and no wake-up of an idle agent but the utilisation thread's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/agent_bench.h"

namespace {

using Run = benchmark::BenchmarkReporter::Run;

struct Result {
  double microseconds = 0;  // per iteration
  std::map<std::string, double> counters;
  bool failed = false;
  std::string error;
};

double Microseconds(const Run& run) {
  const double t = run.GetAdjustedRealTime();
  switch (run.time_unit) {
    case benchmark::kNanosecond: return t / 1e3;
    case benchmark::kMicrosecond: return t;
    case benchmark::kMillisecond: return t * 1e3;
    case benchmark::kSecond: return t * 1e6;
  }
  return t;
}

// The console's report, keeping each benchmark's result: the median of
// repetitions when there are some, else the one run.
class Collector : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  Collector() : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      const std::string name = run.run_name.function_name;
      if (!aggregate && medians_.count(name) != 0) continue;
      Result r;
      r.failed = run.error_occurred;
      r.error = run.error_message;
      r.microseconds = Microseconds(run);
      for (const auto& [key, counter] : run.counters) r.counters[key] = counter.value;
      results_[name] = r;
      if (aggregate) medians_[name] = true;
    }
  }
  const std::map<std::string, Result>& Results() const { return results_; }

 private:
  std::map<std::string, Result> results_;
  std::map<std::string, bool> medians_;
};

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

double Counter(const Result& r, const std::string& name, double otherwise = -1) {
  const auto it = r.counters.find(name);
  return it == r.counters.end() ? otherwise : it->second;
}

// Prints the budget lines; false when one is missed.
bool Budgets(const std::map<std::string, Result>& results) {
  bool ok = true;
  std::printf("\nBudgets (CPU time of each figure against its own floor, measured in the same "
              "iterations)\n");
  for (const auto& [name, r] : results) {
    if (r.failed) {
      std::printf("  %-22s FAILED: %s\n", name.c_str(), r.error.c_str());
      ok = false;
      continue;
    }
    double goal = 0;
    if (StartsWith(name, "StartUp/")) goal = 3;
    if (StartsWith(name, "PollPass/")) goal = 2;
    if (goal == 0) continue;
    const double ratio = Counter(r, mvxbench::kCounterRatio);
    const bool met = ratio > 0 && ratio <= goal;
    ok = ok && met;
    std::printf("  %-20s cpu %9.1f us  floor %8.1f us  %5.2fx (wall %5.2fx)  goal <= %.0fx  %s\n",
                name.c_str(), Counter(r, mvxbench::kCounterCpuUs),
                Counter(r, mvxbench::kCounterFloorUs), ratio,
                Counter(r, mvxbench::kCounterWallRatio), goal, met ? "met" : "MISSED");
  }
  const auto idle = results.find("Idle/hour");
  if (idle != results.end() && !idle->second.failed) {
    const std::string prefix = mvxbench::kCounterWakeupsPrefix;
    double others = 0, utilisation = 0;
    for (const auto& [key, value] : idle->second.counters) {
      if (!StartsWith(key, prefix)) continue;
      if (key == prefix + mvxbench::kUtilisationThread)
        utilisation = value;
      else
        others += value;
    }
    const bool met = others == 0;
    ok = ok && met;
    std::printf("  %-22s wake-ups per simulated hour: %s %.0f, every other thread %.0f  %s\n",
                "Idle/hour", mvxbench::kUtilisationThread, utilisation, others,
                met ? "met" : "MISSED");
  }
  return ok;
}

// Prints each SET request against the records it wrote (no budget).
void SetRequests(const std::map<std::string, Result>& results) {
  bool first = true;
  for (const auto& [name, r] : results) {
    if (!StartsWith(name, "Set/") || r.failed) continue;
    if (first)
      std::printf("\nSET requests (CPU time of the request alone, its floor the records it wrote)\n");
    first = false;
    const double ratio = Counter(r, mvxbench::kCounterRatio);
    if (ratio < 0)
      std::printf("  %-20s cpu %9.1f us  writes no record\n", name.c_str(),
                  Counter(r, mvxbench::kCounterCpuUs));
    else
      std::printf("  %-20s cpu %9.1f us  floor %8.1f us  %5.2fx\n", name.c_str(),
                  Counter(r, mvxbench::kCounterCpuUs), Counter(r, mvxbench::kCounterFloorUs), ratio);
  }
}

// Growth of one series: the cost of each unit added between two sizes, and
// whether the last step's cost per unit stays within 1.25x of the whole
// range's (a quadratic term of any weight would show as 1.4x or more).
bool Growth(const std::map<std::string, Result>& results, const char* series, const char* unit,
            const uint32_t* sizes, size_t count) {
  std::vector<double> t;
  for (size_t i = 0; i < count; ++i) {
    const auto it = results.find(std::string(series) + std::to_string(sizes[i]));
    if (it == results.end() || it->second.failed) return true;  // not run, or reported above
    t.push_back(Counter(it->second, mvxbench::kCounterCpuUs));
  }
  std::printf("\n%s (CPU us per iteration; added cost per %s)\n", series, unit);
  for (size_t i = 0; i < count; ++i) {
    std::printf("  %4u %s: %9.1f us", sizes[i], unit, t[i]);
    if (i > 0) std::printf("   +%.2f us per %s", (t[i] - t[i - 1]) / (sizes[i] - sizes[i - 1]), unit);
    std::printf("\n");
  }
  const double whole = (t[count - 1] - t[0]) / (sizes[count - 1] - sizes[0]);
  const double last = (t[count - 1] - t[count - 2]) / (sizes[count - 1] - sizes[count - 2]);
  const bool linear = last <= 1.25 * whole || last <= 0;
  std::printf("  last step %.2f us per %s, whole range %.2f: %s\n", last, unit, whole,
              linear ? "linear or better" : "GROWS FASTER THAN LINEAR");
  return linear;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  mvxbench::RegisterBenchmarks();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  const auto& results = collector.Results();
  bool ok = Budgets(results);
  SetRequests(results);
  ok = Growth(results, "StartUp/boards:", "board", mvxbench::kBoardCounts,
              std::size(mvxbench::kBoardCounts)) && ok;
  ok = Growth(results, "PollPass/logs:", "slot", mvxbench::kLogSlotCounts,
              std::size(mvxbench::kLogSlotCounts)) && ok;
  std::printf("\n%s\n", ok ? "every budget met" : "a budget was missed");
  return ok ? 0 : 1;
}
