// The benchmark program: runs the agent's benchmarks (Google Benchmark's
// usual flags apply), then prints the budgets and the growth with size, and
// exits 1 when a budget is missed, a benchmark failed or the filter matched
// no benchmark.
//
// Budgets, each against the same store writes alone: a poll pass on the
// maximal machine (and the log series cut from it) within 2x, on the default
// machine within 3x, start-up within 2x; and no wake-up of an idle agent but
// the utilisation thread's.
//
//   mvx_bench --goals NAME...   prints each benchmark's goal ("NAME GOAL",
//                               0 for none), for scripts/bench.sh --instructions
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/agent_bench.h"
#include "bench/instructions.h"

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// One benchmark's figures over its repetitions: the median of each, with
// the lowest and highest beside it.
struct Figure {
  double median = 0, low = 0, high = 0;
  // The spread: (highest - lowest) / median.
  double Spread() const { return median != 0 ? (high - low) / median : 0; }
};

struct Result {
  std::map<std::string, Figure> counters;
  size_t repetitions = 0;
  bool failed = false;
  std::string error;
};

Figure Summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  Figure f;
  f.low = values.front();
  f.high = values.back();
  f.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return f;
}

// The console's report of each benchmark's aggregates (or of its one run),
// while the figures are taken from every repetition.
class Collector : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  Collector() : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate) {
        shown.push_back(run);
        continue;
      }
      const std::string name = run.run_name.function_name;
      Samples& s = samples_[name];
      if (run.error_occurred) {
        s.failed = true;
        s.error = run.error_message;
      }
      for (const auto& [key, counter] : run.counters) s.values[key].push_back(counter.value);
      s.repetitions++;
      if (run.repetitions <= 1) shown.push_back(run);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  std::map<std::string, Result> Results() const {
    std::map<std::string, Result> out;
    for (const auto& [name, s] : samples_) {
      Result r;
      r.failed = s.failed;
      r.error = s.error;
      r.repetitions = s.repetitions;
      for (const auto& [key, values] : s.values) r.counters[key] = Summarise(values);
      out[name] = std::move(r);
    }
    return out;
  }

 private:
  struct Samples {
    std::map<std::string, std::vector<double>> values;
    size_t repetitions = 0;
    bool failed = false;
    std::string error;
  };
  std::map<std::string, Samples> samples_;
};

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

double Counter(const Result& r, const std::string& name, double otherwise = -1) {
  const auto it = r.counters.find(name);
  return it == r.counters.end() ? otherwise : it->second.median;
}

// "median (lowest to highest, spread %)" of a counter.
std::string WithSpread(const Result& r, const std::string& name, const char* format) {
  const auto it = r.counters.find(name);
  if (it == r.counters.end()) return "-";
  const Figure& f = it->second;
  char text[96];
  char low[24], high[24], median[24];
  std::snprintf(median, sizeof median, format, f.median);
  std::snprintf(low, sizeof low, format, f.low);
  std::snprintf(high, sizeof high, format, f.high);
  std::snprintf(text, sizeof text, "%s (%s-%s, %.0f%%)", median, low, high, 100 * f.Spread());
  return text;
}

// The most a figure may cost as a multiple of its floor; 0 for a figure
// without a budget. A pass on the default machine writes few records, so its
// fixed costs (the driver requests, the LastCriticalErr reads) weigh more.
double BudgetGoal(const std::string& name) {
  const bool pass = StartsWith(name, "PollPass/") || StartsWith(name, "QuietPass/");
  if (pass && name.ends_with("/default")) return 3;
  if (pass || StartsWith(name, "StartUp/")) return 2;
  return 0;
}

// Prints the budget lines; false when one is missed.
bool Budgets(const std::map<std::string, Result>& results) {
  bool ok = true;
  size_t repetitions = 0;
  for (const auto& entry : results) repetitions = std::max(repetitions, entry.second.repetitions);
  std::printf("\nBudgets (the agent's own CPU time in us, the hand-over between threads apart, "
              "against its floor, the same store writes alone, measured in the same iterations; "
              "medians of %zu repetitions, lowest to highest and spread beside)\n",
              repetitions);
  for (const auto& [name, r] : results) {
    if (r.failed) {
      std::printf("  %-22s FAILED: %s\n", name.c_str(), r.error.c_str());
      ok = false;
      continue;
    }
    const double goal = BudgetGoal(name);
    if (goal == 0) continue;
    const double ratio = Counter(r, mvxbench::kCounterRatio);
    const bool met = ratio > 0 && ratio <= goal;
    ok = ok && met;
    std::printf("  %-18s own %-26s hand-over %-24s floor %-26s %-24s goal <= %.0fx  %s\n",
                name.c_str(), WithSpread(r, mvxbench::kCounterOwnUs, "%.1f").c_str(),
                WithSpread(r, mvxbench::kCounterHandoverUs, "%.1f").c_str(),
                WithSpread(r, mvxbench::kCounterFloorUs, "%.1f").c_str(),
                WithSpread(r, mvxbench::kCounterRatio, "%.2fx").c_str(), goal, met ? "met" : "MISSED");
    std::printf("  %-18s with the hand-over %-24s  wall %-24s\n", "",
                WithSpread(r, mvxbench::kCounterCpuRatio, "%.2fx").c_str(),
                WithSpread(r, mvxbench::kCounterWallRatio, "%.2fx").c_str());
    if (Counter(r, "x_floor_instr") >= 0)
      std::printf("  %-18s instructions %.0f against the floor's %.0f: %.2fx\n", "",
                  Counter(r, mvxbench::kCounterInstructions), Counter(r, "floor_instr"),
                  Counter(r, "x_floor_instr"));
  }
  const auto idle = results.find("Idle/hour");
  if (idle != results.end() && !idle->second.failed) {
    const std::string prefix = mvxbench::kCounterWakeupsPrefix;
    double others = 0, utilisation = 0;
    for (const auto& [key, value] : idle->second.counters) {
      if (!StartsWith(key, prefix)) continue;
      if (key == prefix + mvxbench::kUtilisationThread)
        utilisation = value.median;
      else
        others += value.median;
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

// Growth of one series, judged on the platform calls per iteration, which
// the simulation makes the same in every run: the calls each unit adds
// between two sizes, and whether the last step's calls per unit stay within
// 1.25x of the whole range's (a quadratic term of any weight shows as 1.4x
// or more). The CPU time stands beside them, unjudged: it moves with the
// machine's load.
bool Growth(const std::map<std::string, Result>& results, const char* series, const char* unit,
            const uint32_t* sizes, size_t count) {
  std::vector<const Result*> runs;
  for (size_t i = 0; i < count; ++i) {
    const auto it = results.find(std::string(series) + std::to_string(sizes[i]));
    if (it == results.end() || it->second.failed) return true;  // not run, or reported above
    runs.push_back(&it->second);
  }
  std::vector<const char*> judged = {mvxbench::kCounterRegistryCalls,
                                      mvxbench::kCounterRegistryBytes,
                                      mvxbench::kCounterAllocations};
  const bool instructions = std::all_of(runs.begin(), runs.end(), [](const Result* r) {
    return Counter(*r, mvxbench::kCounterInstructions) >= 0;
  });
  if (instructions) judged.insert(judged.begin(), mvxbench::kCounterInstructions);
  std::printf("\n%s (per iteration; the counts judged, the CPU time beside)\n", series);
  for (size_t i = 0; i < count; ++i) {
    std::printf("  %4u %-5s", sizes[i], unit);
    for (const char* name : judged) std::printf("  %s %8.0f", name, Counter(*runs[i], name));
    std::printf("  cpu %s us\n", WithSpread(*runs[i], mvxbench::kCounterCpuUs, "%.1f").c_str());
  }
  bool linear = true;
  for (const char* name : judged) {
    const auto at = [&](size_t i) { return Counter(*runs[i], name); };
    const double whole = (at(count - 1) - at(0)) / (sizes[count - 1] - sizes[0]);
    const double last = (at(count - 1) - at(count - 2)) / (sizes[count - 1] - sizes[count - 2]);
    const bool ok = last <= 1.25 * whole || last <= 0;
    linear = linear && ok;
    std::printf("  %-10s last step %.2f per %s, whole range %.2f: %s\n", name, last, unit, whole,
                ok ? "linear or better" : "GROWS FASTER THAN LINEAR");
  }
  return linear;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--goals") {
    for (int i = 2; i < argc; ++i) std::printf("%s %g\n", argv[i], BudgetGoal(argv[i]));
    return 0;
  }
  // Before any agent thread, so that every one is counted.
  std::string why;
  if (!mvxbench::OpenInstructionCounter(&why))
    std::printf("instructions not counted (%s): growth is judged on the platform calls alone\n",
                why.c_str());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  mvxbench::RegisterBenchmarks();
  Collector collector;
  const size_t ran = benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  if (ran == 0) {
    std::printf("no benchmark matches the filter\n");
    return 1;
  }

  const auto results = collector.Results();
  bool ok = Budgets(results);
  SetRequests(results);
  ok = Growth(results, "StartUp/boards:", "board", mvxbench::kBoardCounts,
              std::size(mvxbench::kBoardCounts)) && ok;
  ok = Growth(results, "PollPass/logs:", "slot", mvxbench::kLogSlotCounts,
              std::size(mvxbench::kLogSlotCounts)) && ok;
  std::printf("\n%s\n", ok ? "every budget met" : "a budget was missed");
  return ok ? 0 : 1;
}
