/*
 * Collects the timings of repeated runs and prints them as medians with their range. Figure::Add
 * takes one repetition and spreads it over several Series, deriving the ratios to the floor and
 * the time left outside driver requests; Print then describes each Series.
 */
#include "bench/win32/figures.h"

#include <algorithm>
#include <cstdio>

namespace winebench {
namespace {

std::string Described(const Series& s, const char* unit) {
  // A series stays empty when its CPU time was never known.
  if (s.values.empty()) return "-";
  char text[160];
  std::snprintf(text, sizeof text, "%.1f%s (%.1f-%.1f, %.0f%%)", s.Median(), unit, s.Lowest(), s.Highest(),
                100 * s.Spread());
  return text;
}

std::string DescribedRatio(const Series& s) {
  char text[120];
  std::snprintf(text, sizeof text, "%.2fx (%.2fx-%.2fx)", s.Median(), s.Lowest(), s.Highest());
  return text;
}

}  // namespace

double Series::Median() const {
  if (values.empty()) return 0;
  std::vector<double> v = values;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  // An even count takes the mean of the middle two: 1, 2, 3, 10 gives 2.5.
  return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Series::Lowest() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
double Series::Highest() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
// Values 8, 10 and 13 give (13 - 8) / 10 = 0.5, printed as 50%.
double Series::Spread() const { return Median() > 0 ? (Highest() - Lowest()) / Median() : 0; }

void Figure::Add(double agentUs, double floorUs, double driverUs, const CpuSpan& agentCpuUs,
                 const CpuSpan& floorCpuUs) {
  agent.Add(agentUs);
  floor.Add(floorUs);
  // With 30 us for the agent, a floor of 10 and 5 in the driver, the ratio is 3 and restRatio 2.5.
  // A floor of zero records 0 instead of dividing.
  ratio.Add(floorUs > 0 ? agentUs / floorUs : 0);
  driver.Add(driverUs);
  rest.Add(agentUs - driverUs);
  restRatio.Add(floorUs > 0 ? (agentUs - driverUs) / floorUs : 0);
  // Unknown CPU times are left out, so -1 never enters a median; these series can therefore hold
  // fewer values than the wall times.
  if (agentCpuUs.process >= 0) agentCpu.Add(agentCpuUs.process);
  if (floorCpuUs.process >= 0) floorCpu.Add(floorCpuUs.process);
  if (agentCpuUs.server >= 0) agentServerCpu.Add(agentCpuUs.server);
  if (floorCpuUs.server >= 0) floorServerCpu.Add(floorCpuUs.server);
}

void Figure::Print() const {
  std::printf("%-18s wall %s   floor %s   x_floor %s\n", name.c_str(), Described(agent, " us").c_str(),
              Described(floor, " us").c_str(), DescribedRatio(ratio).c_str());
  std::printf("%-18s cpu: process %s, server %s\n", "", Described(agentCpu, " us").c_str(),
              Described(agentServerCpu, " us").c_str());
  std::printf("%-18s floor cpu: process %s, server %s\n", "", Described(floorCpu, " us").c_str(),
              Described(floorServerCpu, " us").c_str());
  std::printf("%-18s of it in driver requests %s; the rest %s, x_floor %s\n", "", Described(driver, " us").c_str(),
              Described(rest, " us").c_str(), DescribedRatio(restRatio).c_str());
  std::printf("%-18s floor writes %llu values in %llu keys\n", "", static_cast<unsigned long long>(floorValues),
              static_cast<unsigned long long>(floorKeys));
}

}  // namespace winebench
