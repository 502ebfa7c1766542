// The figures a run prints: medians of the repetitions with their lowest,
// highest and spread, each against its floor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/win32/cpu_time.h"

namespace winebench {

struct Series {
  std::vector<double> values;
  void Add(double v) { values.push_back(v); }
  double Median() const;
  double Lowest() const;
  double Highest() const;
  double Spread() const;  // (highest - lowest) / median
};

// One figure: the agent's wall time per iteration and its floor's, the ratio
// of each repetition, the part of the agent's time spent in driver requests
// (through this build's driver and machine process, which a real driver
// answers in the kernel) and the rest, and the CPU times beside them.
struct Figure {
  std::string name;
  Series agent, floor, ratio, driver, rest, restRatio;
  Series agentCpu, agentServerCpu, floorCpu, floorServerCpu;
  uint64_t floorValues = 0, floorKeys = 0;

  void Add(double agentUs, double floorUs, double driverUs, const CpuSpan& agentCpuUs, const CpuSpan& floorCpuUs);
  void Print() const;
};

}  // namespace winebench
